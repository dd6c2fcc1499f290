import assert from "node:assert/strict";
import { test } from "node:test";
import { FakeShell, Refusal, fakeShell } from "./fake.mjs";
import { load } from "./dist.mjs";

const { menu, image } = await load("index.js");

// A menu plugin that hands out rids and ids in order and remembers what it was asked.
function menuShell(t) {
  const shell = fakeShell(t);
  let next = 100;
  shell.handle("plugin:menu|new", ({ options }) => [next++, options.id ?? `auto-${next}`]);
  return shell;
}

test("a menu is created with its items: payloads with click channels, and references", async (t) => {
  const shell = menuShell(t);
  const clicks = [];
  const quit = await menu.PredefinedMenuItem.new({ item: "Quit" });
  const bar = await menu.Menu.new({
    id: "bar",
    items: [
      {
        text: "Demo",
        items: [
          { id: "hello", text: "Say hello", accelerator: "Ctrl+Shift+H", action: (id) => clicks.push(id) },
          { id: "dark", text: "Dark", checked: true },
          { item: { About: { name: "Halverd", icon: new image.Image(7) } } },
          quit,
        ],
      },
    ],
  });
  assert.equal(bar.id, "bar");
  assert.equal(bar.kind, "Menu");

  const { args } = shell.calls.at(-1);
  assert.equal(args.kind, "Menu");
  assert.equal(args.handler, undefined);
  const [submenu] = args.options.items;
  const [hello, dark, about, reference] = submenu.items;
  assert.deepEqual({ ...hello, handler: "channel" }, {
    id: "hello", text: "Say hello", accelerator: "Ctrl+Shift+H", handler: "channel",
  });
  assert.deepEqual(dark, { id: "dark", text: "Dark", checked: true });
  assert.deepEqual(about, { item: { About: { name: "Halverd", icon: 7 } } });
  assert.deepEqual(reference, [quit.rid, "Predefined"]);

  // The shell reports a click by sending the item's id on the item's channel.
  shell.send(hello.handler, 0, "hello");
  shell.send(hello.handler, 1, "hello");
  assert.deepEqual(clicks, ["hello", "hello"]);
  assert.ok(FakeShell.channelId(hello.handler) > 0);
});

test("an item made on its own carries its click channel as the command's handler", async (t) => {
  const shell = menuShell(t);
  const clicks = [];
  const item = await menu.MenuItem.new({ text: "Refresh", action: (id) => clicks.push(id) });
  const { args } = shell.calls[0];
  assert.deepEqual(args.options, { text: "Refresh" });
  shell.send(args.handler, 0, item.id);
  assert.deepEqual(clicks, [item.id]);

  await menu.CheckMenuItem.new({ text: "Pinned", checked: false });
  assert.equal(shell.calls[1].args.handler, undefined, "no channel without an action");
});

test("items, get and remove_at answer objects of the item's class", async (t) => {
  const shell = fakeShell(t)
    .handle("plugin:menu|items", [
      [1, "a", "MenuItem"],
      [2, "b", "Check"],
      [3, "c", "Icon"],
      [4, "d", "Predefined"],
      [5, "e", "Submenu"],
    ])
    .handle("plugin:menu|get", ({ id }) => (id === "e" ? [9, "e", "Submenu"] : null))
    .handle("plugin:menu|remove_at", null);
  const bar = new menu.Menu(50, "bar");
  const items = await bar.items();
  assert.deepEqual(
    items.map((i) => [i.constructor.name, i.rid, i.id, i.kind]),
    [
      ["MenuItem", 1, "a", "MenuItem"],
      ["CheckMenuItem", 2, "b", "Check"],
      ["IconMenuItem", 3, "c", "Icon"],
      ["PredefinedMenuItem", 4, "d", "Predefined"],
      ["Submenu", 5, "e", "Submenu"],
    ],
  );
  const found = await bar.get("e");
  assert.ok(found instanceof menu.Submenu);
  assert.equal(await bar.get("nothing"), null);
  assert.equal(await bar.removeAt(99), null);
  assert.deepEqual(shell.calls.map((c) => c.args), [
    { rid: 50, kind: "Menu" },
    { rid: 50, kind: "Menu", id: "e" },
    { rid: 50, kind: "Menu", id: "nothing" },
    { rid: 50, kind: "Menu", position: 99 },
  ]);
});

test("each operation names the object by rid and kind", async (t) => {
  const shell = fakeShell(t);
  for (const command of ["append", "insert", "remove", "set_text", "set_checked", "is_checked", "set_accelerator", "set_icon", "popup"]) {
    shell.handle(`plugin:menu|${command}`, null);
  }
  const sub = new menu.Submenu(10, "file");
  const check = new menu.CheckMenuItem(11, "pin");
  const plain = new menu.MenuItem(12, "open");
  await sub.append(plain);
  await sub.insert([{ item: "Separator" }, check], 1);
  await sub.remove(check);
  await check.setText("Pin");
  await check.setChecked(true);
  await check.isChecked();
  await plain.setAccelerator(null);
  await sub.setIcon("Add");
  await sub.popup(undefined, "main");
  assert.deepEqual(shell.calls.map((c) => [c.cmd.split("|")[1], c.args]), [
    ["append", { rid: 10, kind: "Submenu", items: [[12, "MenuItem"]] }],
    ["insert", { rid: 10, kind: "Submenu", items: [{ item: "Separator" }, [11, "Check"]], position: 1 }],
    ["remove", { rid: 10, kind: "Submenu", item: [11, "Check"] }],
    ["set_text", { rid: 11, kind: "Check", text: "Pin" }],
    ["set_checked", { rid: 11, checked: true }],
    ["is_checked", { rid: 11 }],
    ["set_accelerator", { rid: 12, kind: "MenuItem", accelerator: null }],
    ["set_icon", { rid: 10, kind: "Submenu", icon: "Add" }],
    ["popup", { rid: 10, kind: "Submenu", window: "main" }],
  ]);
});

test("installing a menu answers the menu it replaced", async (t) => {
  let previous = [77, "__default__"];
  const shell = fakeShell(t).handle("plugin:menu|set_as_app_menu", () => {
    const answer = previous;
    previous = null;
    return answer;
  });
  const bar = new menu.Menu(5, "bar");
  const replaced = await bar.setAsAppMenu();
  assert.ok(replaced instanceof menu.Menu);
  assert.deepEqual([replaced.rid, replaced.id], [77, "__default__"]);
  assert.equal(await bar.setAsAppMenu(), null);
  assert.deepEqual(shell.calls[0].args, { rid: 5 });
});

test("menu errors reach the caller as InvokeErrors", async (t) => {
  fakeShell(t).handle("plugin:menu|is_checked", () => {
    throw new Refusal("unexpected menu item kind");
  });
  await assert.rejects(new menu.CheckMenuItem(1, "x").isChecked(), { kind: "failed", message: "unexpected menu item kind" });
});
