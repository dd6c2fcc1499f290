// A dashboard's use of the package, type-checked against the published declarations: the
// lines must compile, and each line under @ts-expect-error must not.
import {
  Channel,
  InvokeError,
  LogicalSize,
  PhysicalSize,
  event,
  invoke,
  menu,
  path,
  updater,
  window,
} from "@halverd/page";

export async function dashboard(): Promise<void> {
  const main = window.getCurrentWindow();
  const size: PhysicalSize = await main.innerSize();
  const logical: LogicalSize = size.toLogical(await main.scaleFactor());
  await main.setSize(logical);
  await main.onResized((e) => e.payload.width + e.payload.height);
  // @ts-expect-error a resize carries a size, not a position
  await main.onResized((e) => e.payload.x);

  // The shell's events are typed by name; other names carry what the caller says.
  await event.listen(event.ShellEvent.Moved, (e) => e.payload.x);
  await event.listen<{ n: number }>("demo://ping", (e) => e.payload.n);
  // @ts-expect-error a theme change carries "light" or "dark"
  await event.listen(event.ShellEvent.ThemeChanged, (e) => e.payload.width);
  // @ts-expect-error an unknown target kind
  await event.emitTo({ kind: "Everyone" }, "x");

  const bar = await menu.Menu.new({
    items: [
      { text: "Demo", items: [{ text: "Hello", action: (id: string) => id.length }, { item: "Separator" }] },
      await menu.CheckMenuItem.new({ text: "Pinned", checked: true }),
    ],
  });
  await bar.setAsAppMenu();
  // @ts-expect-error a check item needs its state
  await menu.CheckMenuItem.new({ text: "Pinned" });
  // @ts-expect-error not a predefined item
  await menu.PredefinedMenuItem.new({ item: "Teleport" });

  const logs: string = await path.resolveDirectory(path.BaseDirectory.AppLog, "today.log");
  // @ts-expect-error base directories are the numbers 1 to 23
  await path.resolveDirectory(24);

  const update = await updater.check({ headers: [["X-Flow", "page"]], timeout: 1000 });
  if (update) {
    await update.download((progress) => (progress.event === "Progress" ? progress.data.chunkLength : 0));
    await update.install();
  }

  try {
    await invoke<number>("plugin:image|new", { rgba: new Uint8Array(4), width: 1, height: 1 });
  } catch (error) {
    if (error instanceof InvokeError && error.kind === "invalid-resource") console.log(error.rid, logs);
  }
  new Channel<string>((message) => message.toUpperCase());
}
