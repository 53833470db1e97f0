// jsdom has no 2D canvas. This one keeps what was painted as filled shapes
// (position, size, colour, blur, opacity), enough to read back the level
// display's bars: shapes filled on a canvas, canvases copied onto others with
// an opacity, replaced ("copy"), added ("lighter") or laid over
// ("source-over"), and whole-canvas clears.

export interface Shape {
  x: number;
  y: number;
  width: number;
  height: number;
  rgb: [number, number, number];
  alpha: number;
  blur: number;
}

const painted = new WeakMap<HTMLCanvasElement, Shape[]>();

export function shapesOf(canvas: HTMLCanvasElement): Shape[] {
  return painted.get(canvas) ?? [];
}

/** Every shape filled by hand, on any canvas, since install. */
export const fills: Shape[] = [];

function rgbOf(colour: string): [number, number, number] {
  if (colour.startsWith('#')) {
    const n = parseInt(colour.slice(1), 16);
    return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
  }
  const [r, g, b] = (colour.match(/\d+/g) ?? []).map(Number);
  return [r, g, b];
}

class PaintedContext {
  fillStyle = '#000000';
  shadowColor = 'rgba(0, 0, 0, 0)';
  shadowBlur = 0;
  globalAlpha = 1;
  globalCompositeOperation = 'source-over';
  private path: Omit<Shape, 'rgb' | 'alpha' | 'blur'> | null = null;
  private saved: Array<Pick<PaintedContext, 'fillStyle' | 'shadowColor' | 'shadowBlur' | 'globalAlpha' | 'globalCompositeOperation'>> = [];

  constructor(readonly canvas: HTMLCanvasElement) {
    painted.set(canvas, []);
  }

  private get shapes(): Shape[] {
    return painted.get(this.canvas)!;
  }

  save() {
    const { fillStyle, shadowColor, shadowBlur, globalAlpha, globalCompositeOperation } = this;
    this.saved.push({ fillStyle, shadowColor, shadowBlur, globalAlpha, globalCompositeOperation });
  }
  restore() {
    Object.assign(this, this.saved.pop());
  }
  clearRect(x: number, y: number, w: number, h: number) {
    if (x <= 0 && y <= 0 && w >= this.canvas.width && h >= this.canvas.height) painted.set(this.canvas, []);
    else throw new Error('only whole-canvas clears are kept');
  }
  beginPath() {
    this.path = null;
  }
  roundRect(x: number, y: number, width: number, height: number) {
    this.path = { x, y, width, height };
  }
  fill() {
    if (!this.path) return;
    const shape = { ...this.path, rgb: rgbOf(this.fillStyle), alpha: this.globalAlpha, blur: this.shadowBlur };
    this.shapes.push(shape);
    fills.push(shape);
  }
  drawImage(source: HTMLCanvasElement, ...at: number[]) {
    const [sx, sy, dx, dy] = at.length >= 8 ? [at[0], at[1], at[4], at[5]] : [0, 0, at[0], at[1]];
    const moved = shapesOf(source).map((s) => ({ ...s, x: s.x - sx + dx, y: s.y - sy + dy, alpha: s.alpha * this.globalAlpha }));
    if (this.globalCompositeOperation === 'copy') painted.set(this.canvas, moved);
    else if (this.globalCompositeOperation === 'lighter') {
      for (const s of moved) {
        const under = this.shapes.find((u) => u.x === s.x && u.y === s.y && u.width === s.width && u.height === s.height);
        if (!under) this.shapes.push(s);
        else {
          const alpha = under.alpha + s.alpha;
          under.rgb = under.rgb.map((c, k) => (c * under.alpha + s.rgb[k] * s.alpha) / alpha) as Shape['rgb'];
          under.alpha = alpha;
        }
      }
    } else this.shapes.push(...moved);
  }
}

/** Gives every canvas of the document a painted context; answers the undo. */
export function installPaintedCanvas(): () => void {
  const original = HTMLCanvasElement.prototype.getContext;
  const contexts = new WeakMap<HTMLCanvasElement, PaintedContext>();
  HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement, kind: string) {
    if (kind !== '2d') return null;
    let c = contexts.get(this);
    if (!c) contexts.set(this, (c = new PaintedContext(this)));
    return c;
  } as typeof original;
  fills.length = 0;
  return () => {
    HTMLCanvasElement.prototype.getContext = original;
  };
}
