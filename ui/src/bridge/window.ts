// The page's window "main": size, position, visibility, focus and monitors.
import { invoke } from './ipc';

export class LogicalSize {
  readonly type = 'Logical';
  constructor(
    public width: number,
    public height: number,
  ) {}
  toJSON() {
    return { Logical: { width: this.width, height: this.height } };
  }
}
export class PhysicalSize {
  readonly type = 'Physical';
  constructor(
    public width: number,
    public height: number,
  ) {}
  toJSON() {
    return { Physical: { width: this.width, height: this.height } };
  }
}
export class LogicalPosition {
  readonly type = 'Logical';
  constructor(
    public x: number,
    public y: number,
  ) {}
  toJSON() {
    return { Logical: { x: this.x, y: this.y } };
  }
}
export class PhysicalPosition {
  readonly type = 'Physical';
  constructor(
    public x: number,
    public y: number,
  ) {}
  toJSON() {
    return { Physical: { x: this.x, y: this.y } };
  }
}

export interface Position {
  x: number;
  y: number;
}
export interface Size {
  width: number;
  height: number;
}
/** A monitor in physical pixels. */
export interface Monitor {
  name: string | null;
  size: Size;
  position: Position;
  workArea: { position: Position; size: Size };
  scaleFactor: number;
}

type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export class AppWindow {
  constructor(
    readonly label: string,
    private readonly invokeCommand: Invoke = invoke,
  ) {}
  private call<T = void>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.invokeCommand<T>(`plugin:window|${cmd}`, { label: this.label, ...args });
  }
  setSize(size: LogicalSize | PhysicalSize): Promise<void> {
    return this.call('set_size', { value: size });
  }
  setPosition(position: LogicalPosition | PhysicalPosition): Promise<void> {
    return this.call('set_position', { value: position });
  }
  center(): Promise<void> {
    return this.call('center');
  }
  show(): Promise<void> {
    return this.call('show');
  }
  hide(): Promise<void> {
    return this.call('hide');
  }
  setFocus(): Promise<void> {
    return this.call('set_focus');
  }
  setFocusable(focusable: boolean): Promise<void> {
    return this.call('set_focusable', { value: focusable });
  }
  outerPosition(): Promise<Position> {
    return this.call<Position>('outer_position');
  }
  outerSize(): Promise<Size> {
    return this.call<Size>('outer_size');
  }
}

const current = new AppWindow('main');
export function getCurrentWindow(): AppWindow {
  return current;
}

export function availableMonitors(): Promise<Monitor[]> {
  return invoke<Monitor[]>('plugin:window|available_monitors');
}
export function primaryMonitor(): Promise<Monitor | null> {
  return invoke<Monitor | null>('plugin:window|primary_monitor');
}
