import assert from "node:assert/strict";
import { test } from "node:test";
import { Refusal, fakeShell } from "./fake.mjs";
import { load } from "./dist.mjs";

const { event } = await load("index.js");

test("listen registers the handler with the shell and names the target", async (t) => {
  const shell = fakeShell(t);
  const cases = [
    [undefined, { kind: "Any" }],
    ["main", { kind: "AnyLabel", label: "main" }],
    [{ kind: "App" }, { kind: "App" }],
    [{ kind: "WebviewWindow", label: "main" }, { kind: "WebviewWindow", label: "main" }],
  ];
  for (const [target, sent] of cases) {
    await event.listen("a/b:c_d-1", () => {}, target === undefined ? undefined : { target });
    const { args } = shell.calls.at(-1);
    assert.deepEqual(args.target, sent);
    assert.equal(args.event, "a/b:c_d-1");
    assert.ok(shell.callbacks.has(args.handler), "the handler id is a registered page callback");
  }
});

test("a listener receives the envelope with its own id, until unlisten", async (t) => {
  const shell = fakeShell(t);
  const first = [];
  const second = [];
  const stopFirst = await event.listen("ping", (e) => first.push({ ...e }));
  await event.listen("ping", (e) => second.push(e.id));
  shell.emit("ping", { n: 1 });
  assert.deepEqual(first, [{ event: "ping", payload: { n: 1 }, id: 0 }]);
  assert.deepEqual(second, [1]);

  const callbacksBefore = shell.callbacks.size;
  await stopFirst();
  // Both halves go: the shell's record and the page's callback.
  assert.deepEqual(shell.callsOf("plugin:event|unlisten").map((c) => c.args), [{ event: "ping", eventId: 0 }]);
  assert.equal(shell.callbacks.size, callbacksBefore - 1);
  shell.emit("ping", { n: 2 });
  assert.equal(first.length, 1);
  assert.deepEqual(second, [1, 1]);

  await stopFirst();
  assert.equal(shell.callsOf("plugin:event|unlisten").length, 1, "a second unlisten does nothing");
});

test("a refused listen leaves no page callback behind", async (t) => {
  const shell = fakeShell(t).handle("plugin:event|listen", () => {
    throw new Refusal("invalid args `event` for command `listen`: Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  });
  const error = await event.listen("a.b", () => {}).catch((e) => e);
  assert.equal(error.kind, "invalid-args");
  assert.equal(error.argument, "event");
  assert.equal(shell.callbacks.size, 0);
});

test("once runs its handler for the first event only and then stops listening", async (t) => {
  const shell = fakeShell(t);
  const seen = [];
  await event.once("ready", (e) => seen.push(e.payload));
  shell.emit("ready", 1);
  shell.emit("ready", 2);
  assert.deepEqual(seen, [1]);
  await new Promise(setImmediate);
  assert.equal(shell.callsOf("plugin:event|unlisten").length, 1);
  assert.equal(shell.listeners.length, 0);
});

test("once handles an event that arrives before listen has answered", async (t) => {
  const shell = fakeShell(t);
  const listen = shell.builtin("plugin:event|listen");
  shell.handle("plugin:event|listen", (args) => {
    const id = listen(args);
    shell.emit("early", "first");
    shell.emit("early", "second");
    return id;
  });
  const seen = [];
  await event.once("early", (e) => seen.push(e.payload));
  assert.deepEqual(seen, ["first"]);
  assert.equal(shell.listeners.length, 0, "unlistened once listen answered");
});

test("emit and emitTo send the payload, null when there is none", async (t) => {
  const shell = fakeShell(t).handle("plugin:event|emit", null).handle("plugin:event|emit_to", null);
  await event.emit("saved", { id: 3 });
  await event.emit("saved");
  await event.emitTo("main", "saved", 0);
  await event.emitTo({ kind: "App" }, "saved");
  assert.deepEqual(
    shell.calls.map((c) => [c.cmd, c.args]),
    [
      ["plugin:event|emit", { event: "saved", payload: { id: 3 } }],
      ["plugin:event|emit", { event: "saved", payload: null }],
      ["plugin:event|emit_to", { target: { kind: "AnyLabel", label: "main" }, event: "saved", payload: 0 }],
      ["plugin:event|emit_to", { target: { kind: "App" }, event: "saved", payload: null }],
    ],
  );
});
