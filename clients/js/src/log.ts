// Records in the shell's log (standard output and the size-capped log file). The dashboard's own
// policy does not grant this; the calls then fail with `not-allowed`.

import { invoke } from "./core.js";

export const LogLevel = { Trace: 1, Debug: 2, Info: 3, Warn: 4, Error: 5 } as const;
export type LogLevel = (typeof LogLevel)[keyof typeof LogLevel];

export interface LogOptions {
  /** Appended to the record's target: `webview:<location>`. */
  location?: string;
  file?: string;
  line?: number;
  keyValues?: Record<string, string>;
}

export async function log(level: LogLevel, message: string, options: LogOptions = {}): Promise<void> {
  await invoke("plugin:log|log", { level, message, ...options });
}

export const trace = (message: string, options?: LogOptions) => log(LogLevel.Trace, message, options);
export const debug = (message: string, options?: LogOptions) => log(LogLevel.Debug, message, options);
export const info = (message: string, options?: LogOptions) => log(LogLevel.Info, message, options);
export const warn = (message: string, options?: LogOptions) => log(LogLevel.Warn, message, options);
export const error = (message: string, options?: LogOptions) => log(LogLevel.Error, message, options);
