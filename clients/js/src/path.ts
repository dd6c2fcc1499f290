// The user's standard directories, and path text operations done by the shell.

import { bridge, invoke } from "./core.js";

/** The base directories the shell resolves, by the numbers it knows them by. */
export const BaseDirectory = {
  Audio: 1,
  Cache: 2,
  Config: 3,
  Data: 4,
  LocalData: 5,
  Document: 6,
  Download: 7,
  Picture: 8,
  Public: 9,
  Video: 10,
  Resource: 11,
  Temp: 12,
  AppConfig: 13,
  AppData: 14,
  AppLocalData: 15,
  AppCache: 16,
  AppLog: 17,
  Desktop: 18,
  Executable: 19,
  Font: 20,
  Home: 21,
  Runtime: 22,
  Template: 23,
} as const;

export type BaseDirectory = (typeof BaseDirectory)[keyof typeof BaseDirectory];

/**
 * The directory, with `path` appended when given (an absolute `path` replaces it, except under
 * Resource, which a path can never leave). Fails with "unknown path" where the platform has
 * no such directory.
 */
export function resolveDirectory(directory: BaseDirectory, path?: string): Promise<string> {
  return invoke("plugin:path|resolve_directory", path === undefined ? { directory } : { directory, path });
}

const dir = (directory: BaseDirectory) => () => resolveDirectory(directory);

export const audioDir = dir(BaseDirectory.Audio);
export const cacheDir = dir(BaseDirectory.Cache);
export const configDir = dir(BaseDirectory.Config);
export const dataDir = dir(BaseDirectory.Data);
export const localDataDir = dir(BaseDirectory.LocalData);
export const documentDir = dir(BaseDirectory.Document);
export const downloadDir = dir(BaseDirectory.Download);
export const pictureDir = dir(BaseDirectory.Picture);
export const publicDir = dir(BaseDirectory.Public);
export const videoDir = dir(BaseDirectory.Video);
export const resourceDir = dir(BaseDirectory.Resource);
export const tempDir = dir(BaseDirectory.Temp);
export const appConfigDir = dir(BaseDirectory.AppConfig);
export const appDataDir = dir(BaseDirectory.AppData);
export const appLocalDataDir = dir(BaseDirectory.AppLocalData);
export const appCacheDir = dir(BaseDirectory.AppCache);
export const appLogDir = dir(BaseDirectory.AppLog);
export const desktopDir = dir(BaseDirectory.Desktop);
export const executableDir = dir(BaseDirectory.Executable);
export const fontDir = dir(BaseDirectory.Font);
export const homeDir = dir(BaseDirectory.Home);
export const runtimeDir = dir(BaseDirectory.Runtime);
export const templateDir = dir(BaseDirectory.Template);

/** A path inside the application's resource directory. */
export function resolveResource(path: string): Promise<string> {
  return resolveDirectory(BaseDirectory.Resource, path);
}

/** The platform's path separator ("/" here). */
export function sep(): string {
  return bridge().plugins.path?.sep ?? "/";
}

/** The platform's separator of path lists (":" here). */
export function delimiter(): string {
  return bridge().plugins.path?.delimiter ?? ":";
}

/** An absolute, normalised path: the paths joined onto the shell's working directory. */
export function resolve(...paths: string[]): Promise<string> {
  return invoke("plugin:path|resolve", { paths });
}

export function normalize(path: string): Promise<string> {
  return invoke("plugin:path|normalize", { path });
}

export function join(...paths: string[]): Promise<string> {
  return invoke("plugin:path|join", { paths });
}

export function dirname(path: string): Promise<string> {
  return invoke("plugin:path|dirname", { path });
}

/** The extension of the last component, without its dot. */
export function extname(path: string): Promise<string> {
  return invoke("plugin:path|extname", { path });
}

/** The last component, without `ext` when it ends with it. */
export function basename(path: string, ext?: string): Promise<string> {
  return invoke("plugin:path|basename", ext === undefined ? { path } : { path, ext });
}

export function isAbsolute(path: string): Promise<boolean> {
  return invoke("plugin:path|is_absolute", { path });
}
