// The page's root: wires the dictation controller, the account and the native
// events to the overlay, and hosts the three dialogs that share the window.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { bridge as nativeBridge, type Bridge, type UnlistenFn } from '../bridge';
import { LogicalSize } from '../bridge/window';
import { CallbackReplayGuard } from '../auth/replayGuard';
import { LoginDialog, type LoginDialogServices } from '../auth/LoginDialog';
import {
  OVERLAY_SIZE,
  accountEventHandlers,
  listenForCallbacksThenDrain,
  sessionHandlers,
  type RootAuthContext,
} from '../auth/rootAuth';
import { SessionManager } from '../auth/sessionManager';
import type { DictationController } from '../dictation/controller';
import { useDictationState } from '../dictation/useDictationState';
import { analytics as pageAnalytics } from '../services/analytics';
import { authService, hasTokens, type AuthService, type Style } from '../services/authService';
import { logger } from '../services/logger';
import { hotkeyLabel as labelOf } from '../settings/hotkeys';
import { useUserSettings as useStoredSettings, type UserSettings } from '../settings/userSettings';
import { AboutDialog } from '../views/AboutDialog';
import { Overlay } from '../views/Overlay';
import { SettingsDialog, type SettingsDialogServices } from '../views/SettingsDialog';
import { overlayStatus } from './overlayStatus';
import { pageController, pageWindowShare } from './pageController';
import type { DialogName, WindowShare } from './windowShare';

type RootAccount = Pick<
  AuthService,
  | 'initialize'
  | 'validateSession'
  | 'getAuthState'
  | 'getSelectedStyle'
  | 'onAuthChange'
  | 'completeLoginWithDesktopCode'
  | 'refreshAccessTokenWithRetry'
  | 'refreshAccessToken'
  | 'fetchUserInfo'
>;

export interface SessionUpkeep {
  start(): void;
  stop(): void;
}

export interface AppServices {
  bridge: Bridge;
  auth: RootAccount;
  analytics: { appOpened(props: { authenticated: boolean }): void; loginCompleted(): void };
  controller(): DictationController;
  /** How the overlay and the dialogs take turns in the window. */
  windowShare(): WindowShare;
  useUserSettings(): { settings: UserSettings };
  hotkeyLabel(id: string): string;
  sessionUpkeep(onInvalid: () => unknown, onRefreshed: () => unknown): SessionUpkeep;
  loginDialog?: LoginDialogServices;
  settingsDialog?: SettingsDialogServices;
  openUrl?: (url: string) => Promise<void>;
}

export const defaultAppServices: AppServices = {
  bridge: nativeBridge,
  auth: authService,
  analytics: pageAnalytics,
  controller: pageController,
  windowShare: pageWindowShare,
  useUserSettings: useStoredSettings,
  hotkeyLabel: (id) => labelOf(id),
  sessionUpkeep: (onInvalid, onRefreshed) => new SessionManager(onInvalid, onRefreshed, { auth: authService }),
};

export function App({ services = defaultAppServices }: { services?: AppServices }) {
  const { bridge, auth } = services;
  // The first render loads the stored settings; only then is the controller
  // made, so that it registers the saved shortcut and not the defaults.
  const { settings } = services.useUserSettings();
  const controller = services.controller();
  const share = services.windowShare();
  const dictation = useDictationState(controller);
  const aside = useSyncExternalStore(share.subscribe, share.getAside);
  const [authenticated, setAuthenticated] = useState(false);
  const [selectedStyle, setSelectedStyle] = useState<Style | null>(null);
  const [loginOpen, setLoginOpen] = useState(false);
  const [loginError, setLoginError] = useState('');
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [aboutOpen, setAboutOpen] = useState(false);
  const guard = useRef<CallbackReplayGuard | null>(null);
  guard.current ??= new CallbackReplayGuard();

  useEffect(() => {
    let mounted = true;
    const unlistens: UnlistenFn[] = [];
    const keep = (registration: Promise<UnlistenFn | null>) =>
      registration.then((unlisten) => {
        if (!unlisten) return;
        if (mounted) unlistens.push(unlisten);
        else unlisten();
      });

    const ctx: RootAuthContext = {
      bridge,
      auth,
      analytics: services.analytics,
      guard: guard.current!,
      setAuthenticated: (v) => mounted && setAuthenticated(v),
      setSelectedStyle: (s) => mounted && setSelectedStyle(s),
      setLoginError: (m) => mounted && setLoginError(m),
      setLoginDialogOpen: (o) => {
        if (!mounted) return;
        if (o) share.dialogOpened('login');
        setLoginOpen(o);
      },
      restoreRescued: async () => (await share.dialogClosed('login')) || controller.rescued.restore(),
    };
    const readSelectedStyle = async () => {
      const style = await auth.getSelectedStyle();
      if (mounted) setSelectedStyle(style);
    };

    // 1. Session upkeep for as long as the root lives.
    const handlers = sessionHandlers(ctx);
    const upkeep = services.sessionUpkeep(handlers.recoverInvalidSession, handlers.onSessionRefreshed);
    upkeep.start();

    // 2. The stored account, checked once. The login request below is heard
    // by this root's own listener, so it waits for that listener to exist.
    let loginListenerReady: () => void = () => {};
    const loginListener = new Promise<void>((resolve) => (loginListenerReady = resolve));
    void (async () => {
      try {
        await auth.initialize();
        const session = await auth.validateSession();
        if (!mounted) return;
        if (!session.valid && session.needsLogin) {
          logger.warn('[App] Session invalid on startup, prompting login');
          setAuthenticated(false);
          services.analytics.appOpened({ authenticated: false });
          await loginListener;
          if (mounted) await bridge.emit('auth:show-login-dialog');
          return;
        }
        const signedIn = hasTokens(await auth.getAuthState());
        if (!mounted) return;
        setAuthenticated(signedIn);
        services.analytics.appOpened({ authenticated: signedIn });
        await readSelectedStyle();
      } catch (e) {
        logger.error('[App] Start-up check failed:', e);
      }
    })();

    // 3. Every account change.
    const offAuth = auth.onAuthChange(async (state) => {
      await readSelectedStyle();
      if (mounted) setAuthenticated(hasTokens(state));
    });

    // 4. Native events, in this order; the pending links are drained once the
    // deep-link listener is in place.
    const account = accountEventHandlers(ctx);
    const on = <T,>(event: string, handler: (payload: T) => void) =>
      bridge.listen<T>(event, (e) => {
        if (mounted) handler(e.payload);
      });
    const registrations: Array<Promise<UnlistenFn | null>> = [
      on('style:changed', () => void readSelectedStyle()),
      on('auth:show-login-dialog', () => account.onShowLoginDialog()),
      on<{ message?: unknown } | null>('auth:storage-error', (payload) => account.onStorageError(payload)),
      on('settings:open-requested', () => {
        console.log('[App] Show settings dialog event received');
        share.dialogOpened('settings');
        setSettingsOpen(true);
      }),
      on('about:open-requested', () => {
        console.log('[App] Show about dialog event received');
        share.dialogOpened('about');
        setAboutOpen(true);
      }),
      listenForCallbacksThenDrain(ctx, () => mounted),
    ];
    registrations[1].then(loginListenerReady, loginListenerReady);
    for (const r of registrations) void keep(r).catch((e) => logger.error('[App] Failed to listen for native events:', e));

    return () => {
      mounted = false;
      offAuth();
      upkeep.stop();
      for (const unlisten of unlistens.splice(0)) unlisten();
    };
    // Once per mount: the services are fixed for the page's lifetime.
  }, []);

  // Every dialog closes the same way: the dialogs it covered come back, else
  // the recovery view when it holds rescued words, else the overlay's size,
  // out of sight unless a dictation is running under it.
  const restoreOverlay = async (closed: DialogName) => {
    if (await share.dialogClosed(closed)) return;
    if (await controller.rescued.restore()) return;
    await bridge.invoke('plugin:window|set_size', {
      label: 'main',
      value: new LogicalSize(OVERLAY_SIZE.width, OVERLAY_SIZE.height),
    });
    if (!share.overlayHolds) await bridge.invoke('plugin:window|hide', { label: 'main' });
  };

  const status = overlayStatus({
    phase: dictation.lifecyclePhase,
    authenticated,
    socketConnected: dictation.isSocketConnected,
    hotkeyError: dictation.hotkeyError,
    hotkeyRegistered: dictation.hotkeyRegistered,
    connectionError: dictation.connectionError,
    hotkeyLabel: services.hotkeyLabel(settings.hotkey),
  });

  return (
    <>
      <Overlay
        state={dictation}
        status={status}
        authenticated={authenticated}
        theme={settings.theme}
        visualizerStyle={settings.visualizerStyle}
        selectedStyle={selectedStyle}
        actions={controller}
      />
      {/* A dialog set aside stays mounted, its edits with it, while the overlay holds the window. */}
      <div hidden={aside.has('login')}>
        <LoginDialog
          isOpen={loginOpen}
          initialError={loginError}
          services={services.loginDialog}
          onClose={() => {
            setLoginOpen(false);
            setLoginError('');
            void restoreOverlay('login');
          }}
        />
      </div>
      <div hidden={aside.has('settings')}>
        <SettingsDialog
          isOpen={settingsOpen}
          services={services.settingsDialog}
          onClose={() => {
            setSettingsOpen(false);
            void restoreOverlay('settings');
          }}
        />
      </div>
      <div hidden={aside.has('about')}>
        <AboutDialog
          isOpen={aboutOpen}
          openUrl={services.openUrl}
          onClose={() => {
            setAboutOpen(false);
            void restoreOverlay('about');
          }}
        />
      </div>
    </>
  );
}
