// Facts about the application, and the application-wide actions.

import { invoke } from "./core.js";
import { Image } from "./image.js";

export type BundleType = "deb" | "rpm" | "appimage" | "msi" | "nsis" | "app" | "dmg";

/** The product name. */
export function getName(): Promise<string> {
  return invoke("plugin:app|name");
}

export function getVersion(): Promise<string> {
  return invoke("plugin:app|version");
}

/** The reverse-domain application identifier. */
export function getIdentifier(): Promise<string> {
  return invoke("plugin:app|identifier");
}

/** The version of the window-shell framework inside the shell. */
export function getFrameworkVersion(): Promise<string> {
  return invoke("plugin:app|cairn_version");
}

/** How the running application was packaged. */
export function getBundleType(): Promise<BundleType> {
  return invoke("plugin:app|bundle_type");
}

export function supportsMultipleWindows(): Promise<boolean> {
  return invoke("plugin:app|supports_multiple_windows");
}

// The actions below are not granted to the dashboard by its own policy.

/** A copy of the application's window icon, or null when it has none. */
export async function defaultWindowIcon(): Promise<Image | null> {
  const rid = await invoke<number | null>("plugin:app|default_window_icon");
  return rid === null ? null : new Image(rid);
}

/** Hides every window of the application, as the menu's Hide does. */
export async function hide(): Promise<void> {
  await invoke("plugin:app|app_hide");
}

export async function show(): Promise<void> {
  await invoke("plugin:app|app_show");
}

/** Forces the appearance of every window; null follows the system again. */
export async function setTheme(theme: "light" | "dark" | null): Promise<void> {
  await invoke("plugin:app|set_app_theme", { theme });
}

export async function setDockVisibility(visible: boolean): Promise<void> {
  await invoke("plugin:app|set_dock_visibility", { visible });
}

/** The identifiers of the webview data stores, 16 bytes each. */
export function fetchDataStoreIdentifiers(): Promise<number[][]> {
  return invoke("plugin:app|fetch_data_store_identifiers");
}

export async function removeDataStore(uuid: ArrayLike<number>): Promise<void> {
  await invoke("plugin:app|remove_data_store", { uuid: Array.from(uuid) });
}
