// The equalizer's bars, painted on one canvas.
//
// As 18 boxes with a blurred glow, every frame that moved a bar had WebKit
// repaint the whole bar area and blur each bar's glow again, the most costly
// part of a dictation in the web process. Here each bar is a small picture of
// the bar and its glow, made once per colour and whole-pixel height and then
// only copied, so a frame costs 18 copies. The look is the boxes' own: bars
// 4-8 px wide with 2 px between them, centred in the area inside its 8 px
// padding, 1 px corners, a glow blurred 3 px in the bar's colour, whole device
// pixels, and a colour change that eases over 0.1 s.

export const BAR_GAP = 2;
export const BAR_MIN_WIDTH = 4;
export const BAR_MAX_WIDTH = 8;
export const BAR_RADIUS = 1;
export const GLOW_BLUR = 3;
export const AREA_PADDING = 8;
/** How far (CSS px) the canvas reaches past the bar area on every side, room for the glow. */
export const GLOW_MARGIN = 6;
export const COLOUR_FADE_MS = 100;

/** Where each bar stands in an area this wide (CSS px): its left edge, and the common width. */
export function barLayout(count: number, areaWidth: number): { left: number[]; width: number } {
  const content = areaWidth - 2 * AREA_PADDING;
  const width = Math.min(BAR_MAX_WIDTH, Math.max(BAR_MIN_WIDTH, (content - (count - 1) * BAR_GAP) / count));
  const start = AREA_PADDING + (content - (count * width + (count - 1) * BAR_GAP)) / 2;
  return { left: Array.from({ length: count }, (_, i) => start + i * (width + BAR_GAP)), width };
}

type Rgb = [number, number, number];

function parseHex(colour: string): Rgb {
  const n = parseInt(colour.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

// CSS "ease-out", cubic-bezier(0, 0, 0.58, 1): the eased progress at time fraction x.
export function easeOut(x: number): number {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  const bezier = (t: number, p1: number, p2: number) => 3 * (1 - t) * (1 - t) * t * p1 + 3 * (1 - t) * t * t * p2 + t * t * t;
  let lo = 0;
  let hi = 1;
  for (let k = 0; k < 30; k++) {
    const mid = (lo + hi) / 2;
    if (bezier(mid, 0, 0.58) < x) lo = mid;
    else hi = mid;
  }
  return bezier((lo + hi) / 2, 0, 1);
}

/** A bar's colour in a frame: `mix` of the way from `from` to `to` ("#rrggbb" or "rgb(r, g, b)"). */
export interface BarColour {
  from: string;
  to: string;
  mix: number;
}

const rgbText = ([r, g, b]: Rgb) => `rgb(${r}, ${g}, ${b})`;

function parseColour(colour: string): Rgb {
  if (colour.startsWith('#')) return parseHex(colour);
  return (colour.match(/\d+/g) ?? []).slice(0, 3).map(Number) as Rgb;
}

/** The colour `mix` of the way from one colour to another, as CSS mixes opaque colours, as "rgb(r, g, b)". */
export function mixColour(c: BarColour): string {
  if (c.mix >= 1) return rgbText(parseColour(c.to));
  const from = parseColour(c.from);
  const to = parseColour(c.to);
  return rgbText(from.map((v, k) => Math.round(v + (to[k] - v) * c.mix)) as Rgb);
}

/**
 * Each bar's colour as a CSS transition would show it: a new colour eases in
 * from whatever was shown at that moment, over COLOUR_FADE_MS.
 */
export class ColourFades {
  private readonly from: string[];
  private readonly to: string[];
  private readonly since: number[];

  constructor(count: number, colour: string) {
    this.from = new Array<string>(count).fill(colour);
    this.to = new Array<string>(count).fill(colour);
    this.since = new Array<number>(count).fill(-Infinity);
  }

  /** The bar's colour from `now` on is `colour` (a "#rrggbb" value). */
  set(i: number, colour: string, now: number): void {
    if (colour === this.to[i]) return;
    const shown = this.at(i, now);
    this.from[i] = shown.mix >= 1 ? shown.to : mixColour(shown);
    this.to[i] = colour;
    this.since[i] = now;
  }

  /** What the bar shows at `now`. */
  at(i: number, now: number): BarColour {
    const mix = this.fading(i, now) ? easeOut((now - this.since[i]) / COLOUR_FADE_MS) : 1;
    return { from: this.from[i], to: this.to[i], mix };
  }

  /** Whether any bar is still between two colours at `now`. */
  moving(now: number): boolean {
    return this.since.some((_, i) => this.fading(i, now));
  }

  private fading(i: number, now: number): boolean {
    return now - this.since[i] < COLOUR_FADE_MS;
  }
}

type Picture = HTMLCanvasElement;

/** Paints the bars, given each one's height (a fraction of the area) and colour. */
export class BarCanvas {
  private readonly left: number[];
  private readonly right: number[];
  private readonly bottom: number;
  private readonly pad: number;
  // What each bar shows: its height in device pixels and its colour.
  private readonly shown: string[];
  private readonly sprites = new Map<string, Picture>();
  private scratchContext: CanvasRenderingContext2D | null | undefined;
  private readonly maxWide: number;

  /** The canvas sized for a bar area of this size (CSS px); null where it cannot paint. */
  static attach(canvas: HTMLCanvasElement, count: number, width: number, height: number, ratio: number): BarCanvas | null {
    if (width <= 0 || height <= 0) return null;
    const context = canvas.getContext('2d');
    return context ? new BarCanvas(canvas, context, count, width, height, ratio) : null;
  }

  private constructor(
    canvas: HTMLCanvasElement,
    private readonly context: CanvasRenderingContext2D,
    count: number,
    width: number,
    height: number,
    private readonly ratio: number,
  ) {
    canvas.width = Math.round((width + 2 * GLOW_MARGIN) * ratio);
    canvas.height = Math.round((height + 2 * GLOW_MARGIN) * ratio);
    const layout = barLayout(count, width);
    const device = (css: number) => Math.round((css + GLOW_MARGIN) * ratio);
    this.left = layout.left.map(device);
    this.right = layout.left.map((x) => device(x + layout.width));
    this.bottom = device(height);
    this.pixelsTall = this.bottom - device(0);
    // The blur fades out within three of its standard deviations (half the blur).
    this.pad = Math.ceil(GLOW_BLUR * ratio * 1.5) + 1;
    this.maxWide = Math.max(...this.left.map((l, i) => this.right[i] - l));
    this.shown = new Array<string>(count).fill('');
  }

  /** The bar area's height in device pixels. */
  readonly pixelsTall: number;

  /** Draws a frame; one whose bars show the same pixels and colours as the last draws nothing. */
  draw(heights: readonly number[], colours: readonly BarColour[]): boolean {
    const talls = heights.map((h) => Math.round(h * this.pixelsTall));
    const next = talls.map((tall, i) => `${tall} ${mixColour(colours[i])}`);
    if (next.every((s, i) => s === this.shown[i])) return false;
    const c = this.context;
    c.clearRect(0, 0, c.canvas.width, c.canvas.height);
    next.forEach((s, i) => {
      this.shown[i] = s;
      const tall = talls[i];
      if (tall <= 0) return;
      const wide = this.right[i] - this.left[i];
      const [w, h] = [wide + 2 * this.pad, tall + 2 * this.pad];
      const picture = this.picture(colours[i], wide, tall);
      if (picture) c.drawImage(picture, 0, 0, w, h, this.left[i] - this.pad, this.bottom - tall - this.pad, w, h);
    });
    return true;
  }

  // A bar between two colours lasts a frame. The bar and its glow are one
  // shape in one colour, so the picture of the mix is the two colours'
  // pictures added, each in its share: no blur to draw again.
  private picture(colour: BarColour, wide: number, tall: number): Picture | null {
    if (colour.mix >= 1) return this.sprite(colour.to, wide, tall);
    const c = this.scratch();
    if (!c) return null;
    c.clearRect(0, 0, c.canvas.width, c.canvas.height);
    if (!colour.from.startsWith('#')) {
      // A fade that began in the middle of another one: a colour of its own.
      this.paintBar(c, mixColour(colour), this.pad, wide, tall, 0, 0);
      return c.canvas;
    }
    c.save();
    c.globalCompositeOperation = 'lighter';
    c.globalAlpha = 1 - colour.mix;
    c.drawImage(this.sprite(colour.from, wide, tall), 0, 0);
    c.globalAlpha = colour.mix;
    c.drawImage(this.sprite(colour.to, wide, tall), 0, 0);
    c.restore();
    return c.canvas;
  }

  // One canvas the size of the tallest bar's picture, for the mixes.
  private scratch(): CanvasRenderingContext2D | null {
    if (this.scratchContext === undefined) {
      const canvas = document.createElement('canvas');
      canvas.width = this.maxWide + 2 * this.pad;
      canvas.height = this.pixelsTall + 2 * this.pad;
      this.scratchContext = canvas.getContext('2d');
    }
    return this.scratchContext;
  }

  private sprite(colour: string, wide: number, tall: number): Picture {
    const key = `${colour} ${wide} ${tall}`;
    let sprite = this.sprites.get(key);
    if (!sprite) {
      sprite = document.createElement('canvas');
      sprite.width = wide + 2 * this.pad;
      sprite.height = tall + 2 * this.pad;
      const c = sprite.getContext('2d');
      if (c) this.paintBar(c, colour, this.pad, wide, tall, 0, 0);
      this.sprites.set(key, sprite);
    }
    return sprite;
  }

  private paintBar(c: CanvasRenderingContext2D, colour: string, pad: number, wide: number, tall: number, x: number, y: number) {
    c.save();
    c.fillStyle = colour;
    c.shadowColor = colour;
    // A canvas shadow's blur is in device pixels whatever the transform.
    c.shadowBlur = GLOW_BLUR * this.ratio;
    c.beginPath();
    c.roundRect(x + pad, y + pad, wide, tall, Math.min(BAR_RADIUS * this.ratio, wide / 2, tall / 2));
    c.fill();
    c.restore();
  }
}
