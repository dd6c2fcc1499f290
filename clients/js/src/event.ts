// The event bus: named events with a JSON payload, from the shell to pages and between pages.

import { bridge, invoke, unregisterListener } from "./core.js";

/** Which windows or webviews a listener hears, or an emit reaches. */
export type EventTarget =
  | { kind: "Any" }
  | { kind: "AnyLabel"; label: string }
  | { kind: "App" }
  | { kind: "Window"; label: string }
  | { kind: "Webview"; label: string }
  | { kind: "WebviewWindow"; label: string };

/** A target, or a bare label meaning any window or webview with that label. */
export type EventTargetLike = EventTarget | string;

/** The events the shell emits about its windows and webviews. */
export const ShellEvent = {
  Resized: "cairn://resize",
  Moved: "cairn://move",
  CloseRequested: "cairn://close-requested",
  Destroyed: "cairn://destroyed",
  Focused: "cairn://focus",
  Blurred: "cairn://blur",
  ScaleChanged: "cairn://scale-change",
  ThemeChanged: "cairn://theme-changed",
  DragEnter: "cairn://drag-enter",
  DragOver: "cairn://drag-over",
  DragDrop: "cairn://drag-drop",
  DragLeave: "cairn://drag-leave",
  WindowCreated: "cairn://window-created",
  WebviewCreated: "cairn://webview-created",
} as const;

export type ShellEventName = (typeof ShellEvent)[keyof typeof ShellEvent];

export interface SizePayload {
  width: number;
  height: number;
}

export interface PositionPayload {
  x: number;
  y: number;
}

/** The payload of each shell event; sizes and positions are physical pixels. */
export interface ShellEventPayloads {
  "cairn://resize": SizePayload;
  "cairn://move": PositionPayload;
  "cairn://close-requested": null;
  "cairn://destroyed": null;
  "cairn://focus": null;
  "cairn://blur": null;
  "cairn://scale-change": { scaleFactor: number; size: SizePayload };
  "cairn://theme-changed": "light" | "dark";
  "cairn://drag-enter": { paths: string[]; position: PositionPayload };
  "cairn://drag-over": { position: PositionPayload };
  "cairn://drag-drop": { paths: string[]; position: PositionPayload };
  "cairn://drag-leave": null;
  "cairn://window-created": { label: string };
  "cairn://webview-created": { label: string };
}

/** What a listener receives: the event's name, its payload and the listener's own id. */
export interface Event<T> {
  event: string;
  payload: T;
  id: number;
}

export type EventCallback<T> = (event: Event<T>) => void;

/** Stops a listener. Calling it again does nothing. */
export type UnlistenFn = () => Promise<void>;

export interface ListenOptions {
  /** Whose events to hear; every event of the name by default. */
  target?: EventTargetLike;
}

type PayloadOf<E extends string, T> = E extends keyof ShellEventPayloads ? ShellEventPayloads[E] : T;

export function toTarget(target: EventTargetLike | undefined): EventTarget {
  if (target === undefined) return { kind: "Any" };
  return typeof target === "string" ? { kind: "AnyLabel", label: target } : target;
}

/**
 * Calls `handler` for each event named `event` that reaches `options.target`. The returned
 * function removes the listener from the shell and from the page.
 */
export async function listen<T = unknown, E extends string = string>(
  event: E,
  handler: EventCallback<PayloadOf<E, T>>,
  options?: ListenOptions,
): Promise<UnlistenFn> {
  const callbacks = bridge();
  const handlerId = callbacks.transformCallback(handler as (data: never) => void);
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", {
      event,
      target: toTarget(options?.target),
      handler: handlerId,
    });
  } catch (error) {
    callbacks.unregisterCallback(handlerId);
    throw error;
  }
  let listening = true;
  return async () => {
    if (!listening) return;
    listening = false;
    unregisterListener(event, eventId);
    await invoke("plugin:event|unlisten", { event, eventId });
  };
}

/** Like `listen`, for the first matching event only. */
export async function once<T = unknown, E extends string = string>(
  event: E,
  handler: EventCallback<PayloadOf<E, T>>,
  options?: ListenOptions,
): Promise<UnlistenFn> {
  let fired = false;
  let unlisten: UnlistenFn | undefined;
  unlisten = await listen<T, E>(
    event,
    (received) => {
      if (fired) return;
      fired = true;
      // An event may arrive before listen has answered; then the listener goes once it has.
      void unlisten?.();
      handler(received);
    },
    options,
  );
  if (fired) await unlisten();
  return unlisten;
}

/** Sends an event to every listener of its name, in every webview (this page's included). */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit", { event, payload: payload ?? null });
}

/** Sends an event to the listeners that `target` reaches. */
export async function emitTo(target: EventTargetLike, event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit_to", { target: toTarget(target), event, payload: payload ?? null });
}
