// The Halverd page client: typed access for the dashboard to the shell's native services.

export { Channel, InvokeError, Resource, invoke, isHalverd, observeCalls } from "./core.js";
export type { CallRecord, InvokeArgs, InvokeErrorKind, InvokeOptions } from "./core.js";
export { LogicalPosition, LogicalSize, PhysicalPosition, PhysicalSize } from "./dpi.js";
export type { Position, Size } from "./dpi.js";
export * as app from "./app.js";
export * as event from "./event.js";
export * as image from "./image.js";
export * as log from "./log.js";
export * as menu from "./menu.js";
export * as path from "./path.js";
export * as shell from "./shell.js";
export * as updater from "./updater.js";
export * as webview from "./webview.js";
export * as window from "./window.js";
