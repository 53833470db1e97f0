// @vitest-environment jsdom
import { Profiler } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import { AudioVisualizer, BAR_COUNT, barColor, easeHeights, equalizerTargets, type FrameClock } from './AudioVisualizer';
import { barLayout, COLOUR_FADE_MS, GLOW_MARGIN } from './barCanvas';
import { installPaintedCanvas, shapesOf } from '../test/paintedCanvas';

/** Display frames run when the test says so. */
class ManualClock implements FrameClock {
  private queue = new Map<number, (t: number) => void>();
  private next = 1;
  time = 1000;
  constructor(public random: () => number = () => 0.5) {}
  request = (fn: (t: number) => void) => {
    this.queue.set(this.next, fn);
    return this.next++;
  };
  cancel = (h: number) => void this.queue.delete(h);
  now = () => this.time;
  frames(n: number) {
    for (let i = 0; i < n; i++) {
      const due = [...this.queue.values()];
      this.queue.clear();
      this.time += 16;
      act(() => due.forEach((fn) => fn(this.time)));
    }
  }
  get pending() {
    return this.queue.size;
  }
}

// The bar area as the style sheet lays it out in the overlay; jsdom has no layout.
const AREA = { width: 230, height: 16 };
const canvasOf = (c: HTMLElement) => c.querySelector<HTMLCanvasElement>('canvas.equalizer-canvas')!;

/** What the canvas shows: each bar's height in pixels and its colour ("" where it has no pixels). */
function drawn(c: HTMLElement): Array<[number, string]> {
  const left = barLayout(BAR_COUNT, AREA.width).left.map((l) => Math.round(l + GLOW_MARGIN));
  const bars = Array.from({ length: BAR_COUNT }, (): [number, string] => [0, '']);
  for (const s of shapesOf(canvasOf(c))) bars[left.indexOf(s.x)] = [s.height, `rgb(${s.rgb.map(Math.round).join(', ')})`];
  return bars;
}
const pixels = (c: HTMLElement) => drawn(c).map(([px]) => px);
const pixelsOf = (hs: readonly number[]) => hs.map((h) => Math.round(h * AREA.height));
const rgb = (hex: string) => `rgb(${[1, 3, 5].map((k) => parseInt(hex.slice(k, k + 2), 16)).join(', ')})`;

/** Runs frames one by one until none is pending; gives how many ran. */
function untilIdle(clock: ManualClock, limit = 100): number {
  let n = 0;
  while (clock.pending > 0 && n < limit) {
    clock.frames(1);
    n++;
  }
  return n;
}

// The page's visibility as WebKit reports it when the window is hidden or shown.
let visibility: DocumentVisibilityState = 'visible';
beforeAll(() => {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
});
function setVisibility(v: DocumentVisibilityState) {
  visibility = v;
  act(() => void document.dispatchEvent(new Event('visibilitychange')));
}

let undoCanvas: () => void;
let rect: typeof HTMLElement.prototype.getBoundingClientRect;
beforeEach(() => {
  undoCanvas = installPaintedCanvas();
  rect = HTMLElement.prototype.getBoundingClientRect;
  HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
    return this.className === 'equalizer-bars' ? ({ ...rect.call(this), ...AREA } as DOMRect) : rect.call(this);
  };
});

afterEach(() => {
  cleanup();
  visibility = 'visible';
  undoCanvas();
  HTMLElement.prototype.getBoundingClientRect = rect;
});

describe('level displays', () => {
  it('draws nothing while not listening, whatever the style', () => {
    for (const style of ['equalizer', 'waveform', 'simple']) {
      const { container } = render(<AudioVisualizer audioLevel={-10} isListening={false} style={style} />);
      expect(container.innerHTML).toBe('');
    }
  });

  it.each([
    [undefined, 'equalizer-container'],
    ['bogus', 'equalizer-container'],
    ['waveform', 'waveform-container'],
    ['simple', 'simple-bar-container'],
  ])('style %s draws %s', (style, cls) => {
    const { container } = render(<AudioVisualizer audioLevel={-60} isListening style={style} clock={new ManualClock()} />);
    expect(container.firstElementChild!.className).toBe(cls);
    expect(container.querySelector('.equalizer-text')!.textContent).toBe('-60.0 dB');
  });

  it('silence settles the bars at small random heights', () => {
    for (const r of [0, 0.3, 0.99]) {
      for (const t of equalizerTargets(-60, () => r)) {
        expect(t).toBeGreaterThanOrEqual(0.02);
        expect(t).toBeLessThanOrEqual(0.0825 + 1e-12);
      }
    }
  });

  it('-12 dB drives the middle bars full and the ends to 0.6', () => {
    const t = equalizerTargets(-12, () => 0.5);
    expect(t[0]).toBeCloseTo(0.6);
    expect(t[17]).toBeCloseTo(0.6);
    expect(t[8]).toBe(1);
  });

  it('each frame moves the bars a quarter of the way, from zero, and a new level restarts the loop', () => {
    const clock = new ManualClock();
    const { container, rerender } = render(<AudioVisualizer audioLevel={-12} isListening clock={clock} />);
    expect(pixels(container)).toEqual(new Array(18).fill(0));
    const targets = equalizerTargets(-12, () => 0.5);
    clock.frames(1);
    const first = new Array(18).fill(0);
    easeHeights(first, targets);
    expect(pixels(container)).toEqual(pixelsOf(first));
    expect(pixels(container)[8]).toBe(4);
    clock.frames(30);
    expect(drawn(container)[8]).toEqual([16, 'rgb(239, 68, 68)']);

    rerender(<AudioVisualizer audioLevel={-60} isListening clock={clock} />);
    expect(clock.pending).toBe(1);
    clock.frames(40);
    expect(Math.max(...pixels(container))).toBeLessThanOrEqual(Math.round(0.0825 * 16));
    expect(drawn(container).filter(([px]) => px > 0).every(([, colour]) => colour === 'rgb(34, 197, 94)')).toBe(true);
  });

  it('a bar that changes colour fades to it over 0.1 s', () => {
    const clock = new ManualClock();
    const { container } = render(<AudioVisualizer audioLevel={-12} isListening clock={clock} />);
    // Bar 8 heads for full height: 0.25, 0.44, 0.58, 0.68, 0.76, ...
    const seen: string[] = [];
    for (let frame = 0; frame < 14; frame++) {
      clock.frames(1);
      seen.push(drawn(container)[8][1]);
    }
    const red = 'rgb(239, 68, 68)';
    expect(seen.slice(0, 2)).toEqual([rgb('#22c55e'), rgb('#22c55e')]);
    // It passes 0.75 on the fifth frame; red shows in full about 0.1 s later
    // (the last few hundredths of the ease round to red), not before.
    expect(seen.slice(4, 9)).not.toContain(red);
    expect(seen.slice(11)).toEqual([red, red, red]);
    // On the way every frame shows a colour of its own.
    expect(new Set(seen.slice(1, 11)).size).toBe(10);
  });

  it('draws the same bars for a fixed level sequence as the loop that never stopped', () => {
    // Pinned from the equalizer as it was when it drew every display frame for
    // good. Each step: the level, frames run, then { bar: height }; a long
    // step also pins the colour a bar has settled on.
    const G = 'rgb(34, 197, 94)', Y = 'rgb(234, 179, 8)';
    const steps: Array<[number, number, Record<number, number>, Record<number, string>]> = [
      [-20, 1, { 0: 0.115, 9: 0.25, 17: 0.145 }, {}],
      [-20, 2, { 0: 0.26593750000000004, 5: 0.5060844236591695, 12: 0.4851498972750865, 17: 0.3353125 }, {}],
      [-45, 2, { 0: 0.22833984375000004, 1: 0.324611334883218, 9: 0.4958225832612457 }, {}],
      [-45, 60, { 1: 0.25378892959427734, 2: 0.2039792418253371, 7: 0.4190467147070923, 17: 0.2250000019788964 }, { 1: Y, 2: G, 7: Y, 17: G }],
    ];
    const draws = [0.1, 0.9, 0.4, 0.7, 0.2, 0.95, 0.5, 0.3];
    let n = 0;
    const clock = new ManualClock(() => draws[n++ % draws.length]);
    const { container, rerender } = render(<AudioVisualizer audioLevel={-20} isListening clock={clock} />);
    for (const [level, frames, expected, colours] of steps) {
      rerender(<AudioVisualizer audioLevel={level} isListening clock={clock} />);
      clock.frames(frames);
      for (const [i, height] of Object.entries(expected)) expect(pixels(container)[+i]).toBe(Math.round(height * 16));
      for (const [i, colour] of Object.entries(colours)) expect(drawn(container)[+i][1]).toBe(colour);
    }
  });

  it('the wave pulses when the level jumps past 0.8', () => {
    const clock = new ManualClock();
    const { container, rerender } = render(<AudioVisualizer audioLevel={-40} isListening style="waveform" clock={clock} />);
    const path = () => container.querySelector('path')!;
    clock.frames(2);
    expect(path().getAttribute('stroke')).toBe('#eab308');
    expect(path().getAttribute('d')).toMatch(/^M 0 [-\d.]+( L [\d.]+ [-\d.]+){40}$/);

    rerender(<AudioVisualizer audioLevel={-6} isListening style="waveform" clock={clock} />);
    clock.frames(2);
    expect(path().getAttribute('stroke')).toBe('#ff6b6b');
    expect(Number(path().getAttribute('stroke-width'))).toBeCloseTo(2 + 2 * 0.95);
    expect(path().style.filter).toContain('drop-shadow(0 0 7.6px currentColor)');
    clock.frames(40);
    expect(path().getAttribute('stroke')).toBe('#ef4444');
    expect(path().style.filter).toBe('none');
  });

  it('the simple bar passes its track at loud levels', () => {
    const { container } = render(<AudioVisualizer audioLevel={-12} isListening style="simple" />);
    const fill = container.querySelector<HTMLElement>('.simple-bar-fill')!;
    expect(parseFloat(fill.style.width)).toBeCloseTo(104);
    expect(fill.style.backgroundColor).toBe('rgb(239, 68, 68)');
  });
});

describe('frame loop', () => {
  it('stops asking for frames once the bars settle on their targets; a new level starts it again', () => {
    const clock = new ManualClock();
    const { container, rerender } = render(<AudioVisualizer audioLevel={0} isListening clock={clock} />);
    // From zero to full height, the longest way a bar can go, and a colour
    // fade begun on its last frames.
    expect(untilIdle(clock)).toBeLessThanOrEqual(17 + Math.ceil(COLOUR_FADE_MS / 16));
    const standOnTargets = (db: number) => expect(pixels(container)).toEqual(pixelsOf(equalizerTargets(db, () => 0.5)));
    standOnTargets(0);
    clock.frames(5);
    expect(clock.pending).toBe(0);

    // The overlay renders again for every word; the same level is no change.
    rerender(<AudioVisualizer audioLevel={0} isListening clock={clock} />);
    expect(clock.pending).toBe(0);

    rerender(<AudioVisualizer audioLevel={-40} isListening clock={clock} />);
    expect(clock.pending).toBe(1);
    clock.frames(1);
    expect(pixels(container)[8]).toBe(Math.round((1 - (1 - equalizerTargets(-40, () => 0.5)[8]) / 4) * 16));
    expect(untilIdle(clock)).toBeLessThanOrEqual(16 + Math.ceil(COLOUR_FADE_MS / 16));
    standOnTargets(-40);
  });

  it('a frame repaints the canvas only when a pixel or colour changes, and the loop stops on the final picture', () => {
    const clock = new ManualClock();
    const { container } = render(<AudioVisualizer audioLevel={-12} isListening clock={clock} />);
    const targets = equalizerTargets(-12, () => 0.5);
    const truth = new Array<number>(targets.length).fill(0);
    let frames = 0;
    let picture = JSON.stringify(drawn(container));
    while (clock.pending > 0) {
      const canvas = shapesOf(canvasOf(container));
      easeHeights(truth, targets);
      clock.frames(1);
      frames++;
      const now = JSON.stringify(drawn(container));
      expect(shapesOf(canvasOf(container)) !== canvas).toBe(now !== picture);
      picture = now;
      // What is shown is the exact easing's whole pixels.
      expect(pixels(container)).toEqual(pixelsOf(truth));
    }
    // The last frame shows the final picture, colours settled; the easing
    // that would have gone on changes no pixel after it.
    expect(drawn(container)).toEqual(targets.map((t) => [Math.round(t * 16), rgb(barColor(t))]));
    expect(frames).toBeLessThan(17 + Math.ceil(COLOUR_FADE_MS / 16));
    for (let more = 0; more < 20; more++) {
      easeHeights(truth, targets);
      expect(pixelsOf(truth)).toEqual(pixelsOf(targets));
    }
  });

  it('a frame draws the bars without rendering the component again', () => {
    const clock = new ManualClock();
    let renders = 0;
    const { container } = render(
      <Profiler id="level" onRender={() => renders++}>
        <AudioVisualizer audioLevel={-12} isListening clock={clock} />
      </Profiler>,
    );
    const before = renders;
    clock.frames(10);
    expect(pixels(container)[8]).toBeGreaterThanOrEqual(15);
    expect(renders).toBe(before);
  });

  it.each([
    ['equalizer', (c: HTMLElement) => JSON.stringify(drawn(c))],
    ['waveform', (c: HTMLElement) => c.querySelector('path')!.getAttribute('d')],
  ])('%s: a hidden page holds no frame; shown again it goes on', (style, picture) => {
    const clock = new ManualClock();
    setVisibility('hidden');
    const { container, rerender } = render(<AudioVisualizer audioLevel={-20} isListening style={style} clock={clock} />);
    expect(clock.pending).toBe(0);
    rerender(<AudioVisualizer audioLevel={-10} isListening style={style} clock={clock} />);
    expect(clock.pending).toBe(0);

    setVisibility('visible');
    expect(clock.pending).toBe(1);
    clock.frames(2);
    const shown = picture(container);
    setVisibility('hidden');
    expect(clock.pending).toBe(0);
    expect(picture(container)).toBe(shown);
    setVisibility('visible');
    clock.frames(1);
    expect(picture(container)).not.toBe(shown);

    // Not listening: the display is gone and showing the page again asks for nothing.
    rerender(<AudioVisualizer audioLevel={-10} isListening={false} style={style} clock={clock} />);
    expect(clock.pending).toBe(0);
    setVisibility('hidden');
    setVisibility('visible');
    expect(clock.pending).toBe(0);
  });
});
