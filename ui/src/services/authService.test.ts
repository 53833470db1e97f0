import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { AuthService, buildTransformRequest } from './authService';
import { Analytics, FIRST_INJECTION_KEY } from './analytics';
import { FakeNative, makeToken, style } from '../test/fakeNative';
import { RestService, json } from '../test/restService';

const HOUR = 3600_000;
const service = new RestService();
let native: FakeNative;
let auth: AuthService;
let sleeps: number[];
let consoleLines: unknown[][];

// Tokens that must never show up on the console.
const OLD = makeToken({ exp: Math.floor((Date.now() + HOUR) / 1000) }, 'old-secret');
const NEW = makeToken({ exp: Math.floor((Date.now() + 2 * HOUR) / 1000) }, 'new-secret');
const REFRESH = 'refresh-secret-1';

function makeService(extra: Partial<ConstructorParameters<typeof AuthService>[0]> = {}) {
  return new AuthService({
    bridge: native,
    backendUrl: service.url,
    sleep: async (ms) => void sleeps.push(ms),
    ...extra,
  });
}

beforeAll(() => service.start());
afterAll(() => service.stop());
beforeEach(() => {
  service.reset();
  native = new FakeNative().signIn(OLD, REFRESH, { id: 'u1', email: 'a@b.example' });
  sleeps = [];
  consoleLines = [];
  vi.spyOn(console, 'error').mockImplementation((...args) => void consoleLines.push(args));
  vi.spyOn(console, 'log').mockImplementation((...args) => void consoleLines.push(args));
  auth = makeService();
});
afterEach(() => {
  const text = consoleLines.map((l) => l.map((a) => (a instanceof Error ? `${a.message}` : String(a))).join(' '));
  for (const secret of [OLD, NEW, REFRESH, 'refresh-secret-2']) {
    expect(text.join('\n')).not.toContain(secret);
  }
  vi.restoreAllMocks();
});

const bearer = (method: string, path: string) => service.seen(method, path).map((r) => r.headers.authorization);

describe('the 401 rule', () => {
  // name, method, path, success reply, call, its success value, its failure value
  const ops: Array<[string, string, string, unknown, (a: AuthService) => Promise<unknown>, unknown, unknown]> = [
    ['fetchUserInfo', 'GET', '/auth/me', { id: 'u1', email: 'a@b.example', extra: 1 }, (a) => a.fetchUserInfo(), { id: 'u1', email: 'a@b.example' }, null],
    ['fetchStyles', 'GET', '/styles', [style('s1')], (a) => a.fetchStyles(), [style('s1')], []],
    ['fetchAiSettings', 'GET', '/settings', { defaultAiProvider: 'openai', defaultModel: 'm' }, (a) => a.fetchAiSettings(), { defaultAiProvider: 'openai', defaultModel: 'm' }, null],
    ['fetchRagConfig', 'GET', '/settings/rag-config', { ragStatus: 'ready' }, (a) => a.fetchRagConfig(), { ragStatus: 'ready' }, null],
    ['fetchGeminiStores', 'GET', '/documents/gemini-stores', { stores: [{ id: 'x' }] }, (a) => a.fetchGeminiStores(), [{ id: 'x', name: 'fileSearchStores/x' }], []],
    ['setDefaultGeminiStore', 'POST', '/documents/gemini-stores/x/default', {}, (a) => a.setDefaultGeminiStore('x'), true, false],
    ['fetchProjects', 'GET', '/projects', [{ id: 'p', name: 'P' }], (a) => a.fetchProjects(), [{ id: 'p', name: 'P' }], []],
    ['transformText', 'POST', '/ai/transform', { text: 'Done.', styleName: 'S' }, (a) => a.transformText('raw', 's1'), { text: 'Done.', styleName: 'S' }, { text: 'raw' }],
  ];

  it.each(ops)('%s: refreshes once and repeats once with the new bearer', async (_n, method, path, body, call, success) => {
    service.reply('GET', '/settings', 200, {}); // the transform reads the AI settings first
    service.sequence(method, path, [[401], [200, body]]);
    service.reply('POST', '/auth/refresh', 200, { access_token: NEW, refresh_token: 'refresh-secret-2' });

    expect(await call(auth)).toEqual(success);
    expect(bearer(method, path)).toEqual([`Bearer ${OLD}`, `Bearer ${NEW}`]);
    expect(service.seen('POST', '/auth/refresh').map((r) => r.json())).toEqual([{ refreshToken: REFRESH }]);
    expect([native.state.access_token, native.state.refresh_token]).toEqual([NEW, 'refresh-secret-2']);
  });

  it.each(ops)('%s: the repeated answer is final', async (_n, method, path, _body, call, _success, failure) => {
    service.reply('GET', '/settings', 200, {});
    service.reply(method, path, 401);
    service.reply('POST', '/auth/refresh', 200, { accessToken: NEW });
    expect(await call(auth)).toEqual(failure);
    expect(service.seen(method, path)).toHaveLength(2);
  });

  it.each([
    ['an uncured 401 signs out', 401, 1, { valid: false, needsLogin: true, refreshed: false }],
    ['a 500 keeps the tokens', 500, 0, { valid: true, needsLogin: false, refreshed: false }],
  ])('GET /auth/me: %s', async (_n, status, logouts, validation) => {
    service.reply('GET', '/auth/me', status);
    service.reply('POST', '/auth/refresh', 401, { error: 'expired' });
    expect(await auth.validateSession()).toEqual(validation);
    expect(native.callsOf('logout_cmd')).toHaveLength(logouts);
    expect(native.state.refresh_token).toBe(logouts ? null : REFRESH);
  });

  it('a profile the native record refuses counts as none, without a logout', async () => {
    service.reply('GET', '/auth/me', 200, { id: 'u2' });
    expect(await auth.fetchUserInfo()).toBeNull();
    expect(native.callsOf('logout_cmd')).toHaveLength(0);
    expect(consoleLines.some((l) => l[0] === '[AuthService] Unexpected error in fetchUserInfo:')).toBe(true);
  });
});

describe('token refresh', () => {
  it('three concurrent callers share one POST /auth/refresh', async () => {
    service.on('POST', '/auth/refresh', (_req, res) => {
      setTimeout(() => json(res, 200, { access_token: NEW, refresh_token: 'refresh-secret-2' }), 50);
    });
    const seen: Array<string | null> = [];
    auth.onAuthChange((s) => void seen.push(s.access_token));
    expect(await Promise.all([auth.refreshAccessToken(), auth.refreshAccessToken(), auth.refreshAccessToken()])).toEqual([true, true, true]);
    expect(service.seen('POST', '/auth/refresh')).toHaveLength(1);
    expect(native.callsOf('save_tokens_cmd')).toEqual([{ accessToken: NEW, refreshToken: 'refresh-secret-2' }]);
    expect(seen).toEqual([NEW]);
    // The slot is free again afterwards.
    await auth.refreshAccessToken();
    expect(service.seen('POST', '/auth/refresh')).toHaveLength(2);
  });

  it.each([
    ['snake case', 200, { access_token: NEW, refresh_token: 'refresh-secret-2' }, true, [NEW, 'refresh-secret-2']],
    ['camel case, access only: keeps the refresh token', 200, { accessToken: NEW }, true, [NEW, REFRESH]],
    ['no access token', 200, { refresh_token: 'refresh-secret-2' }, false, [OLD, REFRESH]],
    ['204 without a body', 204, undefined, false, [OLD, REFRESH]],
    ['non-JSON reply', 200, `{"access_token":"${NEW}`, false, [OLD, REFRESH]],
  ])('reply %s', async (_n, status, body, ok, tokens) => {
    service.reply('POST', '/auth/refresh', status, body);
    const result = await auth.runRefreshOnce();
    expect(result.ok).toBe(ok);
    if (!ok && status === 200 && typeof body === 'object') expect(result.status).toBe(200);
    expect([native.state.access_token, native.state.refresh_token]).toEqual(tokens);
  });

  const expired = makeToken({ exp: 1 }, 'old-secret');
  it.each([
    ['two 401s end it without the second wait', [[401], [401]], expired, false, 2, [1000]],
    ['a 500 between resets the count', [[401], [500], [401]], expired, false, 3, [1000, 2000]],
    ['succeeds on the third attempt', [[500], [503], [200, { accessToken: NEW }]], expired, true, 3, [1000, 2000]],
    ['a token that never expires counts as valid elsewhere', [[500]], makeToken({ sub: 'x' }), true, 1, []],
  ] as Array<[string, Array<[number, unknown?]>, string, boolean, number, number[]]>)('with retries: %s', async (_n, answers, token, result, posts, waits) => {
    native.state.access_token = token;
    service.sequence('POST', '/auth/refresh', answers);
    expect(await auth.refreshAccessTokenWithRetry()).toBe(result);
    expect(service.seen('POST', '/auth/refresh')).toHaveLength(posts);
    expect(sleeps).toEqual(waits);
  });

  it('stops at once when the refresh token disappears between attempts', async () => {
    native.state.access_token = makeToken({ exp: 1 });
    service.on('POST', '/auth/refresh', (_req, res) => {
      native.state.refresh_token = null;
      json(res, 500);
    });
    expect(await auth.refreshAccessTokenWithRetry()).toBe(false);
    expect(sleeps).toEqual([]);
  });

  it.each([
    ['url-safe characters in the payload', makeToken({ exp: 4102444800, pad: '>>>???' }), false, false],
    ['two segments', 'a.b', true, true],
    ['four segments', 'a.b.c.d', true, true],
    ['no exp claim', makeToken({ sub: 'x' }), false, false],
    ['expired', makeToken({ exp: 1 }), true, true],
    ['five minutes left', makeToken({ exp: Math.floor((Date.now() + 300_000) / 1000) }), false, true],
    ['payload not JSON', 'a.bm90IGpzb24.c', true, true],
  ])('token expiry: %s', async (_n, token, expired, soon) => {
    native.state.access_token = token;
    expect(await auth.getTokenExpiry()).toMatchObject({ isExpired: expired, isExpiringSoon: soon });
  });
});

describe('styles, settings, stores', () => {
  it('never stores hidden styles; a failed fetch keeps the stored ones and the fetch time', async () => {
    service.reply('GET', '/styles', 200, [style('a'), style('h', { isHidden: true }), style('b', { isHidden: false })]);
    expect((await auth.fetchStyles()).map((s) => s.id)).toEqual(['a', 'b']);
    expect(native.state.styles.map((s) => s.id)).toEqual(['a', 'b']);
    expect(native.state.styles[1]).not.toHaveProperty('isHidden');

    // Fresh: answered from the stored list without a request.
    expect((await auth.refreshStylesIfStale()).map((s) => s.id)).toEqual(['a', 'b']);
    expect(service.seen('GET', '/styles')).toHaveLength(1);

    service.reply('GET', '/styles', 500);
    expect(await auth.refreshStylesIfStale(0)).toEqual([]);
    service.reply('GET', '/styles', 200, [style('c', { prompt: undefined })]);
    expect(await auth.fetchStylesFromBackend()).toEqual([]);
    expect(native.state.styles.map((s) => s.id)).toEqual(['a', 'b']);
    expect(await auth.refreshStylesIfStale()).toHaveLength(2); // the failures did not move the fetch time
    expect(service.seen('GET', '/styles')).toHaveLength(3);
  });

  it.each([
    ['top level', { defaultAiProvider: ' OpenAI ', defaultModel: ' gpt ' }, { defaultAiProvider: 'openai', defaultModel: 'gpt' }],
    ['under data', { data: { defaultAiProvider: 'gemini', defaultModel: '' } }, { defaultAiProvider: 'gemini', defaultModel: null }],
    ['data null falls back to the reply', { data: null, defaultAiProvider: 'other' }, { defaultAiProvider: null, defaultModel: null }],
  ])('AI settings %s', async (_n, reply, expected) => {
    service.reply('GET', '/settings', 200, reply);
    expect(await auth.fetchAiSettings()).toEqual(expected);
    service.reply('GET', '/settings', 500);
    expect(await auth.fetchAiSettings()).toEqual(expected); // the cache answers failures
    expect(service.seen('GET', '/settings')[0].headers['content-type']).toBe('application/json');
  });

  it.each([
    ['fileSearchStores/abc', '/documents/gemini-stores/abc/default'],
    ['abc', '/documents/gemini-stores/abc/default'],
    ['fileSearchStores/a/b c', '/documents/gemini-stores/a%2Fb%20c/default'],
  ])('default store %s posts to %s', async (name, path) => {
    service.reply('POST', path, 204);
    expect(await auth.setDefaultGeminiStore(name)).toBe(true);
    expect(service.seen('POST', path)).toHaveLength(1);
  });

  it('document stores: an error member or a 204 gives none', async () => {
    service.reply('GET', '/documents/gemini-stores', 200, { stores: [{ id: '1', name: 'old', displayName: 'D' }] });
    expect(await auth.fetchGeminiStores()).toEqual([{ id: '1', name: 'fileSearchStores/1', displayName: 'D' }]);
    service.reply('GET', '/documents/gemini-stores', 200, { error: 'not configured', stores: [{ id: '1' }] });
    expect(await auth.fetchGeminiStores()).toEqual([]);
    service.reply('GET', '/projects', 204);
    expect(await auth.fetchProjects()).toEqual([]);
  });

  it('sends nothing without an access token', async () => {
    native.state.access_token = null;
    expect(await auth.fetchStyles()).toEqual([]);
    expect(await auth.fetchProjects()).toEqual([]);
    expect(await auth.setDefaultGeminiStore('x')).toBe(false);
    expect(await auth.transformText('raw', 's1')).toEqual({ text: 'raw' });
    expect(service.requests).toHaveLength(0);
  });
});

describe('transform', () => {
  it.each([
    ['minimal', {}, { transcript: 't', styleId: 's' }],
    ['english is never sent', { language: 'en' }, { transcript: 't', styleId: 's' }],
    ['other language', { language: 'de' }, { transcript: 't', styleId: 's', language: 'de' }],
    ['project without RAG is dropped', { projectId: 'p' }, { transcript: 't', styleId: 's' }],
    ['RAG with project', { useRag: true, projectId: 'p' }, { transcript: 't', styleId: 's', useRag: true, projectId: 'p' }],
    ['RAG without project', { useRag: true, projectId: null }, { transcript: 't', styleId: 's', useRag: true }],
    ['context text', { contextText: 'Hi Bob' }, { transcript: 't', styleId: 's', contextText: 'Hi Bob' }],
    ['empty context text', { contextText: '' }, { transcript: 't', styleId: 's' }],
    ['context with a type', { context: { type: 'email', platform: 'gmail' } }, { transcript: 't', styleId: 's', context: { type: 'email', platform: 'gmail' } }],
    ['context without a type', { context: { type: '', platform: 'x' } }, { transcript: 't', styleId: 's' }],
  ])('request body: %s', (_n, extra, body) => {
    expect(buildTransformRequest({ transcript: 't', styleId: 's', ...extra }, null)).toEqual(body);
  });

  it('sends the body and gives the raw text back on failure or time-out', async () => {
    service.reply('GET', '/settings', 200, {});
    service.reply('POST', '/ai/transform', 200, { text: 'Polished.', provider: 'openai' });
    expect(await auth.transformText('raw', 's1', true, 'p1', 'fr', 'ctx', { type: 'email', platform: 'x' })).toEqual({
      text: 'Polished.',
      provider: 'openai',
    });
    expect(service.seen('POST', '/ai/transform')[0].json()).toEqual({
      transcript: 'raw', styleId: 's1', language: 'fr', useRag: true, projectId: 'p1', contextText: 'ctx', context: { type: 'email', platform: 'x' },
    });
    expect(await auth.transformText('raw', null)).toEqual({ text: 'raw' });
    expect(service.seen('POST', '/ai/transform')).toHaveLength(1);

    service.reply('POST', '/ai/transform', 500);
    expect(await auth.transformText('raw', 's1')).toEqual({ text: 'raw' });
    service.on('POST', '/ai/transform', () => {});
    expect(await makeService({ transformTimeoutMs: 100 }).transformText('raw', 's1')).toEqual({ text: 'raw' });
  });
});

describe('login completion and logout', () => {
  it.each([
    ['short access token', 'short', 'refresh-secret-1', 'Access token appears to be invalid or empty'],
    ['empty refresh token', NEW, '', 'Refresh token appears to be invalid or empty'],
  ])('%s is refused before anything is stored', async (_n, access, refresh, error) => {
    expect(await auth.completeLogin(access, refresh)).toEqual({ success: false, error });
    expect(native.callsOf('save_tokens_cmd')).toHaveLength(0);
  });

  it('stores tokens, profile, styles and settings, then notifies', async () => {
    native = new FakeNative();
    auth = makeService();
    service.reply('GET', '/auth/me', 200, { id: 'u9', email: 'n@b.example', name: 'N' });
    service.reply('GET', '/styles', 200, [style('s')]);
    service.reply('GET', '/settings', 200, { defaultAiProvider: 'anthropic' });
    const notified = new Promise((resolve) => auth.onAuthChange(resolve));
    expect(await auth.completeLogin(NEW, REFRESH)).toEqual({ success: true });
    expect(native.state).toMatchObject({ access_token: NEW, refresh_token: REFRESH, user: { id: 'u9', name: 'N', profileImage: null } });
    expect(native.state.styles).toHaveLength(1);
    expect(await notified).toMatchObject({ access_token: NEW });
  });

  it('reports a rejected profile and a refused store with their texts', async () => {
    service.reply('GET', '/auth/me', 403);
    expect(await auth.completeLogin(NEW, REFRESH)).toEqual({
      success: false,
      error: 'Failed to validate tokens. The server rejected your credentials.',
    });
    native.overrides.set('save_tokens_cmd', () => {
      throw 'Cannot create an item in a locked collection';
    });
    expect(await auth.completeLogin(NEW, REFRESH)).toEqual({ success: false, error: 'Cannot create an item in a locked collection' });
  });

  it('logout clears the native account and notifies', async () => {
    const seen: unknown[] = [];
    auth.onAuthChange((s) => void seen.push(s.access_token));
    await auth.logout();
    await vi.waitFor(() => expect(seen).toEqual([null]));
  });

  it.each([
    // The store file could not be saved: nothing was cleared.
    ['with the account kept', false, OLD],
    // The keyring refused after the store file and memory were cleared.
    ['after the account was cleared', true, null],
  ])('a refused logout %s is logged and notifies what the native side holds', async (_n, cleared, token) => {
    native.overrides.set('logout_cmd', () => {
      if (cleared) Object.assign(native.state, { user: null, access_token: null, refresh_token: null });
      throw 'Could not access OS credential store: The keyring is locked and was not unlocked';
    });
    const seen: unknown[] = [];
    auth.onAuthChange((s) => void seen.push(s.access_token));
    await auth.logout();
    await vi.waitFor(() => expect(seen).toEqual([token]));
    expect(consoleLines.at(-1)).toEqual([
      '[AuthService] Logout failed:',
      'Could not access OS credential store: The keyring is locked and was not unlocked',
    ]);
  });

  it('initialize subscribes to the tray logout once and loads what is missing', async () => {
    native.state.user = null;
    service.reply('GET', '/auth/me', 200, { id: 'u1', email: 'a@b.example' });
    await auth.initialize();
    await auth.initialize();
    expect(native.listenerCount('auth:logged-out')).toBe(1);
    expect(service.seen('GET', '/auth/me')).toHaveLength(1);
    expect(service.seen('GET', '/styles')).toHaveLength(0); // styles wait for a later call
    const seen: unknown[] = [];
    auth.onAuthChange((s) => void seen.push(s.user));
    native.fire('auth:logged-out', null);
    await vi.waitFor(() => expect(seen).toHaveLength(1));
  });
});

describe('analytics', () => {
  it('posts the event shape and the first-paste event only once', async () => {
    const store = new Map<string, string>();
    const storage = { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v) };
    const a = new Analytics({ backendUrl: service.url, storage: () => storage, platform: () => 'Linux x86_64', now: () => 0 });
    service.reply('POST', '/analytics/event', 204);
    const props = { method: 'clipboard', restoreFocus: true, transformed: false, ragEnabled: false, ragUsed: false, outputLength: 12 };
    a.injectionSucceeded(props);
    a.injectionSucceeded(props);
    a.injectionFailed({ method: 'clipboard', restoreFocus: true, reason: 'x'.repeat(250) });
    await service.waitForRequests(4);
    const events = service.requests.map((r) => r.json());
    expect(events.map((e) => e.name)).toEqual([
      'desktop_injection_succeeded',
      'desktop_first_injection_succeeded',
      'desktop_injection_succeeded',
      'desktop_injection_failed',
    ]);
    expect(events[0]).toEqual({
      name: 'desktop_injection_succeeded',
      properties: { app: 'desktop', platform: 'Linux x86_64', version: '0.2.0-beta.2', ...props, timestamp: '1970-01-01T00:00:00.000Z' },
      path: 'desktop://app',
    });
    expect(events[3].properties.reason).toHaveLength(200);
    expect(store.get(FIRST_INJECTION_KEY)).toBe('true');
    expect(service.requests.every((r) => r.headers.authorization === undefined)).toBe(true);
  });
});
