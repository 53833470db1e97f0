// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { BarCanvas, barLayout, COLOUR_FADE_MS, ColourFades, easeOut, GLOW_MARGIN, mixColour, type BarColour } from './barCanvas';
import { fills, installPaintedCanvas, shapesOf } from '../test/paintedCanvas';

const solid = (to: string): BarColour => ({ from: to, to, mix: 1 });
const RED = '#ef4444';
const GREEN = '#22c55e';

let undo: () => void;
beforeEach(() => {
  undo = installPaintedCanvas();
});
afterEach(() => undo());

describe('bar layout', () => {
  it.each([
    // area width, bar width, first bar's left edge
    [230, 8, 26], // the overlay: bars at their widest, centred
    [200, 8, 11],
    [150, (134 - 34) / 18, 8], // bars share the room
    [100, 4, -3], // too narrow: bars at their narrowest, spilling out evenly on both sides
  ])('an area %d px wide holds bars %d px wide from %d px', (area, width, left) => {
    const layout = barLayout(18, area);
    expect(layout.width).toBeCloseTo(width, 9);
    expect(layout.left[0]).toBeCloseTo(left, 9);
    expect(layout.left[17] + layout.width).toBeCloseTo(area - left, 9);
  });
});

describe('colour fades', () => {
  it('eases in as CSS ease-out does, and from whatever was shown when the colour changed again', () => {
    expect([0.25, 0.5, 0.75].map(easeOut)).toEqual([0.378138, 0.684643, 0.906535].map((v) => expect.closeTo(v, 5)));
    const fades = new ColourFades(1, GREEN);
    fades.set(0, RED, 1000);
    expect(fades.at(0, 1000)).toEqual({ from: GREEN, to: RED, mix: 0 });
    expect(fades.at(0, 1050).mix).toBeCloseTo(0.684643, 5);
    expect(fades.moving(1099)).toBe(true);
    expect(fades.at(0, 1000 + COLOUR_FADE_MS)).toMatchObject({ to: RED, mix: 1 });
    expect(fades.moving(1000 + COLOUR_FADE_MS)).toBe(false);

    // Halfway back to green, yellow: the new fade begins at the colour on screen.
    fades.set(0, GREEN, 2000);
    const halfway = mixColour(fades.at(0, 2050));
    fades.set(0, '#eab308', 2050);
    expect(fades.at(0, 2050)).toEqual({ from: halfway, to: '#eab308', mix: 0 });
    expect(mixColour({ from: GREEN, to: RED, mix: 0.5 })).toBe('rgb(137, 133, 81)');
  });
});

describe('bar canvas', () => {
  const area = { width: 230, height: 12 };

  function attach(ratio: number) {
    const canvas = document.createElement('canvas');
    const painter = BarCanvas.attach(canvas, 18, area.width, area.height, ratio)!;
    return { canvas, painter };
  }

  it.each([1, 2])('paints each bar on its device pixels with its glow, at %dx', (ratio) => {
    const { canvas, painter } = attach(ratio);
    expect([canvas.width, canvas.height]).toEqual([(230 + 2 * GLOW_MARGIN) * ratio, (12 + 2 * GLOW_MARGIN) * ratio]);
    expect(painter.pixelsTall).toBe(12 * ratio);
    const heights = Array.from({ length: 18 }, (_, i) => i / 17);
    expect(painter.draw(heights, heights.map(() => solid(RED)))).toBe(true);

    const bars = shapesOf(canvas);
    // The lowest bar has no pixels and is not drawn.
    expect(bars).toHaveLength(17);
    const layout = barLayout(18, 230);
    bars.forEach((bar, k) => {
      const i = k + 1;
      const tall = Math.round((i / 17) * 12 * ratio);
      expect(bar).toEqual({
        x: Math.round((layout.left[i] + GLOW_MARGIN) * ratio),
        y: (12 + GLOW_MARGIN) * ratio - tall,
        width: 8 * ratio,
        height: tall,
        rgb: [239, 68, 68],
        alpha: 1,
        blur: 3 * ratio,
      });
    });
  });

  it('draws nothing for a frame that changes no pixel or colour, and blurs each colour and height once', () => {
    const { canvas, painter } = attach(1);
    const quiet = new Array<number>(18).fill(0.5);
    expect(painter.draw(quiet, quiet.map(() => solid(GREEN)))).toBe(true);
    const drawn = shapesOf(canvas);
    // Under half a pixel of movement: the same picture.
    expect(painter.draw(quiet.map((h) => h + 0.04), quiet.map(() => solid(GREEN)))).toBe(false);
    expect(shapesOf(canvas)).toBe(drawn);
    expect(painter.draw(quiet.map((h, i) => (i === 3 ? 0.6 : h)), quiet.map(() => solid(GREEN)))).toBe(true);
    expect(shapesOf(canvas)[3].height).toBe(7);

    // 18 bars at one height and colour, then one bar a pixel taller: two blurred pictures in all.
    expect(fills).toHaveLength(2);
    for (let frame = 0; frame < 50; frame++) painter.draw(quiet.map((_, i) => (i % 2 ? 0.5 : 0.6)), quiet.map(() => solid(GREEN)));
    expect(fills).toHaveLength(2);
  });

  it('a bar between two colours shows their mix, from the two pictures already blurred', () => {
    const { canvas, painter } = attach(1);
    const heights = new Array<number>(18).fill(1);
    painter.draw(heights, heights.map(() => solid(GREEN)));
    painter.draw(heights, heights.map(() => solid(RED)));
    const blurred = fills.length;
    const fade = { from: GREEN, to: RED, mix: 0.25 };
    painter.draw(heights, heights.map((_, i) => (i === 0 ? fade : solid(RED))));
    expect(fills).toHaveLength(blurred);
    const first = shapesOf(canvas)[0];
    expect(first.alpha).toBeCloseTo(1, 12);
    expect(first.rgb.map(Math.round)).toEqual(mixColour(fade).match(/\d+/g)!.map(Number));

    // A fade that began in the middle of another is a colour of its own.
    painter.draw(heights, heights.map((_, i) => (i === 0 ? { from: 'rgb(100, 100, 100)', to: RED, mix: 0.5 } : solid(RED))));
    expect(fills.at(-1)!.rgb).toEqual([170, 84, 84]);
    expect(shapesOf(canvas)[0].rgb).toEqual([170, 84, 84]);
  });

  it('cannot paint an area with no size', () => {
    expect(BarCanvas.attach(document.createElement('canvas'), 18, 0, 12, 1)).toBeNull();
  });
});
