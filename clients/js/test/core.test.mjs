import assert from "node:assert/strict";
import { test } from "node:test";
import { FakeShell, Refusal, fakeShell } from "./fake.mjs";
import { load } from "./dist.mjs";

const { Channel, InvokeError, Resource, invoke, isHalverd, observeCalls } = await load("index.js");

test("invoke sends the command and its arguments and resolves with the answer", async (t) => {
  const shell = fakeShell(t).handle("plugin:app|name", "Halverd");
  assert.equal(await invoke("plugin:app|name", { a: new Uint8Array([1, 2]) }), "Halverd");
  assert.deepEqual(shell.calls, [{ cmd: "plugin:app|name", args: { a: [1, 2] }, options: undefined }]);
});

test("rejections become InvokeErrors whose kind is read from the shell's text", async (t) => {
  const cases = [
    ["Command plugin:app|app_hide not allowed by ACL", { kind: "not-allowed" }],
    ["Command tray_new not found", { kind: "unknown-command" }],
    [
      "invalid args `directory` for command `resolve_directory`: invalid value: 24, expected one of: 1, 2",
      { kind: "invalid-args", argument: "directory" },
    ],
    ["The resource id 3405691582 is invalid.", { kind: "invalid-resource", rid: 3405691582 }],
    ["window not found", { kind: "failed" }],
    // Text around a known shape is the command's own failure, not the bridge's.
    ["update failed: Command x not found in manifest", { kind: "failed" }],
  ];
  const shell = fakeShell(t);
  for (const [text, expected] of cases) {
    shell.handle("plugin:x|y", () => {
      throw new Refusal(text);
    });
    const error = await invoke("plugin:x|y").catch((e) => e);
    assert.ok(error instanceof InvokeError, text);
    assert.equal(error.message, text);
    assert.equal(error.value, text);
    assert.equal(error.command, "plugin:x|y");
    assert.deepEqual(
      { kind: error.kind, argument: error.argument, rid: error.rid },
      { argument: undefined, rid: undefined, ...expected },
      text,
    );
  }
});

test("an error value that is not a string is kept and described", async (t) => {
  fakeShell(t).handle("plugin:x|y", () => {
    throw new Refusal({ code: 7 });
  });
  const error = await invoke("plugin:x|y").catch((e) => e);
  assert.equal(error.kind, "failed");
  assert.deepEqual(error.value, { code: 7 });
  assert.equal(error.message, '{"code":7}');
});

test("outside the shell, calls fail as unavailable and isHalverd is false", async () => {
  assert.equal(isHalverd(), false);
  const error = await invoke("plugin:app|name").catch((e) => e);
  assert.equal(error.kind, "unavailable");
  assert.throws(() => new Channel(), { kind: "unavailable" });
});

test("isHalverd once the bridge is injected", (t) => {
  fakeShell(t);
  assert.equal(isHalverd(), true);
});

test("observeCalls reports each answered call until it is stopped", async (t) => {
  fakeShell(t)
    .handle("plugin:app|name", "Halverd")
    .handle("plugin:app|app_hide", () => {
      throw new Refusal("Command plugin:app|app_hide not allowed by ACL");
    });
  const seen = [];
  const stop = observeCalls((call) => seen.push(call));
  await invoke("plugin:app|name");
  await invoke("plugin:app|app_hide").catch(() => {});
  stop();
  await invoke("plugin:app|name");
  assert.deepEqual(
    seen.map((c) => [c.command, "ok" in c.outcome ? c.outcome.ok : c.outcome.error.kind]),
    [
      ["plugin:app|name", "Halverd"],
      ["plugin:app|app_hide", "not-allowed"],
    ],
  );
  assert.ok(seen.every((c) => c.duration >= 0));
});

test("a channel travels as its callback id and delivers messages in index order", async (t) => {
  const shell = fakeShell(t).handle("plugin:x|stream", null);
  const received = [];
  const channel = new Channel((m) => received.push(m));
  await invoke("plugin:x|stream", { onEvent: channel });
  const argument = shell.calls[0].args.onEvent;
  assert.equal(FakeShell.channelId(argument), channel.id);

  // Larger messages travel a slower path and may arrive after later ones; the end marker too.
  let ended = false;
  channel.ended.then(() => (ended = true));
  shell.send(argument, 2, "c");
  shell.send(argument, 0, "a");
  shell.end(argument, 4);
  shell.send(argument, 3, "d");
  await Promise.resolve();
  assert.deepEqual(received, ["a"]);
  assert.equal(ended, false);
  shell.send(argument, 1, "b");
  await channel.ended;
  assert.deepEqual(received, ["a", "b", "c", "d"]);
  // The page forgets the channel once it has ended.
  assert.equal(shell.callbacks.has(channel.id), false);
});

test("a channel that ends without messages ends at once", async (t) => {
  const shell = fakeShell(t);
  const channel = new Channel(() => assert.fail("no message expected"));
  shell.end(channel.toString(), 0);
  await channel.ended;
  assert.equal(shell.callbacks.has(channel.id), false);
});

test("Resource.close releases the id through the resources plugin", async (t) => {
  const shell = fakeShell(t).handle("plugin:resources|close", null);
  await new Resource(42).close();
  assert.deepEqual(shell.calls.map((c) => [c.cmd, c.args]), [["plugin:resources|close", { rid: 42 }]]);
});
