// Sizes and positions. The shell answers in physical pixels; setters take either unit, tagged,
// and the shell multiplies logical values by the window's scale factor.

export class LogicalSize {
  readonly type = "Logical";
  constructor(
    readonly width: number,
    readonly height: number,
  ) {}

  toPhysical(scaleFactor: number): PhysicalSize {
    return new PhysicalSize(Math.round(this.width * scaleFactor), Math.round(this.height * scaleFactor));
  }

  __CAIRN_TO_IPC__(): { Logical: { width: number; height: number } } {
    return { Logical: { width: this.width, height: this.height } };
  }
}

export class PhysicalSize {
  readonly type = "Physical";
  constructor(
    readonly width: number,
    readonly height: number,
  ) {}

  toLogical(scaleFactor: number): LogicalSize {
    return new LogicalSize(this.width / scaleFactor, this.height / scaleFactor);
  }

  __CAIRN_TO_IPC__(): { Physical: { width: number; height: number } } {
    return { Physical: { width: this.width, height: this.height } };
  }
}

export class LogicalPosition {
  readonly type = "Logical";
  constructor(
    readonly x: number,
    readonly y: number,
  ) {}

  toPhysical(scaleFactor: number): PhysicalPosition {
    return new PhysicalPosition(Math.round(this.x * scaleFactor), Math.round(this.y * scaleFactor));
  }

  __CAIRN_TO_IPC__(): { Logical: { x: number; y: number } } {
    return { Logical: { x: this.x, y: this.y } };
  }
}

export class PhysicalPosition {
  readonly type = "Physical";
  constructor(
    readonly x: number,
    readonly y: number,
  ) {}

  toLogical(scaleFactor: number): LogicalPosition {
    return new LogicalPosition(this.x / scaleFactor, this.y / scaleFactor);
  }

  __CAIRN_TO_IPC__(): { Physical: { x: number; y: number } } {
    return { Physical: { x: this.x, y: this.y } };
  }
}

export type Size = LogicalSize | PhysicalSize;
export type Position = LogicalPosition | PhysicalPosition;

export function physicalSize(record: { width: number; height: number }): PhysicalSize {
  return new PhysicalSize(record.width, record.height);
}

export function physicalPosition(record: { x: number; y: number }): PhysicalPosition {
  return new PhysicalPosition(record.x, record.y);
}
