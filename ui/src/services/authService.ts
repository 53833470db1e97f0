// The page's account service: tokens, profile, styles and AI settings, kept in
// step with the native account records. The native side holds the account;
// this service keeps no copy and asks for the state each time it needs a token.
import { bridge as nativeBridge, type Bridge } from '../bridge';
import {
  createDesktopAuthAttempt,
  desktopLoginUrl,
  secureRandomBytes,
  sha256,
  type DesktopAuthAttempt,
  type RandomBytes,
  type Sha256,
} from '../auth/pkce';
import { DesktopAuthExchangeError, exchangeDesktopCode } from '../auth/exchange';
import {
  BACKEND_URL,
  WEB_SITE_URL,
  REQUEST_TIMEOUT_MS,
  TRANSFORM_TIMEOUT_MS,
  defaultFetch,
  fetchWithTimeout,
  type FetchFn,
} from './backend';
import { logger } from './logger';
import type { AuthState, Style as BridgeStyle, User } from '../bridge/commands';

export const TOKEN_REFRESH_WINDOW_MS = 600000;
export const STYLES_MAX_AGE_MS = 60000;
const VALID_ELSEWHERE_MARGIN_MS = 60000;
const DEFAULT_REFRESH_ATTEMPTS = 3;

export const AI_PROVIDERS = ['gemini', 'openrouter', 'openai', 'anthropic'] as const;
export type AiProvider = (typeof AI_PROVIDERS)[number];

// The account records are the bridge's shapes; a style from the service may
// carry extra keys (isHidden) until the native side drops them.
export type { User, AuthState } from '../bridge/commands';
export type Style = BridgeStyle & { [key: string]: unknown };

export interface TokenExpiry {
  expiresAt: number | null;
  isExpired: boolean;
  isExpiringSoon: boolean;
  timeUntilExpiryMs: number;
}

export interface RefreshResult {
  ok: boolean;
  status: number | null;
  body: unknown;
}

export interface SessionValidation {
  valid: boolean;
  needsLogin: boolean;
  refreshed: boolean;
}

export type LoginResult = { success: true } | { success: false; error: string };

export interface AiSettings {
  defaultAiProvider: AiProvider | null;
  defaultModel: string | null;
}

export interface TransformResult {
  text: string;
  styleName?: string;
  provider?: string;
  model?: string;
  ragUsed?: boolean;
  [key: string]: unknown;
}

export interface TransformContext {
  type?: string | null;
  platform?: string | null;
  [key: string]: unknown;
}

export interface TransformRequestInput {
  transcript: string;
  styleId: string;
  useRag?: boolean;
  projectId?: string | null;
  language?: string | null;
  contextText?: string | null;
  context?: TransformContext | null;
}

export type GeminiStore = Record<string, unknown> & { id: string; name: string };
export type AuthListener = (state: AuthState) => unknown;

export const emptyAuthState = (): AuthState => ({
  user: null,
  access_token: null,
  refresh_token: null,
  styles: [],
  selected_style_id: null,
});

/** Signed in means both tokens are present; the user record plays no part. */
export function hasTokens(state: AuthState): boolean {
  return !!state.access_token && !!state.refresh_token;
}

const UNREADABLE_EXPIRY: TokenExpiry = { expiresAt: null, isExpired: true, isExpiringSoon: true, timeUntilExpiryMs: 0 };

/** The claims of a JWT's payload segment (base64url, padding optional). Throws when unreadable. */
export function decodeJwtPayload(segment: string): unknown {
  const base64 = segment.replace(/-/g, '+').replace(/_/g, '/');
  const padded = base64 + '='.repeat((4 - (base64.length % 4)) % 4);
  const binary = atob(padded);
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  try {
    return JSON.parse(new TextDecoder().decode(bytes));
  } catch {
    // The parser's own message quotes the text it read: keep token content
    // out of the console.
    throw new SyntaxError('The token payload is not valid JSON');
  }
}

export function buildTransformRequest(input: TransformRequestInput, _aiSettings?: AiSettings | null): Record<string, unknown> {
  const body: Record<string, unknown> = { transcript: input.transcript, styleId: input.styleId };
  if (input.language && input.language !== 'en') body.language = input.language;
  if (input.useRag) {
    body.useRag = true;
    if (input.projectId) body.projectId = input.projectId;
  }
  if (input.contextText) body.contextText = input.contextText;
  if (input.context && input.context.type) body.context = input.context;
  return body;
}

export interface AuthServiceDeps {
  bridge?: Bridge;
  fetch?: FetchFn;
  backendUrl?: string;
  webSiteUrl?: string;
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
  randomBytes?: RandomBytes;
  sha256?: Sha256;
  requestTimeoutMs?: number;
  transformTimeoutMs?: number;
  exchangeTimeoutMs?: number;
}

interface BackendRequest {
  method: 'GET' | 'POST';
  path: string;
  json: boolean;
  body?: string;
  timeoutMs: number;
}

export class AuthService {
  private initialized = false;
  private onAuthChangeCallbacks: AuthListener[] = [];
  private inflightRefresh: Promise<RefreshResult> | null = null;
  private inflightStylesFetch: Promise<Style[]> | null = null;
  private lastStylesFetchAt = 0;
  private aiSettingsCache: AiSettings | null = null;
  private desktopAuthAttempt: DesktopAuthAttempt | null = null;
  private subscribed = false;

  private readonly bridge: Bridge;
  private readonly fetch: FetchFn;
  private readonly backendUrl: string;
  private readonly webSiteUrl: string;
  private readonly now: () => number;
  private readonly sleep: (ms: number) => Promise<void>;
  private readonly randomBytes: RandomBytes;
  private readonly sha256: Sha256;
  private readonly requestTimeoutMs: number;
  private readonly transformTimeoutMs: number;
  private readonly exchangeTimeoutMs: number;

  constructor(deps: AuthServiceDeps = {}) {
    this.bridge = deps.bridge ?? nativeBridge;
    this.fetch = deps.fetch ?? defaultFetch;
    this.backendUrl = deps.backendUrl ?? BACKEND_URL;
    this.webSiteUrl = deps.webSiteUrl ?? WEB_SITE_URL;
    this.now = deps.now ?? (() => Date.now());
    this.sleep = deps.sleep ?? ((ms) => new Promise((resolve) => setTimeout(resolve, ms)));
    this.randomBytes = deps.randomBytes ?? secureRandomBytes;
    this.sha256 = deps.sha256 ?? sha256;
    this.requestTimeoutMs = deps.requestTimeoutMs ?? REQUEST_TIMEOUT_MS;
    this.transformTimeoutMs = deps.transformTimeoutMs ?? TRANSFORM_TIMEOUT_MS;
    this.exchangeTimeoutMs = deps.exchangeTimeoutMs ?? REQUEST_TIMEOUT_MS;
  }

  // ---- start-up and state -------------------------------------------------

  async initialize(): Promise<AuthState> {
    if (this.initialized) return this.getAuthState();
    if (!this.subscribed) {
      this.subscribed = true;
      await this.bridge
        .listen('auth:logged-out', () => void this.notifyAuthChange())
        .catch((e) => logger.warn('[AuthService] Could not listen for logouts:', e));
      // Nothing native emits this one; the subscription is kept for parity.
      await this.bridge.listen('auth:login-requested', () => {}).catch(() => {});
    }
    const state = await this.getAuthState();
    if (state.access_token && !state.user) {
      await this.fetchUserInfo();
    } else if (state.access_token && state.user) {
      await this.fetchStyles();
      await this.fetchAiSettings();
    }
    this.initialized = true;
    return state;
  }

  async getAuthState(): Promise<AuthState> {
    try {
      const state = await this.bridge.invoke<AuthState>('get_auth_state_cmd');
      return { ...emptyAuthState(), ...state, styles: state?.styles ?? [] };
    } catch (e) {
      logger.error('[AuthService] Failed to get auth state:', e);
      return emptyAuthState();
    }
  }

  async getStyles(): Promise<Style[]> {
    try {
      return (await this.bridge.invoke<Style[]>('get_styles_cmd')) ?? [];
    } catch {
      return [];
    }
  }

  async getSelectedStyle(): Promise<Style | null> {
    try {
      return (await this.bridge.invoke<Style | null>('get_selected_style_cmd')) ?? null;
    } catch {
      return null;
    }
  }

  onAuthChange(listener: AuthListener): () => void {
    this.onAuthChangeCallbacks.push(listener);
    let removed = false;
    return () => {
      if (removed) return;
      removed = true;
      const i = this.onAuthChangeCallbacks.indexOf(listener);
      if (i >= 0) this.onAuthChangeCallbacks.splice(i, 1);
    };
  }

  async notifyAuthChange(): Promise<void> {
    const state = await this.getAuthState();
    for (const listener of [...this.onAuthChangeCallbacks]) {
      try {
        void Promise.resolve(listener(state)).catch((e) => logger.warn('[AuthService] Auth listener failed:', e));
      } catch (e) {
        logger.warn('[AuthService] Auth listener failed:', e);
      }
    }
  }

  // ---- tokens ---------------------------------------------------------------

  async getTokenExpiry(): Promise<TokenExpiry> {
    const { access_token: token } = await this.getAuthState();
    if (!token) return { ...UNREADABLE_EXPIRY };
    const segments = token.split('.');
    if (segments.length !== 3) return { ...UNREADABLE_EXPIRY };
    let claims: unknown;
    try {
      claims = decodeJwtPayload(segments[1]);
    } catch (e) {
      logger.error('[AuthService] Error parsing token expiry:', e);
      return { ...UNREADABLE_EXPIRY };
    }
    const exp = (claims as { exp?: unknown } | null)?.exp;
    if (exp === undefined || exp === null || exp === 0) {
      return { expiresAt: null, isExpired: false, isExpiringSoon: false, timeUntilExpiryMs: Infinity };
    }
    if (typeof exp !== 'number' || !Number.isFinite(exp)) return { ...UNREADABLE_EXPIRY };
    const expiresAt = exp * 1000;
    const remaining = expiresAt - this.now();
    return {
      expiresAt,
      isExpired: remaining <= 0,
      isExpiringSoon: remaining < TOKEN_REFRESH_WINDOW_MS,
      timeUntilExpiryMs: Math.max(0, remaining),
    };
  }

  runRefreshOnce(): Promise<RefreshResult> {
    if (this.inflightRefresh) return this.inflightRefresh;
    const refresh = this.refreshTokens().finally(() => {
      this.inflightRefresh = null;
    });
    this.inflightRefresh = refresh;
    return refresh;
  }

  private async refreshTokens(): Promise<RefreshResult> {
    try {
      const { refresh_token: refreshToken } = await this.getAuthState();
      if (!refreshToken) return { ok: false, status: null, body: null };
      const response = await fetchWithTimeout(
        `${this.backendUrl}/auth/refresh`,
        {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ refreshToken }),
        },
        this.requestTimeoutMs,
        this.fetch,
      );
      if (!response.ok) {
        let body: unknown = null;
        try {
          body = await response.json();
        } catch {
          body = null;
        }
        logger.error('[AuthService] Token refresh failed with status:', response.status);
        return { ok: false, status: response.status, body };
      }
      let reply: Record<string, unknown>;
      try {
        reply = (await response.json()) as Record<string, unknown>;
      } catch {
        // The parser would quote the reply, and the reply holds tokens.
        throw new SyntaxError('The token refresh reply is not valid JSON');
      }
      const text = (v: unknown) => (typeof v === 'string' && v !== '' ? v : undefined);
      const accessToken = text(reply?.access_token) ?? text(reply?.accessToken);
      const newRefreshToken = text(reply?.refresh_token) ?? text(reply?.refreshToken) ?? refreshToken;
      if (!accessToken) {
        logger.error('[AuthService] Token refresh response missing access token');
        return { ok: false, status: response.status, body: reply };
      }
      await this.bridge.invoke('save_tokens_cmd', { accessToken, refreshToken: newRefreshToken });
      await this.notifyAuthChange();
      return { ok: true, status: response.status, body: null };
    } catch (e) {
      logger.error('[AuthService] Token refresh error:', e);
      return { ok: false, status: null, body: e };
    }
  }

  async refreshAccessToken(): Promise<boolean> {
    return (await this.runRefreshOnce()).ok;
  }

  async refreshAccessTokenWithRetry(maxAttempts = DEFAULT_REFRESH_ATTEMPTS): Promise<boolean> {
    let consecutive401 = 0;
    for (let attempt = 1; attempt <= maxAttempts; attempt++) {
      const result = await this.runRefreshOnce();
      if (result.ok) return true;
      // Another caller may have refreshed the token meanwhile.
      const expiry = await this.getTokenExpiry();
      if (!expiry.isExpired && expiry.timeUntilExpiryMs > VALID_ELSEWHERE_MARGIN_MS) return true;
      if (!(await this.getAuthState()).refresh_token) return false;
      if (result.status === 401) {
        consecutive401 += 1;
        if (consecutive401 >= 2) return false;
      } else {
        consecutive401 = 0;
      }
      if (attempt < maxAttempts) await this.sleep(2 ** (attempt - 1) * 1000);
    }
    return false;
  }

  // ---- requests with the stored bearer --------------------------------------

  private send(request: BackendRequest, accessToken: string): Promise<Response> {
    const headers: Record<string, string> = { Authorization: `Bearer ${accessToken}` };
    if (request.json) headers['Content-Type'] = 'application/json';
    return fetchWithTimeout(
      `${this.backendUrl}${request.path}`,
      { method: request.method, headers, body: request.body },
      request.timeoutMs,
      this.fetch,
    );
  }

  /**
   * The second half of the 401 rule: refresh once and repeat the request with
   * the new token. Null when the refresh failed or left no token.
   */
  private async repeatAfterRefresh(request: BackendRequest): Promise<Response | null> {
    if (!(await this.refreshAccessToken())) return null;
    const { access_token: token } = await this.getAuthState();
    if (!token) return null;
    return this.send(request, token);
  }

  private get(path: string, json: boolean): BackendRequest {
    return { method: 'GET', path, json, timeoutMs: this.requestTimeoutMs };
  }

  // ---- profile and account data -----------------------------------------------

  async fetchUserInfo(): Promise<User | null> {
    try {
      const { access_token: token } = await this.getAuthState();
      if (!token) return null;
      const request = this.get('/auth/me', false);
      let response: Response | null;
      try {
        response = await this.send(request, token);
        if (!response.ok) {
          logger.error('[AuthService] API error:', response.status, response.statusText);
          if (response.status !== 401) return null;
          response = await this.repeatAfterRefresh(request);
          if (!response || !response.ok) {
            // The backend refuses these tokens: sign out rather than keep them.
            await this.logout();
            return null;
          }
        }
      } catch (e) {
        logger.error('[AuthService] Network error during fetch:', e);
        logger.error('[AuthService] This is likely a CORS or connectivity issue');
        logger.error('[AuthService] Check if the backend is running and CORS is configured');
        return null;
      }
      const reply = (await response.json()) as Record<string, unknown>;
      const user: Record<string, unknown> = {};
      for (const key of ['id', 'email', 'name', 'profileImage'] as const) {
        if (reply[key] !== undefined) user[key] = reply[key];
      }
      await this.bridge.invoke('save_user_cmd', { user });
      return user as unknown as User;
    } catch (e) {
      logger.error('[AuthService] Unexpected error in fetchUserInfo:', e);
      return null;
    }
  }

  fetchStyles(): Promise<Style[]> {
    if (this.inflightStylesFetch) return this.inflightStylesFetch;
    const fetching = this.fetchStylesFromBackend().finally(() => {
      this.inflightStylesFetch = null;
    });
    this.inflightStylesFetch = fetching;
    return fetching;
  }

  async fetchStylesFromBackend(): Promise<Style[]> {
    try {
      const { access_token: token } = await this.getAuthState();
      if (!token) return [];
      const request = this.get('/styles', false);
      let response: Response | null = await this.send(request, token);
      if (!response.ok) {
        logger.error('[AuthService] Failed to fetch styles:', response.status, response.statusText);
        if (response.status !== 401) return [];
        response = await this.repeatAfterRefresh(request);
        if (!response || !response.ok) return [];
      }
      const reply = await response.json();
      if (!Array.isArray(reply)) throw new TypeError('The styles reply is not a list');
      const styles = reply.filter((s) => !(s && (s as Style).isHidden === true)) as Style[];
      await this.bridge.invoke('set_styles_cmd', { styles });
      this.lastStylesFetchAt = this.now();
      return styles;
    } catch (e) {
      logger.error('[AuthService] Failed to fetch styles:', e);
      return [];
    }
  }

  async refreshStylesIfStale(maxAgeMs = STYLES_MAX_AGE_MS): Promise<Style[]> {
    if (this.now() - this.lastStylesFetchAt < maxAgeMs) return this.getStyles();
    return this.fetchStyles();
  }

  async fetchAiSettings(): Promise<AiSettings | null> {
    try {
      const { access_token: token } = await this.getAuthState();
      if (!token) return this.aiSettingsCache;
      const request = this.get('/settings', true);
      let response = await this.send(request, token);
      if (response.status === 401) response = (await this.repeatAfterRefresh(request)) ?? response;
      if (!response.ok) {
        logger.error('[AuthService] Failed to fetch AI settings:', response.status);
        return this.aiSettingsCache;
      }
      const reply = (await response.json()) as Record<string, unknown>;
      const payload = (reply.data !== undefined && reply.data !== null ? reply.data : reply) as Record<string, unknown>;
      const provider =
        typeof payload.defaultAiProvider === 'string' ? payload.defaultAiProvider.trim().toLowerCase() : '';
      const model = typeof payload.defaultModel === 'string' ? payload.defaultModel.trim() : '';
      this.aiSettingsCache = {
        defaultAiProvider: (AI_PROVIDERS as readonly string[]).includes(provider) ? (provider as AiProvider) : null,
        defaultModel: model !== '' ? model : null,
      };
      return this.aiSettingsCache;
    } catch (e) {
      logger.error('[AuthService] Failed to fetch AI settings:', e);
      return this.aiSettingsCache;
    }
  }

  async fetchRagConfig(): Promise<Record<string, unknown> | null> {
    try {
      const { access_token: token } = await this.getAuthState();
      if (!token) return null;
      const request = this.get('/settings/rag-config', true);
      let response: Response | null = await this.send(request, token);
      if (!response.ok) {
        logger.error('[AuthService] Failed to fetch RAG config:', response.status);
        if (response.status !== 401) return null;
        response = await this.repeatAfterRefresh(request);
        if (!response || !response.ok) return null;
      }
      const reply = await response.json();
      return typeof reply === 'object' && reply !== null && !Array.isArray(reply) ? reply : null;
    } catch (e) {
      logger.error('[AuthService] Error fetching RAG config:', e);
      return null;
    }
  }

  async fetchGeminiStores(): Promise<GeminiStore[]> {
    try {
      const { access_token: token } = await this.getAuthState();
      if (!token) return [];
      const request = this.get('/documents/gemini-stores', true);
      let response = await this.send(request, token);
      if (response.status === 401) response = (await this.repeatAfterRefresh(request)) ?? response;
      if (!response.ok) {
        logger.error('[AuthService] Failed to fetch Gemini stores:', response.status);
        return [];
      }
      const reply = (await response.json()) as { error?: unknown; stores?: unknown };
      if (reply.error) return [];
      if (!Array.isArray(reply.stores)) return [];
      return reply.stores.map((store: Record<string, unknown>) => ({
        ...store,
        id: store.id as string,
        name: `fileSearchStores/${store.id}`,
      }));
    } catch (e) {
      logger.error('[AuthService] Error fetching Gemini stores:', e);
      return [];
    }
  }

  async setDefaultGeminiStore(storeName: string): Promise<boolean> {
    try {
      const { access_token: token } = await this.getAuthState();
      if (!token) return false;
      const prefix = 'fileSearchStores/';
      const id = storeName.startsWith(prefix) ? storeName.slice(prefix.length) : storeName;
      const request: BackendRequest = {
        method: 'POST',
        path: `/documents/gemini-stores/${encodeURIComponent(id)}/default`,
        json: true,
        timeoutMs: this.requestTimeoutMs,
      };
      let response = await this.send(request, token);
      if (response.status === 401) response = (await this.repeatAfterRefresh(request)) ?? response;
      if (response.ok) return true;
      logger.error('[AuthService] Failed to set default Gemini store:', response.status);
      return false;
    } catch (e) {
      logger.error('[AuthService] Error setting default Gemini store:', e);
      return false;
    }
  }

  async fetchProjects(): Promise<Array<Record<string, unknown>>> {
    try {
      const { access_token: token } = await this.getAuthState();
      if (!token) return [];
      const request = this.get('/projects', true);
      let response: Response | null = await this.send(request, token);
      if (!response.ok) {
        logger.error('[AuthService] Failed to fetch projects:', response.status);
        if (response.status !== 401) return [];
        response = await this.repeatAfterRefresh(request);
        if (!response || !response.ok) return [];
      }
      const reply = await response.json();
      return Array.isArray(reply) ? reply : [];
    } catch (e) {
      logger.error('[AuthService] Error fetching projects:', e);
      return [];
    }
  }

  // ---- session ----------------------------------------------------------------

  async validateSession(): Promise<SessionValidation> {
    try {
      if (!hasTokens(await this.getAuthState())) return { valid: false, needsLogin: true, refreshed: false };
      let refreshed = false;
      const expiry = await this.getTokenExpiry();
      if (expiry.isExpired || expiry.isExpiringSoon) {
        if (await this.refreshAccessToken()) {
          refreshed = true;
        } else {
          const stillStored = hasTokens(await this.getAuthState());
          return { valid: false, needsLogin: !stillStored, refreshed: false };
        }
      }
      if (await this.fetchUserInfo()) return { valid: true, needsLogin: false, refreshed };
      const stillStored = hasTokens(await this.getAuthState());
      return { valid: stillStored, needsLogin: !stillStored, refreshed };
    } catch (e) {
      logger.error('[AuthService] Session validation error:', e);
      return { valid: false, needsLogin: true, refreshed: false };
    }
  }

  // ---- transform ----------------------------------------------------------------

  async transformText(
    text: string,
    styleId: string | null | undefined,
    useRag = false,
    projectId?: string | null,
    language?: string | null,
    contextText?: string | null,
    context?: TransformContext | null,
  ): Promise<TransformResult> {
    const raw = { text };
    try {
      if (!styleId) return raw;
      const { access_token: token } = await this.getAuthState();
      if (!token) return raw;
      const aiSettings = await this.fetchAiSettings();
      const body = buildTransformRequest(
        { transcript: text, styleId, useRag, projectId, language, contextText, context },
        aiSettings,
      );
      const request: BackendRequest = {
        method: 'POST',
        path: '/ai/transform',
        json: true,
        body: JSON.stringify(body),
        timeoutMs: this.transformTimeoutMs,
      };
      const response = await this.send(request, token);
      if (response.ok) return (await response.json()) as TransformResult;
      logger.error('[AuthService] Transform failed:', response.status);
      if (response.status !== 401) return raw;
      const repeated = await this.repeatAfterRefresh(request);
      if (repeated && repeated.ok) return (await repeated.json()) as TransformResult;
      return raw;
    } catch (e) {
      logger.error('[AuthService] Transform error:', e);
      return raw;
    }
  }

  // ---- sign-in and out ------------------------------------------------------------

  async completeLogin(accessToken: string, refreshToken: string): Promise<LoginResult> {
    if (!accessToken || accessToken.length < 10) {
      return { success: false, error: 'Access token appears to be invalid or empty' };
    }
    if (!refreshToken || refreshToken.length < 10) {
      return { success: false, error: 'Refresh token appears to be invalid or empty' };
    }
    try {
      await this.bridge.invoke('save_tokens_cmd', { accessToken, refreshToken });
      const user = await this.fetchUserInfo();
      if (!user) {
        logger.error('[AuthService] Failed to fetch user info from:', this.backendUrl);
        return { success: false, error: 'Failed to validate tokens. The server rejected your credentials.' };
      }
      await this.fetchStyles();
      await this.fetchAiSettings();
      void this.notifyAuthChange();
      return { success: true };
    } catch (e) {
      logger.error('[AuthService] Login failed:', e);
      const error =
        e instanceof Error ? e.message : typeof e === 'string' ? e : 'Unknown error during login';
      return { success: false, error };
    }
  }

  async logout(): Promise<void> {
    try {
      await this.bridge.invoke('logout_cmd');
    } catch (e) {
      // A refused sign-out may still have signed this run out (a keyring
      // that kept the tokens is reported after memory was cleared), so the
      // listeners read what the native side holds either way.
      logger.error('[AuthService] Logout failed:', e);
    }
    void this.notifyAuthChange();
  }

  /** Opens the web site's desktop-login page for a new attempt. Throws when the browser cannot be opened. */
  async startLogin(): Promise<void> {
    const attempt = await createDesktopAuthAttempt(this.randomBytes, this.sha256);
    this.desktopAuthAttempt = attempt;
    try {
      await this.bridge.invoke('plugin:opener|open_url', { url: desktopLoginUrl(this.webSiteUrl, attempt) });
    } catch (e) {
      // A newer attempt may have replaced this one meanwhile; leave that alone.
      if (this.desktopAuthAttempt === attempt) this.desktopAuthAttempt = null;
      logger.error('[AuthService] Failed to open browser:', e);
      throw e;
    }
  }

  async completeLoginWithDesktopCode(code: string, state: string): Promise<LoginResult> {
    // An attempt is good for one answer, whatever that answer is.
    const attempt = this.desktopAuthAttempt;
    this.desktopAuthAttempt = null;
    if (!attempt || state !== attempt.state) {
      return { success: false, error: 'This sign-in response did not match the current attempt.' };
    }
    try {
      const tokens = await exchangeDesktopCode(code, attempt.verifier, this.backendUrl, this.fetch, this.exchangeTimeoutMs);
      return await this.completeLogin(tokens.accessToken, tokens.refreshToken);
    } catch (e) {
      if (e instanceof DesktopAuthExchangeError) {
        logger.error('[AuthService] Desktop authorization exchange failed:', e.reason);
        return { success: false, error: e.message };
      }
      logger.error('[AuthService] Desktop authorization exchange failed unexpectedly');
      return { success: false, error: 'Unable to complete sign-in. Please try again.' };
    }
  }
}

export const authService = new AuthService();
