import assert from "node:assert/strict";
import { test } from "node:test";
import { Refusal, fakeShell } from "./fake.mjs";
import { load } from "./dist.mjs";

const { LogicalPosition, LogicalSize, PhysicalPosition, PhysicalSize, window, webview } = await load("index.js");

const monitorRecord = {
  name: "XWAYLAND0",
  size: { width: 1920, height: 1080 },
  position: { x: 0, y: 0 },
  workArea: { position: { x: 0, y: 32 }, size: { width: 1920, height: 1048 } },
  scaleFactor: 1,
};

test("the current window is the page's own, and every call names it", async (t) => {
  const shell = fakeShell(t, { windowLabel: "side" })
    .handle("plugin:window|inner_size", { width: 1320, height: 860 })
    .handle("plugin:window|outer_position", { x: -4, y: 10 })
    .handle("plugin:window|is_maximized", false)
    .handle("plugin:window|internal_toggle_maximize", null);
  const current = window.getCurrentWindow();
  assert.equal(current.label, "side");
  const size = await current.innerSize();
  assert.ok(size instanceof PhysicalSize);
  assert.deepEqual([size.width, size.height], [1320, 860]);
  assert.deepEqual(await current.outerPosition(), new PhysicalPosition(-4, 10));
  assert.equal(await current.isMaximized(), false);
  await current.toggleMaximize();
  assert.deepEqual(
    shell.calls.map((c) => [c.cmd, c.args]),
    [
      ["plugin:window|inner_size", { label: "side" }],
      ["plugin:window|outer_position", { label: "side" }],
      ["plugin:window|is_maximized", { label: "side" }],
      ["plugin:window|internal_toggle_maximize", { label: "side" }],
    ],
  );
});

test("sizes and positions go to the shell tagged with their unit", async (t) => {
  const shell = fakeShell(t);
  for (const command of ["set_size", "set_min_size", "set_position"]) shell.handle(`plugin:window|${command}`, null);
  const main = new window.Window("main");
  await main.setSize(new LogicalSize(800, 600.5));
  await main.setSize(new PhysicalSize(1600, 1201));
  await main.setMinSize(null);
  await main.setPosition(new LogicalPosition(10, -20));
  await main.setPosition(new PhysicalPosition(20, -40));
  assert.deepEqual(
    shell.calls.map((c) => c.args.value),
    [
      { Logical: { width: 800, height: 600.5 } },
      { Physical: { width: 1600, height: 1201 } },
      null,
      { Logical: { x: 10, y: -20 } },
      { Physical: { x: 20, y: -40 } },
    ],
  );
});

test("units convert with the scale factor", () => {
  assert.deepEqual(new PhysicalSize(2640, 1720).toLogical(2), new LogicalSize(1320, 860));
  assert.deepEqual(new LogicalPosition(10.25, 3).toPhysical(2), new PhysicalPosition(21, 6));
});

test("monitors come back as records of physical units, null when there is none", async (t) => {
  fakeShell(t)
    .handle("plugin:window|available_monitors", [monitorRecord])
    .handle("plugin:window|monitor_from_point", null)
    .handle("plugin:window|cursor_position", { x: 12.5, y: 7.25 });
  const [monitor] = await window.availableMonitors();
  assert.deepEqual(monitor.workArea, { position: new PhysicalPosition(0, 32), size: new PhysicalSize(1920, 1048) });
  assert.equal(monitor.name, "XWAYLAND0");
  assert.equal(await window.monitorFromPoint(-5000, 0), null);
  assert.deepEqual(await window.cursorPosition(), new PhysicalPosition(12.5, 7.25));
});

test("window events listen for this window and hand over typed payloads", async (t) => {
  const shell = fakeShell(t);
  const main = window.getCurrentWindow();
  const sizes = [];
  const focus = [];
  await main.onResized((e) => sizes.push(e.payload));
  const stopFocus = await main.onFocusChanged((e) => focus.push(e.payload));
  assert.ok(shell.listeners.every((l) => l.target.kind === "Window" && l.target.label === "main"));

  shell.emit("cairn://resize", { width: 1600, height: 1000 });
  shell.emit("cairn://blur");
  shell.emit("cairn://focus");
  assert.deepEqual(sizes, [new PhysicalSize(1600, 1000)]);
  assert.deepEqual(focus, [false, true]);

  await stopFocus();
  assert.deepEqual(shell.listeners.map((l) => l.event), ["cairn://resize"]);
});

test("a held close request closes the window unless the handler prevents it", async (t) => {
  const shell = fakeShell(t).handle("plugin:window|destroy", null);
  const main = window.getCurrentWindow();
  let keepOpen = true;
  await main.onCloseRequested(async (request) => {
    await Promise.resolve();
    if (keepOpen) request.preventDefault();
  });
  assert.deepEqual(shell.listeners[0].target, { kind: "Window", label: "main" });

  shell.emit("cairn://close-requested");
  await new Promise(setImmediate);
  assert.equal(shell.callsOf("plugin:window|destroy").length, 0);

  keepOpen = false;
  shell.emit("cairn://close-requested");
  await new Promise(setImmediate);
  assert.deepEqual(shell.callsOf("plugin:window|destroy").map((c) => c.args), [{ label: "main" }]);
});

test("a refused destroy is reported on the console, and a throwing handler keeps the window", async (t) => {
  const shell = fakeShell(t).handle("plugin:window|destroy", () => {
    throw new Refusal("Command plugin:window|destroy not allowed by ACL");
  });
  const logged = t.mock.method(console, "error", () => {});
  const main = window.getCurrentWindow();
  let fail = false;
  await main.onCloseRequested(() => {
    if (fail) throw new Error("unsaved changes");
  });
  shell.emit("cairn://close-requested");
  await new Promise(setImmediate);
  await new Promise(setImmediate);
  fail = true;
  shell.emit("cairn://close-requested");
  await new Promise(setImmediate);
  assert.equal(shell.callsOf("plugin:window|destroy").length, 1);
  assert.deepEqual(
    logged.mock.calls.map((c) => String(c.arguments[0])),
    ["plugin:window|destroy: Command plugin:window|destroy not allowed by ACL", "Error: unsaved changes"],
  );
});

test("an observed close request listens for any target and never closes", async (t) => {
  const shell = fakeShell(t);
  const seen = [];
  await window.getCurrentWindow().onCloseRequested((e) => seen.push(e.id), { hold: false });
  assert.deepEqual(shell.listeners[0].target, { kind: "Any" });
  shell.emit("cairn://close-requested");
  await new Promise(setImmediate);
  assert.deepEqual(seen, [0]);
  assert.equal(shell.callsOf("plugin:window|destroy").length, 0);
});

test("drag and drop events arrive as one stream with their kind", async (t) => {
  const shell = fakeShell(t);
  const seen = [];
  const stop = await window.getCurrentWindow().onDragDropEvent((e) => seen.push(e.payload));
  shell.emit("cairn://drag-enter", { paths: ["/tmp/a.txt"], position: { x: 1.5, y: 2 } });
  shell.emit("cairn://drag-over", { position: { x: 3, y: 4 } });
  shell.emit("cairn://drag-leave");
  assert.deepEqual(seen, [
    { type: "enter", paths: ["/tmp/a.txt"], position: new PhysicalPosition(1.5, 2) },
    { type: "over", position: new PhysicalPosition(3, 4) },
    { type: "leave" },
  ]);
  await stop();
  assert.equal(shell.listeners.length, 0);
});

test("windows and webviews are listed from the shell's records", async (t) => {
  fakeShell(t)
    .handle("plugin:window|get_all_windows", ["main"])
    .handle("plugin:webview|get_all_webviews", [{ window_label: "main", label: "main" }])
    .handle("plugin:webview|webview_size", ({ label }) => (label === "main" ? { width: 1320, height: 860 } : null));
  assert.deepEqual((await window.getAllWindows()).map((w) => w.label), ["main"]);
  const [only] = await webview.getAllWebviews();
  assert.deepEqual([only.label, only.windowLabel, only.window.label], ["main", "main", "main"]);
  assert.deepEqual(await webview.getCurrentWebview().size(), new PhysicalSize(1320, 860));
});
