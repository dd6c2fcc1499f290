// The native window that shows the page: facts, the title-bar actions and its events.

import { bridge, invoke, InvokeError } from "./core.js";
import {
  type Position,
  type Size,
  PhysicalPosition,
  PhysicalSize,
  physicalPosition,
  physicalSize,
} from "./dpi.js";
import {
  type Event,
  type EventCallback,
  type UnlistenFn,
  ShellEvent,
  type ShellEventPayloads,
  listen,
  once,
} from "./event.js";

export type Theme = "light" | "dark";

export interface Monitor {
  name: string | null;
  size: PhysicalSize;
  position: PhysicalPosition;
  /** The part of the monitor that panels and docks leave free. */
  workArea: { position: PhysicalPosition; size: PhysicalSize };
  scaleFactor: number;
}

interface MonitorRecord {
  name: string | null;
  size: { width: number; height: number };
  position: { x: number; y: number };
  workArea: { position: { x: number; y: number }; size: { width: number; height: number } };
  scaleFactor: number;
}

function monitor(record: MonitorRecord | null): Monitor | null {
  if (!record) return null;
  return {
    name: record.name,
    size: physicalSize(record.size),
    position: physicalPosition(record.position),
    workArea: {
      position: physicalPosition(record.workArea.position),
      size: physicalSize(record.workArea.size),
    },
    scaleFactor: record.scaleFactor,
  };
}

/** A close request handed to `onCloseRequested` handlers. */
export class CloseRequestedEvent {
  readonly id: number;
  #prevented = false;

  constructor(id: number) {
    this.id = id;
  }

  /** Keeps the window open. */
  preventDefault(): void {
    this.#prevented = true;
  }

  isPreventDefault(): boolean {
    return this.#prevented;
  }
}

export interface CloseRequestedOptions {
  /**
   * True (the default): the shell keeps the window open while the handler runs, and the library
   * closes it afterwards unless the handler called `preventDefault()`; closing needs the
   * `destroy` command, which the dashboard's own policy does not grant. False: only observe
   * close requests (of every window); the shell closes the window in any case.
   */
  hold?: boolean;
}

export type DragDropEvent =
  | { type: "enter"; paths: string[]; position: PhysicalPosition }
  | { type: "over"; position: PhysicalPosition }
  | { type: "drop"; paths: string[]; position: PhysicalPosition }
  | { type: "leave" };

/** A native window, addressed by its label (the shell's one window is `main`). */
export class Window {
  readonly label: string;

  constructor(label: string) {
    this.label = label;
  }

  async #call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:window|${command}`, { label: this.label, ...args });
  }

  // Queries.

  /** Physical pixels per logical pixel. */
  scaleFactor(): Promise<number> {
    return this.#call("scale_factor");
  }
  /** Top-left corner of the content area, in desktop coordinates. */
  async innerPosition(): Promise<PhysicalPosition> {
    return physicalPosition(await this.#call("inner_position"));
  }
  /** Top-left corner of the whole window, frame included. */
  async outerPosition(): Promise<PhysicalPosition> {
    return physicalPosition(await this.#call("outer_position"));
  }
  /** Size of the content area. */
  async innerSize(): Promise<PhysicalSize> {
    return physicalSize(await this.#call("inner_size"));
  }
  /** Size of the whole window, frame included. */
  async outerSize(): Promise<PhysicalSize> {
    return physicalSize(await this.#call("outer_size"));
  }
  isFullscreen(): Promise<boolean> {
    return this.#call("is_fullscreen");
  }
  isMinimized(): Promise<boolean> {
    return this.#call("is_minimized");
  }
  isMaximized(): Promise<boolean> {
    return this.#call("is_maximized");
  }
  isFocused(): Promise<boolean> {
    return this.#call("is_focused");
  }
  isDecorated(): Promise<boolean> {
    return this.#call("is_decorated");
  }
  isResizable(): Promise<boolean> {
    return this.#call("is_resizable");
  }
  isMaximizable(): Promise<boolean> {
    return this.#call("is_maximizable");
  }
  isMinimizable(): Promise<boolean> {
    return this.#call("is_minimizable");
  }
  isClosable(): Promise<boolean> {
    return this.#call("is_closable");
  }
  isVisible(): Promise<boolean> {
    return this.#call("is_visible");
  }
  isEnabled(): Promise<boolean> {
    return this.#call("is_enabled");
  }
  isAlwaysOnTop(): Promise<boolean> {
    return this.#call("is_always_on_top");
  }
  title(): Promise<string> {
    return this.#call("title");
  }
  theme(): Promise<Theme> {
    return this.#call("theme");
  }
  /** The monitor that holds the window, or null. */
  async currentMonitor(): Promise<Monitor | null> {
    return monitor(await this.#call("current_monitor"));
  }

  // The title-bar actions the dashboard may use.

  /** Starts moving the window with the mouse press in progress (as a title bar does). */
  async startDragging(): Promise<void> {
    await this.#call("start_dragging");
  }
  /** Maximises or restores a resizable window, as a double click on a title bar does. */
  async toggleMaximize(): Promise<void> {
    await this.#call("internal_toggle_maximize");
  }
  /** Brings the window to the front with keyboard focus. */
  async setFocus(): Promise<void> {
    await this.#call("set_focus");
  }

  // Changes that the dashboard's own policy does not grant; they serve pages under other
  // policies and fail with `not-allowed` in the dashboard.

  async setTitle(title: string): Promise<void> {
    await this.#call("set_title", { value: title });
  }
  async setSize(size: Size): Promise<void> {
    await this.#call("set_size", { value: size });
  }
  /** Null removes the limit. */
  async setMinSize(size: Size | null): Promise<void> {
    await this.#call("set_min_size", { value: size });
  }
  /** Null removes the limit. */
  async setMaxSize(size: Size | null): Promise<void> {
    await this.#call("set_max_size", { value: size });
  }
  async setPosition(position: Position): Promise<void> {
    await this.#call("set_position", { value: position });
  }
  async setResizable(resizable: boolean): Promise<void> {
    await this.#call("set_resizable", { value: resizable });
  }
  async setAlwaysOnTop(onTop: boolean): Promise<void> {
    await this.#call("set_always_on_top", { value: onTop });
  }
  async setFullscreen(fullscreen: boolean): Promise<void> {
    await this.#call("set_fullscreen", { value: fullscreen });
  }
  /** Null follows the system's appearance. */
  async setTheme(theme: Theme | null): Promise<void> {
    await this.#call("set_theme", { value: theme });
  }
  async center(): Promise<void> {
    await this.#call("center");
  }
  async minimize(): Promise<void> {
    await this.#call("minimize");
  }
  async unminimize(): Promise<void> {
    await this.#call("unminimize");
  }
  async maximize(): Promise<void> {
    await this.#call("maximize");
  }
  async unmaximize(): Promise<void> {
    await this.#call("unmaximize");
  }
  async show(): Promise<void> {
    await this.#call("show");
  }
  async hide(): Promise<void> {
    await this.#call("hide");
  }
  /** Asks to close the window; a held close request (see `onCloseRequested`) stops it. */
  async close(): Promise<void> {
    await this.#call("close");
  }
  /** Closes the window without asking. */
  async destroy(): Promise<void> {
    await this.#call("destroy");
  }

  // Events of this window.

  /** Listens to an event sent to this window. */
  listen<T = unknown, E extends string = string>(
    event: E,
    handler: EventCallback<E extends keyof ShellEventPayloads ? ShellEventPayloads[E] : T>,
  ): Promise<UnlistenFn> {
    return listen<T, E>(event, handler, { target: { kind: "Window", label: this.label } });
  }

  once<T = unknown, E extends string = string>(
    event: E,
    handler: EventCallback<E extends keyof ShellEventPayloads ? ShellEventPayloads[E] : T>,
  ): Promise<UnlistenFn> {
    return once<T, E>(event, handler, { target: { kind: "Window", label: this.label } });
  }

  /** The content area's new size after each resize. */
  onResized(handler: EventCallback<PhysicalSize>): Promise<UnlistenFn> {
    return this.listen(ShellEvent.Resized, (e) => handler({ ...e, payload: physicalSize(e.payload) }));
  }

  /** The window's new position after each move. */
  onMoved(handler: EventCallback<PhysicalPosition>): Promise<UnlistenFn> {
    return this.listen(ShellEvent.Moved, (e) => handler({ ...e, payload: physicalPosition(e.payload) }));
  }

  /** True when the window gains focus, false when it loses it. */
  async onFocusChanged(handler: EventCallback<boolean>): Promise<UnlistenFn> {
    const stopFocus = await this.listen(ShellEvent.Focused, (e) => handler({ ...e, payload: true }));
    try {
      const stopBlur = await this.listen(ShellEvent.Blurred, (e) => handler({ ...e, payload: false }));
      return async () => {
        await Promise.all([stopFocus(), stopBlur()]);
      };
    } catch (error) {
      await stopFocus();
      throw error;
    }
  }

  onScaleChanged(handler: EventCallback<{ scaleFactor: number; size: PhysicalSize }>): Promise<UnlistenFn> {
    return this.listen(ShellEvent.ScaleChanged, (e) =>
      handler({ ...e, payload: { scaleFactor: e.payload.scaleFactor, size: physicalSize(e.payload.size) } }),
    );
  }

  onThemeChanged(handler: EventCallback<Theme>): Promise<UnlistenFn> {
    return this.listen(ShellEvent.ThemeChanged, handler);
  }

  /**
   * Calls `handler` when the user asks to close the window (its close button, the window
   * manager). See `CloseRequestedOptions.hold` for who decides whether it closes.
   */
  async onCloseRequested(
    handler: (event: CloseRequestedEvent) => void | Promise<void>,
    options?: CloseRequestedOptions,
  ): Promise<UnlistenFn> {
    if (options?.hold === false) {
      return listen(ShellEvent.CloseRequested, (e) => void handler(new CloseRequestedEvent(e.id)));
    }
    return this.listen(ShellEvent.CloseRequested, async (e) => {
      const request = new CloseRequestedEvent(e.id);
      try {
        await handler(request);
      } catch (error) {
        // A handler that failed decided nothing: the window stays open.
        reportUnhandled(error);
        return;
      }
      if (request.isPreventDefault()) return;
      try {
        await this.destroy();
      } catch (error) {
        reportUnhandled(error);
      }
    });
  }

  /** Files dragged over and dropped on the window, with positions in physical pixels. */
  async onDragDropEvent(handler: EventCallback<DragDropEvent>): Promise<UnlistenFn> {
    type Drag = Event<ShellEventPayloads["cairn://drag-drop"]>;
    const stops = await Promise.all([
      this.listen(ShellEvent.DragEnter, (e: Drag) =>
        handler({ ...e, payload: { type: "enter", paths: e.payload.paths, position: physicalPosition(e.payload.position) } }),
      ),
      this.listen(ShellEvent.DragOver, (e) =>
        handler({ ...e, payload: { type: "over", position: physicalPosition(e.payload.position) } }),
      ),
      this.listen(ShellEvent.DragDrop, (e) =>
        handler({ ...e, payload: { type: "drop", paths: e.payload.paths, position: physicalPosition(e.payload.position) } }),
      ),
      this.listen(ShellEvent.DragLeave, (e) => handler({ ...e, payload: { type: "leave" } })),
    ]);
    return async () => {
      await Promise.all(stops.map((stop) => stop()));
    };
  }
}

function reportUnhandled(error: unknown): void {
  // Nothing awaits an event handler, so the page's console is the one place to say it.
  console.error(error instanceof InvokeError ? `${error.command}: ${error.message}` : error);
}

/** The window this page is shown in. */
export function getCurrentWindow(): Window {
  return new Window(bridge().metadata.currentWindow.label);
}

/** Every open window. */
export async function getAllWindows(): Promise<Window[]> {
  const labels = await invoke<string[]>("plugin:window|get_all_windows");
  return labels.map((label) => new Window(label));
}

export async function currentMonitor(): Promise<Monitor | null> {
  return monitor(await invoke("plugin:window|current_monitor"));
}

export async function primaryMonitor(): Promise<Monitor | null> {
  return monitor(await invoke("plugin:window|primary_monitor"));
}

export async function availableMonitors(): Promise<Monitor[]> {
  const records = await invoke<MonitorRecord[]>("plugin:window|available_monitors");
  return records.map((record) => monitor(record)!);
}

/** The monitor holding a point of the desktop (physical pixels), or null. */
export async function monitorFromPoint(x: number, y: number): Promise<Monitor | null> {
  return monitor(await invoke("plugin:window|monitor_from_point", { x, y }));
}

/** The mouse pointer's position on the desktop, in physical pixels (with fractions). */
export async function cursorPosition(): Promise<PhysicalPosition> {
  return physicalPosition(await invoke("plugin:window|cursor_position"));
}
