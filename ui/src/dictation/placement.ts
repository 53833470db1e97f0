// Puts the overlay in the middle of the work area of the monitor under the
// pointer, so it shows where the user is looking (and never under a panel).
import type { Bridge } from '../bridge';
import { LogicalSize, PhysicalPosition, type Monitor } from '../bridge/window';
import type { MonitorPort, WindowPort } from './ports';

export const OVERLAY_SIZE = { width: 420, height: 176 } as const;

export type PlacementFallback = 'none' | 'cursor-monitor-not-found' | 'cursor-unavailable';

export function effectiveScale(scaleFactor: unknown): number {
  return typeof scaleFactor === 'number' && Number.isFinite(scaleFactor) && scaleFactor > 0 ? scaleFactor : 1;
}

/**
 * The first monitor whose rectangle holds the point (left and top edges in,
 * right and bottom out). A "logical" pointer is compared with the monitor's
 * rectangle divided by its scale; any other space with it unchanged.
 */
export function monitorContainingPoint(
  monitors: readonly Monitor[],
  point: readonly [number, number],
  space: string,
): Monitor | null {
  const [x, y] = point;
  for (const m of monitors) {
    const d = space === 'logical' ? effectiveScale(m.scaleFactor) : 1;
    const left = m.position.x / d;
    const top = m.position.y / d;
    const right = left + m.size.width / d;
    const bottom = top + m.size.height / d;
    if (x >= left && x < right && y >= top && y < bottom) return m;
  }
  return null;
}

/** Physical position that centres the overlay on the monitor's work area. */
export function centerInWorkArea(monitor: Monitor): { x: number; y: number } {
  const scale = effectiveScale(monitor.scaleFactor);
  const wa = monitor.workArea;
  return {
    x: Math.round(wa.position.x + (wa.size.width - OVERLAY_SIZE.width * scale) / 2),
    y: Math.round(wa.position.y + (wa.size.height - OVERLAY_SIZE.height * scale) / 2),
  };
}

export interface PlacementDeps {
  bridge: Pick<Bridge, 'invoke'>;
  window: Pick<WindowPort, 'setSize' | 'setPosition' | 'center'>;
  monitors: MonitorPort;
  diagnostic: (message: string) => void;
  logError: (...args: unknown[]) => void;
}

function isPoint(v: unknown): v is [number, number] {
  return Array.isArray(v) && v.length === 2 && v.every((n) => typeof n === 'number' && Number.isFinite(n));
}

/** Never rejects: whatever fails, the window ends up centred. */
export async function placeOverlayWindow(deps: PlacementDeps): Promise<void> {
  try {
    await deps.window.setSize(new LogicalSize(OVERLAY_SIZE.width, OVERLAY_SIZE.height));
    const rawCursor = await deps.bridge.invoke<unknown>('get_cursor_position_cmd');
    const space = String(await deps.bridge.invoke<string>('get_cursor_coordinate_space_cmd'));
    const monitors = (await deps.monitors.availableMonitors()) ?? [];
    const cursor = isPoint(rawCursor) ? rawCursor : null;
    const underCursor = cursor ? monitorContainingPoint(monitors, cursor, space) : null;
    const target = underCursor ?? (await deps.monitors.primaryMonitor());
    const fallback: PlacementFallback = underCursor ? 'none' : cursor ? 'cursor-monitor-not-found' : 'cursor-unavailable';
    const cursorText = cursor ? `${cursor[0]},${cursor[1]}` : 'unavailable';
    if (target) {
      const { x, y } = centerInWorkArea(target);
      const wa = target.workArea;
      deps.diagnostic(
        `Overlay placement cursor=${cursorText} coordinateSpace=${space} monitor=${target.name ?? 'unknown'} ` +
          `scale=${effectiveScale(target.scaleFactor)} ` +
          `workArea=${wa.position.x},${wa.position.y},${wa.size.width},${wa.size.height} position=${x},${y} fallback=${fallback}`,
      );
      await deps.window.setPosition(new PhysicalPosition(x, y));
    } else {
      deps.diagnostic(`Overlay placement cursor=${cursorText} coordinateSpace=${space} fallback=window-center`);
      await deps.window.center();
    }
  } catch {
    deps.diagnostic('Overlay placement failed; using window center fallback');
    try {
      await deps.window.center();
    } catch (e) {
      deps.logError('[Frontend] Overlay centring failed:', e);
    }
  }
}
