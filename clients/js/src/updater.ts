// The shell's own updates, run by the page: check, download with progress, install. A new
// version runs from the next launch; nothing here restarts the application.

import { Channel, Resource, invoke } from "./core.js";

/** Extra request headers: an object, pairs in order (a name may repeat), or a Headers value. */
export type HeaderList = Record<string, string> | Array<[string, string]> | Headers;

export interface CheckOptions {
  headers?: HeaderList;
  /** Milliseconds. */
  timeout?: number;
  /** An absolute proxy URL. */
  proxy?: string;
  /** Looks for this platform key in the manifest instead of the shell's own. */
  target?: string;
  /** Offer any release whose version differs, older ones included. */
  allowDowngrades?: boolean;
}

export interface DownloadOptions {
  /** Replaces the headers the check was made with. */
  headers?: HeaderList;
  /** Milliseconds. */
  timeout?: number;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: unknown;
}

function headerPairs(headers: HeaderList): Array<[string, string]> {
  if (Array.isArray(headers)) return headers;
  if (typeof Headers !== "undefined" && headers instanceof Headers) return [...headers.entries()];
  return Object.entries(headers as Record<string, string>);
}

function requestArgs(options: CheckOptions | DownloadOptions): Record<string, unknown> {
  const { headers, ...rest } = options;
  return headers ? { ...rest, headers: headerPairs(headers) } : { ...rest };
}

/** A release the shell was offered; it holds the native update until `close()`. */
export class Update extends Resource {
  readonly currentVersion: string;
  readonly version: string;
  /** RFC 3339, or null when the manifest has no date. */
  readonly date: string | null;
  /** The release notes. */
  readonly body: string | null;
  /** The manifest as the server sent it. */
  readonly rawJson: unknown;
  #downloaded: Resource | null = null;

  constructor(metadata: UpdateMetadata) {
    super(metadata.rid);
    this.currentVersion = metadata.currentVersion;
    this.version = metadata.version;
    this.date = metadata.date;
    this.body = metadata.body;
    this.rawJson = metadata.rawJson;
  }

  /** Whether a verified package is waiting for `install()`. */
  get downloaded(): boolean {
    return this.#downloaded !== null;
  }

  /**
   * Downloads and verifies the release; `onEvent` sees its progress. Resolves once every
   * progress event has been delivered.
   */
  async download(onEvent?: (event: DownloadEvent) => void, options: DownloadOptions = {}): Promise<void> {
    const channel = new Channel<DownloadEvent>(onEvent);
    const rid = await invoke<number>("plugin:updater|download", { rid: this.rid, onEvent: channel, ...requestArgs(options) });
    await channel.ended;
    const previous = this.#downloaded;
    this.#downloaded = new Resource(rid);
    await previous?.close().catch(() => {});
  }

  /** Installs the package that `download()` fetched. */
  async install(): Promise<void> {
    if (!this.#downloaded) throw new Error("nothing to install: download the update first");
    await invoke("plugin:updater|install", { updateRid: this.rid, bytesRid: this.#downloaded.rid });
    // The shell releases the package once it is installed.
    this.#downloaded = null;
  }

  /** Downloads, verifies and installs in one call, without keeping the package. */
  async downloadAndInstall(onEvent?: (event: DownloadEvent) => void, options: DownloadOptions = {}): Promise<void> {
    const channel = new Channel<DownloadEvent>(onEvent);
    await invoke("plugin:updater|download_and_install", { rid: this.rid, onEvent: channel, ...requestArgs(options) });
    await channel.ended;
  }

  /** Releases the update and any downloaded package. */
  override async close(): Promise<void> {
    const downloaded = this.#downloaded;
    this.#downloaded = null;
    await Promise.all([super.close(), downloaded?.close()]);
  }
}

/** Asks the update endpoint for a newer release; null when there is none. */
export async function check(options: CheckOptions = {}): Promise<Update | null> {
  const metadata = await invoke<UpdateMetadata | null>("plugin:updater|check", requestArgs(options));
  return metadata ? new Update(metadata) : null;
}
