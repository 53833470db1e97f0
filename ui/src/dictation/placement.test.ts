import { describe, expect, it } from 'vitest';
import type { Monitor } from '../bridge/window';
import { centerInWorkArea, monitorContainingPoint, placeOverlayWindow } from './placement';
import { FakeNative } from '../test/dictationNative';

const monitor = (name: string, x: number, y: number, w: number, h: number, scaleFactor: number, wa = { x, y, w, h }): Monitor => ({
  name,
  position: { x, y },
  size: { width: w, height: h },
  workArea: { position: { x: wa.x, y: wa.y }, size: { width: wa.w, height: wa.h } },
  scaleFactor,
});
const LEFT = monitor('left', 0, 0, 2560, 1440, 1);
const RIGHT_HIDPI = monitor('right', 2560, 0, 2560, 1440, 2);

describe('overlay arithmetic', () => {
  it.each([
    ['scale 2 on 3840x2160', monitor('m', 0, 0, 3840, 2160, 2), [1500, 904]],
    ['scale 1 with a top panel', monitor('m', 0, 0, 1920, 1080, 1, { x: 0, y: 32, w: 1920, h: 1048 }), [750, 468]],
    ['odd halves round up', monitor('m', 0, 0, 1921, 1081, 1), [751, 453]],
    ['a bad scale counts as 1', monitor('m', 100, 0, 1000, 800, Number.NaN), [390, 312]],
  ] as const)('%s', (_n, m, xy) => {
    const p = centerInWorkArea(m);
    expect([p.x, p.y]).toEqual(xy);
  });

  it.each([
    ['physical on the left', [100, 100], 'physical', 'left'],
    ['physical right edge is outside the left monitor', [2560, 10], 'physical', 'right'],
    // Both at scale 2: logically the left spans 0-1280 and the right 1280-2560.
    ['logical divides by the scale', [1300, 100], 'logical', 'right'],
    ['logical just left of the seam', [1279, 100], 'logical', 'left'],
    ['outside every monitor', [9000, 100], 'physical', null],
    ['bottom edge is outside', [10, 1440], 'physical', null],
  ] as const)('%s', (_n, point, space, name) => {
    const monitors = space === 'logical' ? [{ ...LEFT, scaleFactor: 2 }, RIGHT_HIDPI] : [LEFT, RIGHT_HIDPI];
    expect(monitorContainingPoint(monitors, point as [number, number], space)?.name ?? null).toBe(name);
  });
});

describe('placeOverlayWindow', () => {
  function run(native: FakeNative) {
    return placeOverlayWindow({
      bridge: native.bridge,
      window: native.window,
      monitors: native.monitors,
      diagnostic: (m) => native.diagnostics.push(m),
      logError: () => {},
    });
  }

  it.each([
    ['the cursor monitor', [3000, 10], 'none', 'right', { x: 3420, y: 544 }],
    ['the primary when no monitor holds the cursor', [9000, 10], 'cursor-monitor-not-found', 'left', { x: 1070, y: 632 }],
    ['the primary without a cursor', null, 'cursor-unavailable', 'left', { x: 1070, y: 632 }],
  ] as const)('uses %s', async (_n, cursor, fallback, name, position) => {
    const native = new FakeNative();
    native.monitorList = [LEFT, RIGHT_HIDPI];
    native.primary = LEFT;
    native.answers.get_cursor_position_cmd = () => cursor;
    await run(native);
    expect(native.names()).toEqual([
      'window.setSize',
      'get_cursor_position_cmd',
      'get_cursor_coordinate_space_cmd',
      'monitors.available',
      ...(fallback === 'none' ? [] : ['monitors.primary']),
      'window.setPosition',
    ]);
    expect(native.callsOf('window.setSize')[0].args).toEqual({ width: 420, height: 176 });
    expect(native.callsOf('window.setPosition')[0].args).toEqual(position);
    expect(native.diagnostics.at(-1)).toMatch(new RegExp(`monitor=${name} .*fallback=${fallback}$`));
  });

  it.each([
    ['no monitor at all', (n: FakeNative) => ((n.monitorList = []), (n.primary = null)), 'fallback=window-center'],
    ['a failing monitor list', (n: FakeNative) => n.reject('monitors.available', 'no display'), 'Overlay placement failed; using window center fallback'],
  ])('centres the window with %s', async (_n, setup, line) => {
    const native = new FakeNative();
    setup(native);
    await run(native);
    expect(native.names().at(-1)).toBe('window.center');
    expect(native.diagnostics.at(-1)).toContain(line);
  });
});
