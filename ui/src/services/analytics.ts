// Fire-and-forget usage events. Properties carry lengths and flags only,
// never transcript text or tokens.
import { APP_VERSION, BACKEND_URL } from '../config';
import { defaultFetch, type FetchFn } from './backend';
import { logger } from './logger';

export const FIRST_INJECTION_KEY = 'talvoro.desktop.first_injection_succeeded';

type Properties = Record<string, unknown>;

export interface InjectionProperties {
  method: string;
  restoreFocus: boolean;
  transformed: boolean;
  ragEnabled: boolean;
  ragUsed: boolean;
  outputLength: number;
}

export interface AnalyticsDeps {
  backendUrl?: string;
  fetch?: FetchFn;
  storage?: () => Pick<Storage, 'getItem' | 'setItem'> | undefined;
  platform?: () => string | undefined;
  now?: () => number;
}

const browserStorage = () => (typeof localStorage === 'undefined' ? undefined : localStorage);
const browserPlatform = () => (typeof navigator === 'undefined' ? undefined : navigator.platform);

export class Analytics {
  private readonly backendUrl: string;
  private readonly fetch: FetchFn;
  private readonly storage: NonNullable<AnalyticsDeps['storage']>;
  private readonly platform: NonNullable<AnalyticsDeps['platform']>;
  private readonly now: () => number;

  constructor(deps: AnalyticsDeps = {}) {
    this.backendUrl = deps.backendUrl ?? BACKEND_URL;
    this.fetch = deps.fetch ?? defaultFetch;
    this.storage = deps.storage ?? browserStorage;
    this.platform = deps.platform ?? browserPlatform;
    this.now = deps.now ?? Date.now;
  }

  appOpened(props: { authenticated: boolean }): void {
    this.track('desktop_app_opened', { authenticated: props.authenticated });
  }

  loginCompleted(): void {
    this.track('desktop_login_completed');
  }

  injectionSucceeded(props: InjectionProperties): void {
    this.track('desktop_injection_succeeded', { ...props });
    if (this.firstInjectionRecorded()) return;
    try {
      this.storage()?.setItem(FIRST_INJECTION_KEY, 'true');
    } catch {
      // Losing the flag only means the first-paste event may be sent again.
    }
    this.track('desktop_first_injection_succeeded', { ...props });
  }

  injectionEventSent(props: InjectionProperties & { backend: string }): void {
    this.track('desktop_injection_event_sent', {
      backend: props.backend,
      insertionVerified: false,
      method: props.method,
      restoreFocus: props.restoreFocus,
      transformed: props.transformed,
      ragEnabled: props.ragEnabled,
      ragUsed: props.ragUsed,
      outputLength: props.outputLength,
    });
  }

  injectionFailed(props: { method: string; restoreFocus: boolean; reason: string }): void {
    this.track('desktop_injection_failed', {
      method: props.method,
      restoreFocus: props.restoreFocus,
      reason: String(props.reason).slice(0, 200),
    });
  }

  private firstInjectionRecorded(): boolean {
    try {
      return this.storage()?.getItem(FIRST_INJECTION_KEY) === 'true';
    } catch {
      return false;
    }
  }

  private track(name: string, properties: Properties = {}): void {
    try {
      const event = {
        name,
        properties: {
          app: 'desktop',
          platform: this.platform() || 'unknown',
          version: APP_VERSION,
          ...properties,
          timestamp: new Date(this.now()).toISOString(),
        },
        path: 'desktop://app',
      };
      this.fetch(`${this.backendUrl}/analytics/event`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(event),
        keepalive: true,
      }).catch((e) => logger.warn('[Analytics] Failed to send event:', e));
    } catch (e) {
      logger.warn('[Analytics] Failed to send event:', e);
    }
  }
}

export const analytics = new Analytics();
