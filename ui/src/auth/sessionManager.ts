// Session upkeep: keeps the access token fresh while the page runs, notices a
// wake from sleep, and validates the session when the user comes back idle.
import type { AuthService } from '../services/authService';
import { decodeJwtPayload } from '../services/authService';
import { logger } from '../services/logger';

export const SESSION_CHECK_INTERVAL_MS = 300000;
export const FIRST_CHECK_DELAY_MS = 1000;
export const VISIBILITY_CHECK_DELAY_MS = 500;
export const SESSION_REFRESH_WINDOW_MS = 600000;
export const WAKE_GAP_MS = 2 * SESSION_CHECK_INTERVAL_MS;
export const IDLE_THRESHOLD_MS = 1800000;
const WAKE_REFRESH_ATTEMPTS = 3;

export interface CheckOptions {
  forceIdleValidation?: boolean;
}

/** The access token's expiry in milliseconds, or null when it carries none or cannot be read. */
export function readAccessTokenExpiry(token: string): number | null {
  const payload = token.split('.')[1];
  if (payload === undefined) return null;
  try {
    const exp = (decodeJwtPayload(payload) as { exp?: unknown } | null)?.exp;
    return typeof exp === 'number' && Number.isFinite(exp) && exp !== 0 ? exp * 1000 : null;
  } catch {
    return null;
  }
}

type Waiter = { resolve: () => void; reject: (e: unknown) => void };

/**
 * Runs checks one at a time. A plain request while one runs is dropped; a
 * forced one is folded into a single re-run after it.
 */
export class SessionCheckRunner {
  private running = false;
  private rerunRequested = false;
  private disposed = false;
  private waiters: Waiter[] = [];

  run(check: (options: CheckOptions) => Promise<void>, options: CheckOptions = {}): Promise<void> {
    if (this.disposed) return Promise.resolve();
    if (this.running) {
      if (!options.forceIdleValidation) return Promise.resolve();
      this.rerunRequested = true;
      return new Promise((resolve, reject) => this.waiters.push({ resolve, reject }));
    }
    this.running = true;
    const own = Promise.resolve().then(() => check(options));
    const finish = () => {
      this.running = false;
      if (this.disposed || !this.rerunRequested) {
        this.rerunRequested = false;
        this.releaseAll();
        return;
      }
      this.rerunRequested = false;
      const taken = this.waiters;
      this.waiters = [];
      this.run(check, { forceIdleValidation: true }).then(
        () => taken.forEach((w) => w.resolve()),
        (e) => taken.forEach((w) => w.reject(e)),
      );
    };
    own.then(finish, finish);
    return own;
  }

  dispose(): void {
    this.disposed = true;
    this.rerunRequested = false;
    this.releaseAll();
  }

  private releaseAll(): void {
    const waiters = this.waiters;
    this.waiters = [];
    waiters.forEach((w) => w.resolve());
  }
}

export interface SessionManagerDeps {
  auth: Pick<AuthService, 'getAuthState' | 'refreshAccessToken' | 'refreshAccessTokenWithRetry' | 'validateSession'>;
  now?: () => number;
  document?: (EventTarget & { visibilityState?: string }) | null;
  window?: EventTarget | null;
}

type Handler = () => unknown;

export class SessionManager {
  private lastActivityAt: number;
  private lastCheckAt: number;
  private runner: SessionCheckRunner | null = null;
  private interval: ReturnType<typeof setInterval> | null = null;
  private firstCheck: ReturnType<typeof setTimeout> | null = null;
  private visibilityTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly auth: SessionManagerDeps['auth'];
  private readonly now: () => number;
  private readonly doc: SessionManagerDeps['document'];
  private readonly win: SessionManagerDeps['window'];

  constructor(
    private readonly onInvalid: Handler,
    private readonly onRefreshed: Handler,
    deps: SessionManagerDeps,
  ) {
    this.auth = deps.auth;
    this.now = deps.now ?? (() => Date.now());
    this.doc = deps.document !== undefined ? deps.document : typeof document === 'undefined' ? null : document;
    this.win = deps.window !== undefined ? deps.window : typeof window === 'undefined' ? null : window;
    this.lastActivityAt = this.lastCheckAt = this.now();
  }

  start(): void {
    this.stop();
    this.runner = new SessionCheckRunner();
    this.lastActivityAt = this.lastCheckAt = this.now();
    this.interval = setInterval(() => void this.checkAndRefreshSession(), SESSION_CHECK_INTERVAL_MS);
    this.firstCheck = setTimeout(() => void this.checkAndRefreshSession(), FIRST_CHECK_DELAY_MS);
    this.doc?.addEventListener('visibilitychange', this.onVisibilityChange);
    this.win?.addEventListener('focus', this.onFocus);
    for (const type of ['mousemove', 'keydown', 'click']) {
      this.win?.addEventListener(type, this.onActivity, { passive: true });
    }
  }

  stop(): void {
    if (this.interval !== null) clearInterval(this.interval);
    if (this.firstCheck !== null) clearTimeout(this.firstCheck);
    if (this.visibilityTimer !== null) clearTimeout(this.visibilityTimer);
    this.interval = this.firstCheck = this.visibilityTimer = null;
    this.runner?.dispose();
    this.runner = null;
    this.doc?.removeEventListener('visibilitychange', this.onVisibilityChange);
    this.win?.removeEventListener('focus', this.onFocus);
    for (const type of ['mousemove', 'keydown', 'click']) this.win?.removeEventListener(type, this.onActivity);
  }

  updateActivity(): void {
    this.lastActivityAt = this.now();
  }

  isIdle(): boolean {
    return this.now() - this.lastActivityAt > IDLE_THRESHOLD_MS;
  }

  checkAndRefreshSession(options: CheckOptions = {}): Promise<void> {
    if (!this.runner) return Promise.resolve();
    return this.runner.run((o) => this.check(o), options);
  }

  private readonly onActivity = () => this.updateActivity();

  private readonly onVisibilityChange = () => {
    if (this.doc?.visibilityState !== 'visible') return;
    if (this.visibilityTimer !== null) clearTimeout(this.visibilityTimer);
    this.visibilityTimer = setTimeout(() => {
      this.visibilityTimer = null;
      void this.checkAndRefreshSession();
    }, VISIBILITY_CHECK_DELAY_MS);
  };

  private readonly onFocus = () => {
    const wasIdle = this.isIdle();
    this.updateActivity();
    if (wasIdle) void this.checkAndRefreshSession({ forceIdleValidation: true });
  };

  private notify(handler: Handler): void {
    try {
      void Promise.resolve(handler()).catch((e) => logger.error('[SessionManager] Error during session check:', e));
    } catch (e) {
      logger.error('[SessionManager] Error during session check:', e);
    }
  }

  private async check({ forceIdleValidation = false }: CheckOptions): Promise<void> {
    try {
      const now = this.now();
      const wake = now - this.lastCheckAt > WAKE_GAP_MS;
      this.lastCheckAt = now;

      const state = await this.auth.getAuthState();
      if (!state.access_token || !state.refresh_token) return;
      const expiry = readAccessTokenExpiry(state.access_token);
      if (expiry === null) return;

      const remaining = expiry - this.now();
      if (remaining < SESSION_REFRESH_WINDOW_MS || wake) {
        const refreshed = wake
          ? await this.auth.refreshAccessTokenWithRetry(WAKE_REFRESH_ATTEMPTS)
          : await this.auth.refreshAccessToken();
        if (refreshed) {
          this.notify(this.onRefreshed);
          this.updateActivity();
        } else if (remaining <= 0) {
          logger.error('[SessionManager] Token expired and refresh failed');
          this.notify(this.onInvalid);
        }
      }

      if (!wake && (forceIdleValidation || this.isIdle())) {
        const result = await this.auth.validateSession();
        if (!result.valid && result.needsLogin) this.notify(this.onInvalid);
        else this.updateActivity();
      }
    } catch (e) {
      logger.error('[SessionManager] Error during session check:', e);
    }
  }
}
