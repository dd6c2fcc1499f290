// A small stand-in for what the shell gives a page: the bridge object with its callback
// registry and invoke, the event plugin's page half and listener registry, and a native side
// that answers commands from a table. Calls are encoded as the shell's invoke script encodes
// them, so tests see the arguments exactly as the native side would read them.

const REGISTRY = "__internal_unstable_listeners_object_id__";

function toIpcValue(_key, value) {
  if (value instanceof Map) return Object.fromEntries(value.entries());
  if (value instanceof Uint8Array) return Array.from(value);
  if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
  if (value !== null && typeof value === "object" && typeof value.__CAIRN_TO_IPC__ === "function") {
    return value.__CAIRN_TO_IPC__();
  }
  return value;
}

function encode(payload) {
  if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload) || Array.isArray(payload)) {
    return { bytes: Array.from(new Uint8Array(payload instanceof ArrayBuffer ? payload : Uint8Array.from(payload))) };
  }
  return JSON.parse(JSON.stringify(payload, toIpcValue));
}

/** Thrown by a command handler: the call rejects with `value`. */
export class Refusal {
  constructor(value) {
    this.value = value;
  }
}

export class FakeShell {
  constructor({ windowLabel = "main", webviewLabel = "main" } = {}) {
    this.calls = [];
    this.handlers = new Map();
    this.callbacks = new Map();
    this.nextEventId = 0;
    this.listeners = []; // native records: { event, eventId, target }
    const shell = this;
    const bridge = {
      plugins: { path: { sep: "/", delimiter: ":" } },
      metadata: { currentWindow: { label: windowLabel }, currentWebview: { label: webviewLabel } },
      callbacks: this.callbacks,
      transformCallback(callback, once) {
        const id = crypto.getRandomValues(new Uint32Array(1))[0];
        shell.callbacks.set(id, (data) => {
          if (once) shell.callbacks.delete(id);
          return callback && callback(data);
        });
        return id;
      },
      unregisterCallback(id) {
        shell.callbacks.delete(id);
      },
      runCallback(id, data) {
        const callback = shell.callbacks.get(id);
        if (callback) callback(data);
      },
      invoke(cmd, payload = {}, options) {
        return new Promise((resolve, reject) => {
          const call = { cmd, args: encode(payload), options };
          shell.calls.push(call);
          setImmediate(async () => {
            const handler = shell.handlers.get(cmd) ?? shell.builtin(cmd);
            if (!handler) return reject(`Command ${cmd.split("|")[1] ?? cmd} not found`);
            try {
              resolve(await handler(call.args, call));
            } catch (error) {
              reject(error instanceof Refusal ? error.value : String(error));
            }
          });
        });
      },
    };
    this.bridge = bridge;
    this.events = {
      unregisterListener(event, eventId) {
        const listeners = globalThis[REGISTRY]?.[event];
        if (listeners) bridge.unregisterCallback(listeners[eventId].handlerId);
      },
    };
  }

  install() {
    Object.assign(globalThis, { isCairn: true, __CAIRN__: this.bridge, __CAIRN_EVENTS__: this.events });
    globalThis[REGISTRY] = Object.create(null);
    return this;
  }

  uninstall() {
    for (const name of ["isCairn", "__CAIRN__", "__CAIRN_EVENTS__", REGISTRY]) delete globalThis[name];
  }

  /** Answers `cmd` with `fn(args, call)`: its value, or a rejection when it throws a Refusal. */
  handle(cmd, fn) {
    this.handlers.set(cmd, typeof fn === "function" ? fn : () => fn);
    return this;
  }

  callsOf(cmd) {
    return this.calls.filter((call) => call.cmd === cmd);
  }

  // The event plugin's native half: listen records the listener in the page's registry and in
  // its own table; unlisten removes the native record only, as the shell does.
  builtin(cmd) {
    if (cmd === "plugin:event|listen") {
      return ({ event, target, handler }) => {
        const eventId = this.nextEventId++;
        const registry = globalThis[REGISTRY];
        registry[event] ??= Object.create(null);
        registry[event][eventId] = { target, handlerId: handler };
        this.listeners.push({ event, eventId, target });
        return eventId;
      };
    }
    if (cmd === "plugin:event|unlisten") {
      return ({ event, eventId }) => {
        this.listeners = this.listeners.filter((l) => !(l.event === event && l.eventId === eventId));
        return null;
      };
    }
    return undefined;
  }

  /** Emits from the native side to the listeners of `event` that `accepts(target)`. */
  emit(event, payload = null, accepts = () => true) {
    const ids = this.listeners.filter((l) => l.event === event && accepts(l.target)).map((l) => l.eventId);
    const listeners = globalThis[REGISTRY]?.[event] ?? [];
    const envelope = { event, payload };
    for (const id of ids) {
      if (!listeners[id]) continue;
      envelope.id = id;
      this.bridge.runCallback(listeners[id].handlerId, envelope);
    }
    return ids;
  }

  /** The channel id inside an argument written as `__CHANNEL__:<id>`. */
  static channelId(value) {
    const match = /^__CHANNEL__:(\d+)$/.exec(value);
    if (!match) throw new Error(`not a channel argument: ${JSON.stringify(value)}`);
    return Number(match[1]);
  }

  send(channel, index, message) {
    this.bridge.runCallback(FakeShell.channelId(channel), { message, index });
  }

  end(channel, index) {
    this.bridge.runCallback(FakeShell.channelId(channel), { end: true, index });
  }
}

/** A fake shell installed for one test; `t.after` removes it. */
export function fakeShell(t, options) {
  const shell = new FakeShell(options).install();
  t.after(() => shell.uninstall());
  return shell;
}
