// Opening links outside the page, with the system's default handler.

import { invoke } from "./core.js";

/** The programs a link may be opened with instead of the default handler. */
export type OpenWith =
  | "open"
  | "start"
  | "xdg-open"
  | "gio"
  | "gnome-open"
  | "kde-open"
  | "wslview"
  | "firefox"
  | "chrome"
  | "google chrome"
  | "chromium"
  | "safari";

/**
 * Opens an http(s), mailto or tel link with the system's handler (or with `openWith`).
 * The shell refuses anything else.
 */
export async function open(path: string, openWith?: OpenWith): Promise<void> {
  await invoke("plugin:shell|open", openWith === undefined ? { path } : { path, with: openWith });
}
