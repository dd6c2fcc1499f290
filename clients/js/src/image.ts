// RGBA images kept by the shell (window and menu icons).

import { Resource, invoke } from "./core.js";

export interface ImageSize {
  width: number;
  height: number;
}

/** Bytes as the shell returns them: an ArrayBuffer, or an array of numbers over post-message. */
export function toBytes(value: ArrayBuffer | ArrayBufferView | number[]): Uint8Array {
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  return Uint8Array.from(value);
}

export class Image extends Resource {
  /** Stores four bytes per pixel, row by row; the shell checks the length only where the image is used. */
  static async new(rgba: ArrayLike<number> | ArrayBuffer, width: number, height: number): Promise<Image> {
    const bytes = rgba instanceof ArrayBuffer ? new Uint8Array(rgba) : Uint8Array.from(rgba);
    return new Image(await invoke<number>("plugin:image|new", { rgba: bytes, width, height }));
  }

  /** An image from encoded bytes (PNG, ICO), where the shell is built with those formats. */
  static async fromBytes(bytes: ArrayLike<number> | ArrayBuffer): Promise<Image> {
    const data = bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : Uint8Array.from(bytes);
    return new Image(await invoke<number>("plugin:image|from_bytes", { bytes: data }));
  }

  /** An image from a file, where the shell is built with its format. */
  static async fromPath(path: string): Promise<Image> {
    return new Image(await invoke<number>("plugin:image|from_path", { path }));
  }

  async rgba(): Promise<Uint8Array> {
    return toBytes(await invoke<ArrayBuffer | number[]>("plugin:image|rgba", { rid: this.rid }));
  }

  size(): Promise<ImageSize> {
    return invoke<ImageSize>("plugin:image|size", { rid: this.rid });
  }
}
