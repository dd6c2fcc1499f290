// The webviews inside the shell's windows (the shell's one webview is `main`, in window `main`).

import { bridge, invoke } from "./core.js";
import { type PhysicalPosition, type PhysicalSize, physicalPosition, physicalSize } from "./dpi.js";
import { type EventCallback, type ShellEventPayloads, type UnlistenFn, listen, once } from "./event.js";
import { Window } from "./window.js";

export class Webview {
  readonly label: string;
  /** The label of the window that holds the webview. */
  readonly windowLabel: string;

  constructor(label: string, windowLabel: string) {
    this.label = label;
    this.windowLabel = windowLabel;
  }

  get window(): Window {
    return new Window(this.windowLabel);
  }

  /** Top-left corner of the webview inside its window. */
  async position(): Promise<PhysicalPosition> {
    return physicalPosition(await invoke("plugin:webview|webview_position", { label: this.label }));
  }

  async size(): Promise<PhysicalSize> {
    return physicalSize(await invoke("plugin:webview|webview_size", { label: this.label }));
  }

  /** Listens to an event sent to this webview. */
  listen<T = unknown, E extends string = string>(
    event: E,
    handler: EventCallback<E extends keyof ShellEventPayloads ? ShellEventPayloads[E] : T>,
  ): Promise<UnlistenFn> {
    return listen<T, E>(event, handler, { target: { kind: "Webview", label: this.label } });
  }

  once<T = unknown, E extends string = string>(
    event: E,
    handler: EventCallback<E extends keyof ShellEventPayloads ? ShellEventPayloads[E] : T>,
  ): Promise<UnlistenFn> {
    return once<T, E>(event, handler, { target: { kind: "Webview", label: this.label } });
  }
}

/** The webview this page runs in. */
export function getCurrentWebview(): Webview {
  const { currentWebview, currentWindow } = bridge().metadata;
  return new Webview(currentWebview.label, currentWindow.label);
}

/** Every webview of every window. */
export async function getAllWebviews(): Promise<Webview[]> {
  const records = await invoke<Array<{ label: string; window_label: string }>>("plugin:webview|get_all_webviews");
  return records.map((record) => new Webview(record.label, record.window_label));
}
