// The calls every other module is built on: invoke, channels, resources and the bridge itself.
// The shell injects the bridge object into each page before the page's own scripts run; nothing
// here talks to the network or keeps state across page loads.

/** Arguments of a command: named members, or raw bytes sent as they are. */
export type InvokeArgs = Record<string, unknown> | number[] | ArrayBuffer | ArrayBufferView;

export interface InvokeOptions {
  /** Extra request headers sent with the call. */
  headers?: HeadersInit;
}

/** What the shell injects as `window.__CAIRN__`; only the members this library uses. */
export interface Bridge {
  invoke(cmd: string, payload?: InvokeArgs, options?: InvokeOptions): Promise<unknown>;
  transformCallback(callback: (data: never) => unknown, once?: boolean): number;
  unregisterCallback(id: number): void;
  metadata: { currentWindow: { label: string }; currentWebview: { label: string } };
  plugins: { path?: { sep: string; delimiter: string } };
}

interface PageGlobals {
  isCairn?: boolean;
  __CAIRN__?: Bridge;
  __CAIRN_EVENTS__?: { unregisterListener(event: string, eventId: number): void };
}

const page = globalThis as unknown as PageGlobals;

/** True when the page runs inside the Halverd shell with its bridge injected. */
export function isHalverd(): boolean {
  return page.isCairn === true && typeof page.__CAIRN__?.invoke === "function";
}

/** The injected bridge object; throws an `InvokeError` of kind `unavailable` outside the shell. */
export function bridge(): Bridge {
  const found = page.__CAIRN__;
  if (!found || typeof found.invoke !== "function") {
    throw new InvokeError("", "the Halverd bridge is not available in this page", "unavailable");
  }
  return found;
}

/** Removes the page-side callback of an event listener (the event plugin's page half). */
export function unregisterListener(event: string, eventId: number): void {
  page.__CAIRN_EVENTS__?.unregisterListener(event, eventId);
}

/**
 * Why a call failed, read from the shell's error text:
 * - `unavailable`: not running inside the shell;
 * - `not-allowed`: the access policy does not grant the command to this page;
 * - `unknown-command`: no plugin handles the command;
 * - `invalid-args`: the arguments did not decode (see `argument`);
 * - `invalid-resource`: the resource id is not (or no longer) in the shell's tables (see `rid`);
 * - `failed`: the command ran and failed with its own error (see `value`).
 */
export type InvokeErrorKind =
  | "unavailable"
  | "not-allowed"
  | "unknown-command"
  | "invalid-args"
  | "invalid-resource"
  | "failed";

const errorShapes: ReadonlyArray<[InvokeErrorKind, RegExp]> = [
  ["not-allowed", /^Command .* not allowed by ACL$/s],
  ["unknown-command", /^Command .* not found$/s],
  ["invalid-args", /^invalid args `([^`]*)` for command `[^`]*`: /],
  ["invalid-resource", /^The resource id (\d+) is invalid\.$/],
];

/** A rejected call. `value` is the error exactly as the shell sent it. */
export class InvokeError extends Error {
  override readonly name = "InvokeError";
  readonly command: string;
  readonly kind: InvokeErrorKind;
  readonly value: unknown;
  /** For `invalid-args`: the argument that did not decode. */
  readonly argument?: string;
  /** For `invalid-resource`: the resource id the shell did not know. */
  readonly rid?: number;

  constructor(command: string, value: unknown, kind?: InvokeErrorKind) {
    const text = typeof value === "string" ? value : describe(value);
    super(text);
    this.command = command;
    this.value = value;
    let found: InvokeErrorKind = kind ?? "failed";
    if (!kind && typeof value === "string") {
      for (const [shape, pattern] of errorShapes) {
        const match = pattern.exec(value);
        if (!match) continue;
        found = shape;
        if (shape === "invalid-args") this.argument = match[1]!;
        if (shape === "invalid-resource") this.rid = Number(match[1]);
        break;
      }
    }
    this.kind = found;
  }
}

function describe(value: unknown): string {
  if (value instanceof Error) return value.message;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

/** One finished call, as `observeCalls` reports it. */
export interface CallRecord {
  command: string;
  args: InvokeArgs;
  /** Milliseconds from the call to its answer. */
  duration: number;
  outcome: { ok: unknown } | { error: InvokeError };
}

const observers = new Set<(call: CallRecord) => void>();

/**
 * Reports every call made through this library once it is answered (a page's own call log).
 * Returns the function that stops the reports.
 */
export function observeCalls(observer: (call: CallRecord) => void): () => void {
  observers.add(observer);
  return () => observers.delete(observer);
}

function report(call: CallRecord): void {
  for (const observer of observers) {
    try {
      observer(call);
    } catch (error) {
      console.error(error);
    }
  }
}

/**
 * Calls command `cmd` (`plugin:<plugin>|<command>`) and resolves with its result. Failures
 * reject with an `InvokeError`; the shell never times a call out.
 */
export async function invoke<T = unknown>(
  cmd: string,
  args: InvokeArgs = {},
  options?: InvokeOptions,
): Promise<T> {
  const target = bridge();
  const started = performance.now();
  const finish = (outcome: CallRecord["outcome"]) => {
    if (observers.size) report({ command: cmd, args, duration: performance.now() - started, outcome });
  };
  try {
    const result = await target.invoke(cmd, args, options);
    finish({ ok: result });
    return result as T;
  } catch (value) {
    const error = new InvokeError(cmd, value);
    finish({ error });
    throw error;
  }
}

/** What the shell hands a channel's callback: one message, or the end after `index` messages. */
type ChannelDelivery<T> = { message: T; index: number; end?: undefined } | { end: true; index: number };

/**
 * A stream of messages from a command (download progress, menu clicks). Pass it among a
 * command's arguments; the shell sends each message with its index, and messages reach
 * `onmessage` in that order even when the shell's transport delivers them out of order.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  /** Resolves once the shell has let go of the channel and every message was delivered. */
  readonly ended: Promise<void>;

  #next = 0;
  #early = new Map<number, T>();
  #endAt: number | null = null;
  #finish!: () => void;

  constructor(onmessage?: (message: T) => void) {
    this.onmessage = onmessage ?? (() => {});
    this.ended = new Promise((resolve) => (this.#finish = resolve));
    this.id = bridge().transformCallback((data: ChannelDelivery<T>) => this.#receive(data));
  }

  #receive(data: ChannelDelivery<T>): void {
    if (data.end) {
      this.#endAt = data.index;
    } else if (data.index === this.#next) {
      this.#deliver(data.message);
      while (this.#early.has(this.#next)) {
        const message = this.#early.get(this.#next) as T;
        this.#early.delete(this.#next);
        this.#deliver(message);
      }
    } else if (data.index > this.#next) {
      this.#early.set(data.index, data.message);
    }
    if (this.#endAt !== null && this.#next >= this.#endAt) {
      bridge().unregisterCallback(this.id);
      this.#finish();
    }
  }

  #deliver(message: T): void {
    this.#next += 1;
    this.onmessage(message);
  }

  /** The form the shell reads a channel argument in. */
  toString(): string {
    return `__CHANNEL__:${this.id}`;
  }

  __CAIRN_TO_IPC__(): string {
    return this.toString();
  }
}

/**
 * A native object that the shell keeps for this page under a resource id. It lives until
 * `close()` or until the page's webview goes away.
 */
export class Resource {
  readonly #rid: number;

  constructor(rid: number) {
    this.#rid = rid;
  }

  get rid(): number {
    return this.#rid;
  }

  /** Releases the native object; closing it a second time fails with `invalid-resource`. */
  async close(): Promise<void> {
    await invoke("plugin:resources|close", { rid: this.#rid });
  }
}
