import assert from "node:assert/strict";
import { test } from "node:test";
import { Refusal, fakeShell } from "./fake.mjs";
import { load } from "./dist.mjs";

const { app, image, log, path, shell: opener, updater } = await load("index.js");

test("the 23 base directories resolve by their numbers", async (t) => {
  const shell = fakeShell(t).handle("plugin:path|resolve_directory", ({ directory, path }) => `/dir/${directory}/${path ?? ""}`);
  const numbers = Object.values(path.BaseDirectory);
  assert.deepEqual(numbers, Array.from({ length: 23 }, (_, i) => i + 1));
  assert.equal(await path.appLogDir(), "/dir/17/");
  assert.equal(await path.templateDir(), "/dir/23/");
  assert.equal(await path.resolveResource("icons/x.png"), "/dir/11/icons/x.png");
  assert.deepEqual(shell.calls.map((c) => c.args), [
    { directory: 17 },
    { directory: 23 },
    { directory: 11, path: "icons/x.png" },
  ]);
});

test("path operations send their arguments by name", async (t) => {
  const shell = fakeShell(t);
  for (const command of ["join", "resolve", "basename", "normalize"]) shell.handle(`plugin:path|${command}`, "x");
  await path.join("a", "b/", "../c");
  await path.resolve();
  await path.basename("/a/b.txt", ".txt");
  await path.basename("/a/b.txt");
  await path.normalize("a/./b");
  assert.deepEqual(shell.calls.map((c) => [c.cmd, c.args]), [
    ["plugin:path|join", { paths: ["a", "b/", "../c"] }],
    ["plugin:path|resolve", { paths: [] }],
    ["plugin:path|basename", { path: "/a/b.txt", ext: ".txt" }],
    ["plugin:path|basename", { path: "/a/b.txt" }],
    ["plugin:path|normalize", { path: "a/./b" }],
  ]);
  assert.deepEqual([path.sep(), path.delimiter()], ["/", ":"]);
});

test("an image's bytes come back as a Uint8Array over either transport", async (t) => {
  const answers = [new Uint8Array([1, 2, 3, 4]).buffer, [1, 2, 3, 4]];
  const shell = fakeShell(t)
    .handle("plugin:image|new", 9)
    .handle("plugin:image|rgba", () => answers.shift());
  const made = await image.Image.new([255, 0, 0, 255], 1, 1);
  assert.equal(made.rid, 9);
  assert.deepEqual(shell.calls[0].args, { rgba: [255, 0, 0, 255], width: 1, height: 1 });
  for (let i = 0; i < 2; i++) assert.deepEqual(await made.rgba(), new Uint8Array([1, 2, 3, 4]));
});

test("app facts and the default icon", async (t) => {
  fakeShell(t)
    .handle("plugin:app|cairn_version", "2.11.3")
    .handle("plugin:app|default_window_icon", 31);
  assert.equal(await app.getFrameworkVersion(), "2.11.3");
  const icon = await app.defaultWindowIcon();
  assert.ok(icon instanceof image.Image);
  assert.equal(icon.rid, 31);
});

test("log records carry their level number and options", async (t) => {
  const shell = fakeShell(t).handle("plugin:log|log", null);
  await log.info("loaded", { location: "main.js", line: 3 });
  await log.error("failed");
  await log.log(log.LogLevel.Trace, "x", { keyValues: { a: "b" } });
  assert.deepEqual(shell.calls.map((c) => c.args), [
    { level: 3, message: "loaded", location: "main.js", line: 3 },
    { level: 5, message: "failed" },
    { level: 1, message: "x", keyValues: { a: "b" } },
  ]);
});

test("shell.open names the program only when one is given", async (t) => {
  const shell = fakeShell(t).handle("plugin:shell|open", null);
  await opener.open("https://example.org/");
  await opener.open("mailto:team@example.org", "firefox");
  assert.deepEqual(shell.calls.map((c) => c.args), [
    { path: "https://example.org/" },
    { path: "mailto:team@example.org", with: "firefox" },
  ]);
});

const metadata = {
  rid: 500,
  currentVersion: "0.1.1",
  version: "0.2.0",
  date: "2025-03-04T09:05:07+02:00",
  body: "Faster start.",
  rawJson: { version: "0.2.0" },
};

test("check sends its options with headers as ordered pairs, and null means no update", async (t) => {
  const answers = [null, metadata];
  const shell = fakeShell(t).handle("plugin:updater|check", () => answers.shift());
  assert.equal(await updater.check(), null);
  const update = await updater.check({
    headers: [["X-A", "a"], ["X-A", "b"]],
    timeout: 1000,
    allowDowngrades: true,
  });
  assert.deepEqual(shell.calls.map((c) => c.args), [
    {},
    { headers: [["X-A", "a"], ["X-A", "b"]], timeout: 1000, allowDowngrades: true },
  ]);
  assert.deepEqual(
    [update.rid, update.currentVersion, update.version, update.date, update.body, update.rawJson],
    [500, "0.1.1", "0.2.0", "2025-03-04T09:05:07+02:00", "Faster start.", { version: "0.2.0" }],
  );
  await updater.check({ headers: { "X-Flow": "page" } });
  assert.deepEqual(shell.calls[2].args, { headers: [["X-Flow", "page"]] });
});

test("download reports every progress event before it resolves, then install uses the package", async (t) => {
  const shell = fakeShell(t)
    .handle("plugin:updater|check", metadata)
    .handle("plugin:updater|install", null)
    .handle("plugin:updater|download", ({ onEvent }) => {
      // The shell's progress: the small messages first, the end marker last, in any order.
      setImmediate(() => {
        shell.send(onEvent, 1, { event: "Progress", data: { chunkLength: 10 } });
        shell.send(onEvent, 0, { event: "Started", data: { contentLength: 15 } });
        shell.end(onEvent, 4);
        shell.send(onEvent, 3, { event: "Finished" });
        setImmediate(() => shell.send(onEvent, 2, { event: "Progress", data: { chunkLength: 5 } }));
      });
      return 600;
    });
  const update = await updater.check();
  await assert.rejects(update.install(), /download the update first/);

  const events = [];
  await update.download((e) => events.push(e), { headers: { "X-Flow": "page" } });
  assert.deepEqual(events.map((e) => e.event), ["Started", "Progress", "Progress", "Finished"]);
  assert.equal(update.downloaded, true);
  const download = shell.callsOf("plugin:updater|download")[0].args;
  assert.deepEqual({ ...download, onEvent: typeof download.onEvent }, { rid: 500, onEvent: "string", headers: [["X-Flow", "page"]] });

  await update.install();
  assert.deepEqual(shell.callsOf("plugin:updater|install")[0].args, { updateRid: 500, bytesRid: 600 });
  assert.equal(update.downloaded, false);
});

test("a failed download rejects at once and keeps nothing to install", async (t) => {
  fakeShell(t)
    .handle("plugin:updater|check", metadata)
    .handle("plugin:updater|download", () => {
      throw new Refusal("the signature was generated with a different key");
    });
  const update = await updater.check();
  await assert.rejects(update.download(), { kind: "failed", message: "the signature was generated with a different key" });
  assert.equal(update.downloaded, false);
});

test("downloadAndInstall runs as one call with its channel, and close releases both resources", async (t) => {
  const shell = fakeShell(t)
    .handle("plugin:updater|check", metadata)
    .handle("plugin:resources|close", null)
    .handle("plugin:updater|download", ({ onEvent }) => (shell.end(onEvent, 0), 601))
    .handle("plugin:updater|download_and_install", ({ onEvent }) => (shell.end(onEvent, 0), null));
  const update = await updater.check();
  await update.downloadAndInstall();
  assert.equal(typeof shell.callsOf("plugin:updater|download_and_install")[0].args.onEvent, "string");
  await update.download();
  await update.close();
  assert.deepEqual(shell.callsOf("plugin:resources|close").map((c) => c.args.rid).sort(), [500, 601]);
});
