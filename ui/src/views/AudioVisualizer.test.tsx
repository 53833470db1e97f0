// @vitest-environment jsdom
import { Profiler } from 'react';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import { AudioVisualizer, barColor, easeHeights, equalizerTargets, type FrameClock } from './AudioVisualizer';
import { installResizeObserver } from '../test/resizeObserver';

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

const heights = (c: HTMLElement) =>
  [...c.querySelectorAll<HTMLElement>('.equalizer-bar')].map((b) => parseFloat(b.style.height) / 100);
const pixels16 = (hs: readonly number[]) => hs.map((h) => [Math.round(h * 16), barColor(h)].join());

// The bar area's height as the page's layout gives it (jsdom has none: 0 unless a test lays it out).
const barArea = { height: 0 };
const layout = HTMLElement.prototype.getBoundingClientRect;
beforeAll(() => {
  HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
    return { ...layout.call(this), height: this.className === 'equalizer-bars' ? barArea.height : 0 };
  };
});
afterAll(() => {
  HTMLElement.prototype.getBoundingClientRect = layout;
});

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

afterEach(() => {
  cleanup();
  visibility = 'visible';
  barArea.height = 0;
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
    expect(heights(container)).toEqual(new Array(18).fill(0));
    const targets = equalizerTargets(-12, () => 0.5);
    clock.frames(1);
    const first = new Array(18).fill(0);
    easeHeights(first, targets);
    first.forEach((h, i) => expect(heights(container)[i]).toBeCloseTo(h, 12));
    expect(heights(container)[8]).toBeCloseTo(0.25);
    clock.frames(30);
    expect(heights(container)[8]).toBeGreaterThan(0.99);
    const bar = container.querySelectorAll<HTMLElement>('.equalizer-bar')[8];
    expect(bar.style.backgroundColor).toBe('rgb(239, 68, 68)');

    rerender(<AudioVisualizer audioLevel={-60} isListening clock={clock} />);
    expect(clock.pending).toBe(1);
    clock.frames(40);
    expect(Math.max(...heights(container))).toBeLessThanOrEqual(0.0825);
    expect(bar.style.backgroundColor).toBe('rgb(34, 197, 94)');
  });

  it('draws the same bars for a fixed level sequence as the loop that never stopped', () => {
    // Pinned from the equalizer as it was when it drew every display frame for
    // good. Each step: the level, frames run, then { bar: [height, colour] }.
    const G = 'rgb(34, 197, 94)', Y = 'rgb(234, 179, 8)', O = 'rgb(249, 115, 22)';
    const steps: Array<[number, number, Record<number, [number, string]>]> = [
      [-20, 1, { 0: [0.115, G], 9: [0.25, G], 17: [0.145, G] }],
      [-20, 2, { 0: [0.26593750000000004, Y], 5: [0.5060844236591695, O], 12: [0.4851498972750865, Y], 17: [0.3353125, Y] }],
      [-45, 2, { 0: [0.22833984375000004, G], 1: [0.324611334883218, Y], 9: [0.4958225832612457, Y] }],
      [-45, 60, { 1: [0.25378892959427734, Y], 2: [0.2039792418253371, G], 7: [0.4190467147070923, Y], 17: [0.2250000019788964, G] }],
    ];
    const draws = [0.1, 0.9, 0.4, 0.7, 0.2, 0.95, 0.5, 0.3];
    let n = 0;
    const clock = new ManualClock(() => draws[n++ % draws.length]);
    const { container, rerender } = render(<AudioVisualizer audioLevel={-20} isListening clock={clock} />);
    const bars = container.querySelectorAll<HTMLElement>('.equalizer-bar');
    for (const [level, frames, expected] of steps) {
      rerender(<AudioVisualizer audioLevel={level} isListening clock={clock} />);
      clock.frames(frames);
      for (const [i, [height, colour]] of Object.entries(expected)) {
        expect(parseFloat(bars[+i].style.height) / 100).toBeCloseTo(height, 6);
        expect([bars[+i].style.backgroundColor, bars[+i].style.color]).toEqual([colour, colour]);
      }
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
    // From zero to full height, the longest way a bar can go.
    expect(untilIdle(clock)).toBeLessThanOrEqual(17);
    const standOnTargets = (db: number) =>
      equalizerTargets(db, () => 0.5).forEach((t, i) => expect(heights(container)[i]).toBeCloseTo(t, 12));
    standOnTargets(0);
    clock.frames(5);
    expect(clock.pending).toBe(0);

    // The overlay renders again for every word; the same level is no change.
    rerender(<AudioVisualizer audioLevel={0} isListening clock={clock} />);
    expect(clock.pending).toBe(0);

    rerender(<AudioVisualizer audioLevel={-40} isListening clock={clock} />);
    expect(clock.pending).toBe(1);
    clock.frames(1);
    expect(heights(container)[8]).toBeCloseTo(1 - (1 - equalizerTargets(-40, () => 0.5)[8]) / 4, 12);
    expect(untilIdle(clock)).toBeLessThanOrEqual(16);
    standOnTargets(-40);
  });

  /** Runs frames until the loop rests, checking that each touches exactly the bars whose whole pixels or colour change. */
  function expectWritesFollowPixels(container: HTMLElement, clock: ManualClock, truth: number[], targets: readonly number[]) {
    const writes = new MutationObserver(() => undefined);
    writes.observe(container, { attributes: true, subtree: true, attributeFilter: ['style'] });
    const bars = [...container.querySelectorAll('.equalizer-bar')];
    let frames = 0;
    while (clock.pending > 0) {
      const before = pixels16(truth);
      easeHeights(truth, targets);
      clock.frames(1);
      frames++;
      const touched = new Set(writes.takeRecords().map((r) => bars.indexOf(r.target as Element)));
      pixels16(truth).forEach((p, i) => expect(touched.has(i)).toBe(p !== before[i]));
      // What is written shows the same whole pixels as the exact easing.
      expect(pixels16(heights(container))).toEqual(pixels16(truth));
    }
    writes.disconnect();
    return frames;
  }

  it('on bars 16 px tall a frame touches a bar only when its pixels or colour change, and stops on the final picture', () => {
    barArea.height = 16;
    const clock = new ManualClock();
    const { container } = render(<AudioVisualizer audioLevel={-12} isListening clock={clock} />);
    const targets = equalizerTargets(-12, () => 0.5);
    const truth = new Array<number>(targets.length).fill(0);
    const frames = expectWritesFollowPixels(container, clock, truth, targets);
    // The loop ends with the first frame that shows the final picture, and
    // the easing that would have gone on changes no pixel after it.
    expect(pixels16(truth)).toEqual(pixels16(targets));
    expect(frames).toBeLessThan(17);
    for (let more = 0; more < 20; more++) {
      easeHeights(truth, targets);
      expect(pixels16(truth)).toEqual(pixels16(targets));
    }
  });

  it('a bar area laid out after the bars mount: every frame is written until then, whole pixels after', () => {
    const observers = installResizeObserver();
    try {
      const clock = new ManualClock();
      const { container } = render(<AudioVisualizer audioLevel={-12} isListening clock={clock} />);
      const targets = equalizerTargets(-12, () => 0.5);
      const truth = new Array<number>(targets.length).fill(0);
      for (let i = 0; i < 3; i++) {
        easeHeights(truth, targets);
        clock.frames(1);
        heights(container).forEach((h, bar) => expect(h).toBeCloseTo(truth[bar], 12));
      }
      barArea.height = 16;
      act(() => observers.resize());
      // The next frame writes every bar for the new pixels, the rest only what changes.
      const all = new MutationObserver(() => undefined);
      all.observe(container, { attributes: true, subtree: true, attributeFilter: ['style'] });
      easeHeights(truth, targets);
      clock.frames(1);
      expect(new Set(all.takeRecords().map((r) => r.target)).size).toBe(18);
      all.disconnect();
      expectWritesFollowPixels(container, clock, truth, targets);
      expect(pixels16(heights(container))).toEqual(pixels16(targets));
    } finally {
      observers.uninstall();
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
    expect(heights(container)[8]).toBeGreaterThan(0.9);
    expect(renders).toBe(before);
  });

  it.each([
    ['equalizer', (c: HTMLElement) => heights(c).join()],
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
