// The application root's side of sign-in: what it does with callback URLs, the
// account events it listens to, and how it recovers an invalid session. The
// root supplies its state setters; everything else is passed in so the flow
// can be driven without a view.
import type { Bridge, UnlistenFn } from '../bridge';
import { LogicalSize } from '../bridge/window';
import type { AuthService, LoginResult, Style } from '../services/authService';
import { hasTokens } from '../services/authService';
import { logger } from '../services/logger';
import { DeepLinkCallbackParser } from './callback';
import type { CallbackReplayGuard } from './replayGuard';

export const OVERLAY_SIZE = { width: 420, height: 176 } as const;

export interface RootAuthContext {
  bridge: Bridge;
  auth: Pick<
    AuthService,
    'completeLoginWithDesktopCode' | 'getAuthState' | 'getSelectedStyle' | 'refreshAccessTokenWithRetry' | 'fetchUserInfo'
  >;
  analytics: { loginCompleted(): void };
  guard: CallbackReplayGuard;
  setAuthenticated(value: boolean): void;
  setSelectedStyle(style: Style | null): void;
  setLoginError(message: string): void;
  setLoginDialogOpen(open: boolean): void;
  /** Brings back what the sign-in view covered (dialogs set aside, the recovery view); false when nothing. */
  restoreRescued?(): Promise<boolean>;
}

const windowCall = (bridge: Bridge, cmd: string, args: Record<string, unknown> = {}) =>
  bridge.invoke(`plugin:window|${cmd}`, { label: 'main', ...args });

/** Restores the overlay size and hides the window. */
export async function shrinkAndHide(bridge: Bridge): Promise<void> {
  await windowCall(bridge, 'set_size', { value: new LogicalSize(OVERLAY_SIZE.width, OVERLAY_SIZE.height) });
  await windowCall(bridge, 'hide');
}

function showLoginError(ctx: RootAuthContext, message: string): void {
  ctx.setLoginError(message);
  ctx.setLoginDialogOpen(true);
}

export async function processAuthCallbacks(urls: readonly string[], ctx: RootAuthContext): Promise<void> {
  for (const url of urls) {
    const result = DeepLinkCallbackParser(url);
    if (result.kind === 'ignore') continue;
    if (result.kind === 'error' || result.kind === 'invalid') {
      logger.error('[App] Desktop authentication callback was rejected');
      showLoginError(ctx, result.message);
      return;
    }
    if (!ctx.guard.claim(result)) continue;
    try {
      const login: LoginResult = await ctx.auth.completeLoginWithDesktopCode(result.code, result.state);
      if (!login.success) {
        logger.error('[App] Desktop authentication could not be completed');
        showLoginError(ctx, login.error || 'Login failed. Please try again.');
        return;
      }
      ctx.setAuthenticated(hasTokens(await ctx.auth.getAuthState()));
      ctx.setSelectedStyle(await ctx.auth.getSelectedStyle());
      ctx.setLoginError('');
      ctx.analytics.loginCompleted();
      ctx.setLoginDialogOpen(false);
      if (!(await ctx.restoreRescued?.())) await shrinkAndHide(ctx.bridge);
    } catch (e) {
      logger.error('[App] Error processing desktop authentication callback:', e);
      showLoginError(ctx, 'Unable to complete login from the browser callback. Please try again.');
    }
  }
}

/** Handlers for the root's "auth:show-login-dialog" and "auth:storage-error" subscriptions. */
export function accountEventHandlers(ctx: RootAuthContext) {
  return {
    onShowLoginDialog(): void {
      console.log('[App] Show login dialog event received');
      ctx.setLoginError('');
      ctx.setLoginDialogOpen(true);
    },
    onStorageError(payload: { message?: unknown } | null): void {
      const message = typeof payload?.message === 'string' ? payload.message : '';
      logger.error('[App] Auth storage error:', message);
      ctx.setAuthenticated(false);
      showLoginError(ctx, message);
    },
  };
}

/**
 * Subscribes to "deep-link-received" and only then drains the links queued
 * before the page could listen, so a link is either drained or delivered.
 * Resolves with the unsubscribe function (null when the subscription failed).
 */
export async function listenForCallbacksThenDrain(
  ctx: RootAuthContext,
  isMounted: () => boolean = () => true,
): Promise<UnlistenFn | null> {
  let unlisten: UnlistenFn;
  try {
    unlisten = await ctx.bridge.listen<{ urls?: unknown }>('deep-link-received', (event) => {
      const urls = event.payload?.urls;
      if (Array.isArray(urls)) void processAuthCallbacks(urls.filter((u): u is string => typeof u === 'string'), ctx);
    });
  } catch (e) {
    logger.error('[App] Failed to drain pending deep links:', e);
    return null;
  }
  if (!isMounted()) return unlisten;
  try {
    const pending = await ctx.bridge.invoke<string[]>('drain_pending_deep_links');
    if (Array.isArray(pending) && pending.length > 0 && isMounted()) await processAuthCallbacks(pending, ctx);
  } catch (e) {
    logger.error('[App] Failed to drain pending deep links:', e);
  }
  return unlisten;
}

/** The session upkeep's handlers: onInvalid and onRefreshed. */
export function sessionHandlers(ctx: RootAuthContext) {
  return {
    async recoverInvalidSession(): Promise<void> {
      if (await ctx.auth.refreshAccessTokenWithRetry(3)) {
        ctx.setAuthenticated(hasTokens(await ctx.auth.getAuthState()));
        await ctx.auth.fetchUserInfo();
        return;
      }
      ctx.setAuthenticated(false);
      // The root's own subscription opens the dialog.
      await ctx.bridge.emit('auth:show-login-dialog').catch((e) => logger.error('[App] Failed to request login:', e));
    },
    async onSessionRefreshed(): Promise<void> {
      ctx.setAuthenticated(hasTokens(await ctx.auth.getAuthState()));
    },
  };
}
