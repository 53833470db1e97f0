import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SessionCheckRunner, SessionManager } from './sessionManager';
import type { AuthState, SessionValidation } from '../services/authService';
import { makeToken } from '../test/fakeNative';

const MIN = 60_000;

// The account service as the upkeep sees it, scripted per test.
function fakeAuth(minutesLeft: number | null) {
  const state: AuthState = {
    user: null,
    access_token: makeToken(minutesLeft === null ? { sub: 'x' } : { exp: Math.floor((Date.now() + minutesLeft * MIN) / 1000) }),
    refresh_token: 'r'.repeat(12),
    styles: [],
    selected_style_id: null,
  };
  return {
    state,
    getAuthState: vi.fn(async () => structuredClone(state)),
    refreshAccessToken: vi.fn(async () => true),
    refreshAccessTokenWithRetry: vi.fn(async () => true),
    validateSession: vi.fn(async (): Promise<SessionValidation> => ({ valid: true, needsLogin: false, refreshed: false })),
  };
}

let manager: SessionManager | null = null;
beforeEach(() => vi.useFakeTimers({ now: new Date('2030-01-01T00:00:00Z') }));
afterEach(() => {
  manager?.stop();
  manager = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function startManager(auth: ReturnType<typeof fakeAuth>, win = new EventTarget(), doc = Object.assign(new EventTarget(), { visibilityState: 'visible' })) {
  const onInvalid = vi.fn();
  const onRefreshed = vi.fn();
  manager = new SessionManager(onInvalid, onRefreshed, { auth, window: win, document: doc });
  manager.start();
  return { onInvalid, onRefreshed, win, doc };
}

describe('session upkeep', () => {
  it.each([
    ['4 minutes left: refreshes', 4, 1],
    ['20 minutes left: leaves it', 20, 0],
    ['no expiry: ends the check', null, 0],
  ])('first check, %s', async (_n, minutes, refreshes) => {
    const auth = fakeAuth(minutes);
    const { onRefreshed } = startManager(auth);
    await vi.advanceTimersByTimeAsync(999);
    expect(auth.getAuthState).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(auth.refreshAccessToken).toHaveBeenCalledTimes(refreshes);
    expect(onRefreshed).toHaveBeenCalledTimes(refreshes);
    expect(auth.refreshAccessTokenWithRetry).not.toHaveBeenCalled();
    expect(auth.validateSession).not.toHaveBeenCalled();
  });

  it('after a long gap (a wake) refreshes with retries and skips the idle validation', async () => {
    const auth = fakeAuth(60);
    auth.refreshAccessTokenWithRetry.mockResolvedValue(false); // so the user is still idle afterwards
    const { onInvalid } = startManager(auth);
    await vi.advanceTimersByTimeAsync(1000);
    // The machine sleeps for 40 minutes: the clock jumps, the timers did not run.
    vi.setSystemTime(Date.now() + 40 * MIN);
    await vi.advanceTimersByTimeAsync(5 * MIN);
    expect(auth.refreshAccessTokenWithRetry).toHaveBeenCalledWith(3);
    expect(auth.refreshAccessToken).not.toHaveBeenCalled();
    expect(auth.validateSession).not.toHaveBeenCalled();
    expect(onInvalid).not.toHaveBeenCalled(); // the token itself is still good
  });

  it('an expired token whose refresh fails reports the session invalid', async () => {
    const auth = fakeAuth(-1);
    auth.refreshAccessToken.mockResolvedValue(false);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { onInvalid } = startManager(auth);
    await vi.advanceTimersByTimeAsync(1000);
    expect(onInvalid).toHaveBeenCalledTimes(1);
    expect(console.error).toHaveBeenCalledWith('[SessionManager] Token expired and refresh failed');
  });

  it('focus after 31 idle minutes validates at once, queued behind a running check', async () => {
    const auth = fakeAuth(24 * 60);
    auth.validateSession.mockResolvedValue({ valid: false, needsLogin: true, refreshed: false });
    const { win, onInvalid } = startManager(auth);
    await vi.advanceTimersByTimeAsync(31 * MIN); // periodic checks, no activity, never idle at a check
    expect(auth.validateSession).not.toHaveBeenCalled();
    const checks = auth.getAuthState.mock.calls.length;

    let release!: () => void;
    auth.getAuthState.mockImplementationOnce(() => new Promise<AuthState>((r) => (release = () => r(structuredClone(auth.state)))));
    const running = manager!.checkAndRefreshSession();
    await vi.advanceTimersByTimeAsync(0);
    win.dispatchEvent(new Event('focus'));
    win.dispatchEvent(new Event('focus')); // no longer idle: asks for nothing more
    await vi.advanceTimersByTimeAsync(0);
    expect(auth.getAuthState).toHaveBeenCalledTimes(checks + 1);
    expect(auth.validateSession).not.toHaveBeenCalled();

    release();
    await running;
    await vi.advanceTimersByTimeAsync(0);
    expect(auth.getAuthState).toHaveBeenCalledTimes(checks + 2);
    expect(auth.validateSession).toHaveBeenCalledTimes(1);
    expect(onInvalid).toHaveBeenCalledTimes(1);
  });

  it('a window that becomes visible checks 500 ms later; stop removes everything', async () => {
    const auth = fakeAuth(60);
    const { doc } = startManager(auth);
    await vi.advanceTimersByTimeAsync(1000);
    doc.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(300);
    doc.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(499);
    expect(auth.getAuthState).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(auth.getAuthState).toHaveBeenCalledTimes(2);

    manager!.stop();
    doc.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(60 * MIN);
    expect(auth.getAuthState).toHaveBeenCalledTimes(2);
  });
});

describe('check runner', () => {
  it('drops plain requests while running and folds forced ones into one re-run', async () => {
    vi.useRealTimers();
    const runner = new SessionCheckRunner();
    const runs: Array<boolean | undefined> = [];
    let finish!: () => void;
    const check = vi.fn(async (o: { forceIdleValidation?: boolean }) => {
      runs.push(o.forceIdleValidation);
      if (runs.length === 1) await new Promise<void>((r) => (finish = r));
    });
    const first = runner.run(check);
    await Promise.resolve();
    void runner.run(check);
    const forcedA = runner.run(check, { forceIdleValidation: true });
    const forcedB = runner.run(check, { forceIdleValidation: true });
    let settled = 0;
    void forcedA.then(() => settled++);
    finish();
    await first;
    expect(settled).toBe(0);
    await Promise.all([forcedA, forcedB]);
    expect(runs).toEqual([undefined, true]);

    runner.dispose();
    await runner.run(check, { forceIdleValidation: true });
    expect(check).toHaveBeenCalledTimes(2);
  });
});
