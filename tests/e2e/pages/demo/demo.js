// The demo dashboard: every service the dashboard is granted, through the page client library.
// What it shows it also posts to /__results__/<name> on its own server, where the e2e test and
// tests/e2e/demo.py read it.

import {
  InvokeError,
  app,
  event,
  image,
  isHalverd,
  log,
  menu,
  observeCalls,
  path,
  shell,
  updater,
  window as shellWindow,
} from "/client/index.js";

// The demo's update server offers its release only to checks that carry this header, so the
// shell's own check at start-up finds nothing and installs nothing.
const UPDATE_HEADERS = { "X-Halverd-Demo": "page" };

const $ = (id) => document.getElementById(id);

function show(id, text, tone) {
  const element = $(id);
  element.textContent = text;
  element.classList.remove("ok", "warn", "bad");
  if (tone) element.classList.add(tone);
}

function report(name, value) {
  return fetch(`/__results__/${name}`, { method: "POST", body: JSON.stringify(value) }).catch(() => {});
}

/** A call's outcome as data: { ok } or { error, kind }. */
async function settle(promise) {
  try {
    return { ok: (await promise) ?? null };
  } catch (error) {
    if (error instanceof InvokeError) return { error: error.message, kind: error.kind };
    return { error: String(error) };
  }
}

/** Where the controls are now, in the page's coordinates (for clicks from outside). */
function layout() {
  const centre = (id) => {
    const box = $(id).getBoundingClientRect();
    return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
  };
  const ids = ["titlebar", "title-name", "update-download", "update-install", "update-check", "open-link", "events-ping"];
  return { page: { width: innerWidth, height: innerHeight }, controls: Object.fromEntries(ids.map((id) => [id, centre(id)])) };
}

const sizeText = (size) => `${size.width} × ${size.height}`;
const positionText = (position) => `${position.x}, ${position.y}`;

// The call log ---------------------------------------------------------------------------------

let callCount = 0;
function describeArgs(args) {
  const text = JSON.stringify(args, (_key, value) =>
    value && typeof value.__CAIRN_TO_IPC__ === "function" ? value.__CAIRN_TO_IPC__() : value,
  );
  return text === "{}" ? "" : text.length > 80 ? `${text.slice(0, 77)}…` : text;
}

observeCalls((call) => {
  callCount += 1;
  show("log-count", String(callCount));
  const row = document.createElement("li");
  const ms = document.createElement("span");
  ms.className = "ms";
  ms.textContent = `${call.duration.toFixed(1)} ms`;
  const what = document.createElement("span");
  what.textContent = `${call.command} ${describeArgs(call.args)}`;
  const outcome = document.createElement("span");
  outcome.className = "outcome";
  if ("ok" in call.outcome) {
    outcome.classList.add("ok");
    outcome.textContent = "ok";
  } else {
    outcome.classList.add(call.outcome.error.kind === "not-allowed" ? "warn" : "bad");
    outcome.textContent = call.outcome.error.kind;
    outcome.title = call.outcome.error.message;
  }
  row.append(ms, what, outcome);
  const list = $("log");
  list.prepend(row);
  while (list.children.length > 200) list.lastChild.remove();
});

// Application and directories ------------------------------------------------------------------

async function showApplication() {
  const facts = {
    name: await settle(app.getName()),
    version: await settle(app.getVersion()),
    identifier: await settle(app.getIdentifier()),
    framework: await settle(app.getFrameworkVersion()),
    bundle: await settle(app.getBundleType()),
  };
  for (const [key, value] of Object.entries(facts)) {
    show(`app-${key}`, value.ok ?? value.error, value.ok === undefined ? "bad" : undefined);
  }
  show("app-origin", location.origin);
  if (facts.name.ok) show("title-name", facts.name.ok);
  if (facts.version.ok) show("title-version", facts.version.ok);
  return facts;
}

async function showDirectories() {
  const rows = $("paths");
  const found = {};
  for (const [name, number] of Object.entries(path.BaseDirectory)) {
    const resolved = await settle(path.resolveDirectory(number));
    found[name] = resolved;
    const row = rows.insertRow();
    row.insertCell().textContent = name;
    const cell = row.insertCell();
    cell.textContent = resolved.ok ?? resolved.error;
    if (resolved.ok === undefined) cell.className = "muted";
  }
  found.joined = await settle(path.join("reports", "2025", "../latest.csv"));
  const row = rows.insertRow();
  row.insertCell().textContent = "join";
  row.insertCell().textContent = `reports, 2025, ../latest.csv → ${found.joined.ok ?? found.joined.error}`;
  return found;
}

// The window -----------------------------------------------------------------------------------

const current = shellWindow.getCurrentWindow();
let windowEvents = 0;

async function refreshWindow(reason) {
  const [inner, outer, position, scale, maximized, focused, theme, monitor, all] = await Promise.all([
    settle(current.innerSize()),
    settle(current.outerSize()),
    settle(current.outerPosition()),
    settle(current.scaleFactor()),
    settle(current.isMaximized()),
    settle(current.isFocused()),
    settle(current.theme()),
    settle(current.currentMonitor()),
    settle(shellWindow.getAllWindows()),
  ]);
  if (inner.error) {
    for (const id of ["inner-size", "outer-size", "position", "scale", "state", "theme", "monitor", "all"]) {
      show(`window-${id}`, inner.error, "bad");
    }
    show("title-size", "window facts unavailable");
    return { error: inner.error, kind: inner.kind };
  }
  show("window-inner-size", sizeText(inner.ok));
  show("title-size", `${sizeText(inner.ok)} at ${position.ok ? positionText(position.ok) : "?"}`);
  show("window-outer-size", outer.ok ? sizeText(outer.ok) : outer.error);
  show("window-position", position.ok ? positionText(position.ok) : position.error);
  show("window-scale", scale.ok !== undefined ? String(scale.ok) : scale.error);
  show("window-state", [maximized.ok ? "maximised" : "normal", focused.ok ? "focused" : "in the background"].join(", "));
  show("window-theme", theme.ok ?? theme.error);
  const screen = monitor.ok;
  show(
    "window-monitor",
    screen ? `${screen.name ?? "unnamed"}: ${sizeText(screen.size)}, work area ${sizeText(screen.workArea.size)}` : "none",
  );
  show("window-all", all.ok ? all.ok.map((w) => w.label).join(", ") : all.error);
  const facts = {
    reason,
    innerSize: inner.ok && { width: inner.ok.width, height: inner.ok.height },
    outerPosition: position.ok && { x: position.ok.x, y: position.ok.y },
    shown: { size: $("window-inner-size").textContent, position: $("window-position").textContent },
    maximized: maximized.ok,
    scaleFactor: scale.ok,
  };
  return facts;
}

async function watchWindow() {
  const counted = () => show("window-events", `${++windowEvents} event${windowEvents === 1 ? "" : "s"}`);
  const listening = await Promise.all([
    settle(
      current.onResized(async (e) => {
        counted();
        show("window-inner-size", sizeText(e.payload));
        const facts = await refreshWindow("resize");
        report("window-facts", { ...facts, event: { width: e.payload.width, height: e.payload.height } });
      }),
    ),
    settle(
      current.onMoved(async (e) => {
        counted();
        show("window-position", positionText(e.payload));
        const facts = await refreshWindow("move");
        report("window-facts", { ...facts, event: { x: e.payload.x, y: e.payload.y } });
      }),
    ),
    settle(current.onFocusChanged(() => (counted(), refreshWindow("focus")))),
  ]);
  $("focus-button").onclick = () => current.setFocus().catch(() => {});
  $("maximize-button").onclick = () => current.toggleMaximize().catch(() => {});
  return listening.map((r) => (r.ok ? "listening" : r.error));
}

// The page-built application menu ----------------------------------------------------------------

let clicks = 0;
function menuClicked(id) {
  clicks += 1;
  show("menu-last", `${id} at ${new Date().toLocaleTimeString()}`, "ok");
  show("menu-count", `${clicks} click${clicks === 1 ? "" : "s"} so far`);
  report("menu-click", { id, shown: $("menu-last").textContent, clicks });
}

async function buildMenu() {
  try {
    const bar = await menu.Menu.new({
      id: "demo-menu",
      items: [
        {
          id: "demo",
          text: "Demo",
          items: [
            { id: "say-hello", text: "Say hello", accelerator: "Ctrl+Shift+H", action: menuClicked },
            { id: "refresh", text: "Refresh facts", accelerator: "Ctrl+R", action: (id) => (menuClicked(id), refresh()) },
            { id: "compact", text: "Compact cards", checked: false, action: menuClicked },
            { item: "Separator" },
            { item: "Quit" },
          ],
        },
        { id: "edit", text: "Edit", items: [{ item: "Undo" }, { item: "Redo" }, { item: "Separator" }, { item: "Copy" }, { item: "Paste" }] },
        { id: "help", text: "Help", items: [{ item: { About: { name: "Halverd demo", version: "0.1.1" } } }] },
      ],
    });
    const previous = await bar.setAsAppMenu();
    const items = await bar.items();
    show("menu-status", `Installed: ${items.length} menus (replacing ${previous ? previous.id : "none"}). Try Demo ▸ Say hello.`, "ok");
    return { installed: true, menus: items.map((i) => [i.id, i.kind]), replaced: previous ? previous.id : null };
  } catch (error) {
    show("menu-status", `No page-built menu: ${error.message}`, "bad");
    return { error: error.message, kind: error.kind };
  }
}

// Events between pages -------------------------------------------------------------------------

let pings = 0;
async function watchEvents() {
  let echoed;
  const received = new Promise((resolve) => (echoed = resolve));
  const listening = await event
    .listen("demo://ping", (e) => {
      show("events-last", `received demo://ping #${e.payload.n} (listener ${e.id})`, "ok");
      echoed(e.payload);
    })
    .then(
      () => (show("events-status", "Listening to demo://ping; every emit reaches this page too."), true),
      (error) => (show("events-status", error.message, "bad"), echoed({ error: error.message, kind: error.kind }), false),
    );
  const ping = () => event.emit("demo://ping", { n: ++pings }).catch((error) => show("events-last", error.message, "bad"));
  $("events-ping").onclick = ping;
  // Calls run concurrently in the shell: emit only once the listener is in place.
  if (listening) await ping();
  return received;
}

// Image and links ------------------------------------------------------------------------------

async function showImage() {
  const size = 16;
  const rgba = new Uint8Array(size * size * 4);
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      rgba.set([79 + x * 10, 179 - y * 6, 191, 255], (y * size + x) * 4);
    }
  }
  try {
    const made = await image.Image.new(rgba, size, size);
    const [back, measured] = await Promise.all([made.rgba(), made.size()]);
    const canvas = $("image-canvas").getContext("2d");
    canvas.putImageData(new ImageData(new Uint8ClampedArray(back), measured.width, measured.height), 0, 0);
    await made.close();
    const same = back.length === rgba.length && back.every((v, i) => v === rgba[i]);
    show("image-status", `${sizeText(measured)} image made by the shell, read back ${same ? "unchanged" : "CHANGED"}, then closed.`);
    const reuse = await settle(made.size());
    return { size: measured, same, afterClose: reuse };
  } catch (error) {
    show("image-status", error.message, "bad");
    return { error: error.message };
  }
}

function wireLinks() {
  $("open-link").onclick = async () => {
    const opened = await settle(shell.open("https://halverd.io/"));
    show("open-status", opened.error ?? "Handed to the system's browser.", opened.error ? "bad" : "ok");
    report("open", opened);
  };
}

// Updates --------------------------------------------------------------------------------------

let update = null;

async function checkForUpdate() {
  show("update-status", "Checking for updates…");
  $("update-download").disabled = $("update-install").disabled = true;
  const found = await settle(updater.check({ headers: UPDATE_HEADERS, timeout: 30000 }));
  if (found.error) {
    show("update-status", `Update check failed: ${found.error}`, "bad");
    return found;
  }
  if (update) await update.close().catch(() => {});
  update = found.ok;
  if (!update) {
    show("update-status", "Halverd is up to date.", "ok");
    return { ok: null };
  }
  show("update-status", `Version ${update.version} is available (this is ${update.currentVersion}).`, "ok");
  show("update-notes", [update.body, update.date && `Published ${update.date}`].filter(Boolean).join(" — "));
  $("update-download").disabled = false;
  return { ok: { version: update.version, currentVersion: update.currentVersion, date: update.date, body: update.body } };
}

async function downloadUpdate() {
  const bar = $("update-progress");
  const events = [];
  let received = 0;
  let total = null;
  bar.hidden = false;
  bar.removeAttribute("value");
  $("update-download").disabled = true;
  show("update-status", `Downloading ${update.version}…`);
  const done = await settle(
    update.download((progress) => {
      events.push(progress);
      if (progress.event === "Started") {
        total = progress.data.contentLength;
        if (total) bar.max = total;
      } else if (progress.event === "Progress") {
        received += progress.data.chunkLength;
        if (total) bar.value = received;
        show("update-bytes", `${(received / 1024).toFixed(0)} KiB${total ? ` of ${(total / 1024).toFixed(0)} KiB` : ""}`);
      } else {
        bar.value = bar.max;
      }
    }),
  );
  if (done.error) {
    show("update-status", `Download failed: ${done.error}`, "bad");
    $("update-download").disabled = false;
  } else {
    show("update-status", `Version ${update.version} is downloaded and verified.`, "ok");
    $("update-install").disabled = false;
  }
  const outcome = { ...done, events, received, bar: { value: bar.value, max: bar.max }, ...layout() };
  report("update-download", outcome);
  return outcome;
}

async function installUpdate() {
  $("update-install").disabled = true;
  show("update-status", "Installing…");
  const done = await settle(update.install());
  show(
    "update-status",
    done.error ? `Install failed: ${done.error}` : `Version ${update.version} is installed; it runs from the next launch.`,
    done.error ? "bad" : "ok",
  );
  report("update-install", done);
}

function wireUpdates() {
  $("update-check").onclick = checkForUpdate;
  $("update-download").onclick = downloadUpdate;
  $("update-install").onclick = installUpdate;
}

// Start ----------------------------------------------------------------------------------------

async function refresh() {
  await Promise.all([showApplication(), refreshWindow("refresh")]);
}

async function main() {
  if (!isHalverd()) {
    show("update-status", "Not inside Halverd: open this page in the shell.", "bad");
    return report("demo", { bridge: false });
  }
  wireLinks();
  wireUpdates();
  const application = await showApplication();
  const [directories, windowFacts, watching, menuBar, events, picture, update] = await Promise.all([
    showDirectories(),
    refreshWindow("load"),
    watchWindow(),
    buildMenu(),
    watchEvents(),
    showImage(),
    checkForUpdate(),
  ]);
  // The shell's log is not the dashboard's to write: the call shows the policy's answer.
  const logged = await settle(log.info("demo dashboard loaded", { location: "demo.js" }));
  // Layout settles once the facts are in; report where the controls ended up.
  await new Promise(requestAnimationFrame);
  report("demo", {
    bridge: true,
    application,
    directories,
    window: windowFacts,
    watching,
    menu: menuBar,
    events,
    image: picture,
    update,
    log: logged,
    ...layout(),
  });
}

main().catch((error) => report("failure", String(error && error.stack ? error.stack : error)));
