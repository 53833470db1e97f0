import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { base64UrlEncode, createDesktopAuthAttempt, pkceChallenge } from './pkce';
import { DeepLinkCallbackParser, sanitizeCallbackError } from './callback';
import { CallbackReplayGuard } from './replayGuard';
import { exchangeDesktopCode, DesktopAuthExchangeError } from './exchange';
import { listenForCallbacksThenDrain, processAuthCallbacks, sessionHandlers, type RootAuthContext } from './rootAuth';
import { AuthService } from '../services/authService';
import { WEB_SITE_URL } from '../services/backend';
import { REPO_URL } from '../config';
import { FakeNative, makeToken } from '../test/fakeNative';
import { RestService, json } from '../test/restService';

const fixture = JSON.parse(
  readFileSync(new URL('../../../tests/fixtures/bridge/opener-urls.json', import.meta.url), 'utf8'),
) as { signIn: { url: string }; urls: Array<{ url: string; allowed: boolean }> };
const expand = (u: string) => u.replaceAll('{webSiteUrl}', WEB_SITE_URL).replaceAll('{repoUrl}', REPO_URL);

const CODE = 'ab'.repeat(32);
const STATE = 'S'.repeat(43);
const cb = (query: string) => `talvoro://auth/callback?${query}`;

/** Hands out 0x00, 0x01, ... so the attempt is the fixture's. */
function countingRandom() {
  let next = 0;
  return (n: number) => Uint8Array.from({ length: n }, () => next++);
}

describe('PKCE attempt', () => {
  it('matches the RFC 7636 vector', async () => {
    expect(await pkceChallenge('dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk')).toBe('E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM');
    expect(base64UrlEncode(new Uint8Array([0xfb, 0xff, 0xfe]))).toBe('-__-');
  });

  it('draws 32 secure bytes each for verifier and state', async () => {
    const a = await createDesktopAuthAttempt();
    const b = await createDesktopAuthAttempt();
    for (const v of [a.state, a.verifier, a.challenge]) expect(v).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(new Set([a.state, a.verifier, b.state, b.verifier]).size).toBe(4);
    expect(a.challenge).toBe(await pkceChallenge(a.verifier));
  });
});

describe('callback parser', () => {
  it.each([
    ['https://talvoro.example/x', { kind: 'ignore' }],
    ['TALVORO://auth/callback?code=1', { kind: 'ignore' }],
    ['talvoro://AUTH/callback?code=1', { kind: 'ignore' }],
    ['talvoro://auth/callback/?code=1', { kind: 'ignore' }],
    ['talvoro://auth:8080/callback?code=1', { kind: 'ignore' }],
    ['talvoro://me@auth/callback?code=1', { kind: 'ignore' }],
    ['talvoro://auth/other?code=1', { kind: 'ignore' }],
    ['talvoro://auth:99999/callback', { kind: 'invalid', message: 'The sign-in callback was malformed. Please try again.' }],
    [cb(`code=${CODE}&state=${STATE}`), { kind: 'code', code: CODE, state: STATE }],
    [cb(`code=${CODE.toUpperCase()}&state=${STATE}&code=zz#frag`), { kind: 'code', code: CODE.toUpperCase(), state: STATE }],
    [cb(`code=${CODE}&state=${STATE}&error=`), { kind: 'error', message: 'Sign-in was not completed. Please try again.' }],
    [cb('error=access_denied&error_description=You+said+%22no%22'), { kind: 'error', message: 'You said "no"' }],
    [cb(`code=${CODE.slice(1)}&state=${STATE}`), { kind: 'invalid', message: 'The sign-in callback contained an invalid authorization code.' }],
    [cb(`code=${CODE}a&state=${STATE}`), { kind: 'invalid', message: 'The sign-in callback contained an invalid authorization code.' }],
    [cb(`code=${'g'.repeat(64)}&state=${STATE}`), { kind: 'invalid', message: 'The sign-in callback contained an invalid authorization code.' }],
    [cb(`code=${CODE}&state=${STATE.slice(1)}`), { kind: 'invalid', message: 'The sign-in callback contained an invalid authorization code.' }],
    [cb(`code=${CODE}&state=${STATE}x`), { kind: 'invalid', message: 'The sign-in callback contained an invalid authorization code.' }],
    [cb(`code=${CODE}`), { kind: 'invalid', message: 'The sign-in callback contained an invalid authorization code.' }],
    [cb('state=x'), { kind: 'invalid', message: 'The sign-in callback did not contain an authorization code.' }],
  ])('%s', (url, expected) => {
    expect(DeepLinkCallbackParser(url)).toEqual(expected);
  });

  it.each([
    [undefined, 'Sign-in was not completed. Please try again.'],
    [' \u0000\u0007 ', 'Sign-in was not completed. Please try again.'],
    ['line one\r\n\tline two\u007f', 'line one line two'],
    ['<img src=x onerror=alert(1)>', '<img src=x onerror=alert(1)>'],
    [('x'.repeat(99) + '\n').repeat(4), ('x'.repeat(99) + ' ').repeat(3).slice(0, 300)],
  ])('error description %j', (input, shown) => {
    expect(sanitizeCallbackError(input)).toBe(shown);
  });
});

describe('replay guard', () => {
  it('claims a code once and forgets the oldest past 128', () => {
    const guard = new CallbackReplayGuard();
    const code = (i: number) => ({ kind: 'code' as const, code: i.toString(16).padStart(64, '0'), state: STATE });
    expect(guard.claim({ kind: 'ignore' })).toBe(false);
    expect(guard.claim(code(0))).toBe(true);
    expect(guard.claim(code(0))).toBe(false);
    for (let i = 1; i < 128; i++) expect(guard.claim(code(i))).toBe(true);
    expect(guard.claim(code(0))).toBe(false); // 128 held: still remembered
    expect(guard.claim(code(128))).toBe(true); // evicts code 0
    expect(guard.claim(code(0))).toBe(true);
    expect(guard.claim(code(2))).toBe(false);
  });
});

const service = new RestService();
beforeAll(() => service.start());
afterAll(() => service.stop());
beforeEach(() => service.reset());
afterEach(() => vi.restoreAllMocks());

const GOOD_TOKENS = { tokens: { accessToken: 'access-token-1', refreshToken: 'refresh-token-1' } };
const VERIFIER = 'v'.repeat(43);

describe('exchange', () => {
  it.each([
    [200, GOOD_TOKENS, null],
    [400, {}, ['rejected', 'This sign-in link is invalid, expired, or has already been used. Please sign in again.']],
    [401, {}, ['rejected', 'This sign-in link is invalid, expired, or has already been used. Please sign in again.']],
    [503, {}, ['unavailable', 'The sign-in service is unavailable. Please try again shortly.']],
    [200, 'not json', ['invalidResponse', 'The sign-in service returned an invalid response. Please try again.']],
    [200, { tokens: { accessToken: 'a'.repeat(9), refreshToken: 'r'.repeat(10) } }, ['invalidResponse', 'The sign-in service returned an invalid response. Please try again.']],
    [200, { accessToken: 'a'.repeat(10), refreshToken: 'r'.repeat(10) }, ['invalidResponse', 'The sign-in service returned an invalid response. Please try again.']],
  ])('status %s reply %j', async (status, body, failure) => {
    service.reply('POST', '/auth/desktop/exchange', status, body);
    const outcome = await exchangeDesktopCode(CODE, VERIFIER, `${service.url}/`).catch((e) => e);
    if (failure === null) expect(outcome).toEqual({ accessToken: 'access-token-1', refreshToken: 'refresh-token-1' });
    else expect([outcome.reason, outcome.message]).toEqual(failure);
    const [req] = service.seen('POST', '/auth/desktop/exchange');
    expect(req.json()).toEqual({ code: CODE, codeVerifier: VERIFIER });
    expect(req.headers['content-type']).toBe('application/json');
    expect(req.headers.authorization).toBeUndefined();
  });

  it.each([
    ['a bad code', 'x', VERIFIER, 'The sign-in callback contained an invalid authorization code.'],
    ['a bad verifier', CODE, 'short', 'The sign-in proof is invalid.'],
  ])('%s is refused without a request', async (_n, code, verifier, message) => {
    await expect(exchangeDesktopCode(code, verifier, service.url)).rejects.toMatchObject({ reason: 'invalidCode', message });
    expect(service.requests).toHaveLength(0);
  });

  it('a service that does not answer in time is unavailable', async () => {
    service.on('POST', '/auth/desktop/exchange', () => {});
    const error = await exchangeDesktopCode(CODE, VERIFIER, service.url, undefined, 100).catch((e) => e);
    expect(error).toBeInstanceOf(DesktopAuthExchangeError);
    expect(error.message).toBe('The sign-in service is unavailable. Check your connection and try again.');
  });
});

describe('sign-in through the browser', () => {
  let native: FakeNative;
  let auth: AuthService;
  let lines: unknown[][];
  beforeEach(() => {
    native = new FakeNative();
    auth = new AuthService({ bridge: native, backendUrl: service.url, randomBytes: countingRandom() });
    lines = [];
    vi.spyOn(console, 'error').mockImplementation((...a) => void lines.push(a));
    vi.spyOn(console, 'log').mockImplementation((...a) => void lines.push(a));
  });

  const openedUrl = () => native.callsOf('plugin:opener|open_url').at(-1)?.url as string;
  const stateOf = (url: string) => new URL(url).searchParams.get('state')!;

  it('opens exactly the URL that the native opener scope admits', async () => {
    await auth.startLogin();
    expect(native.callsOf('plugin:opener|open_url')).toEqual([{ url: expand(fixture.signIn.url) }]);
    expect(fixture.urls).toContainEqual({ url: fixture.signIn.url, allowed: true });
  });

  it('completes with the current attempt and tells nobody the tokens', async () => {
    service.reply('POST', '/auth/desktop/exchange', 200, GOOD_TOKENS);
    service.reply('GET', '/auth/me', 200, { id: 'u', email: 'u@x.example' });
    service.reply('GET', '/styles', 200, []);
    service.reply('GET', '/settings', 200, {});
    await auth.startLogin();
    expect(await auth.completeLoginWithDesktopCode(CODE, stateOf(openedUrl()))).toEqual({ success: true });
    expect(native.state).toMatchObject({ access_token: 'access-token-1', refresh_token: 'refresh-token-1' });
    expect(service.seen('POST', '/auth/desktop/exchange')[0].json().codeVerifier).toBe('AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8');
    expect(openedUrl()).not.toContain('AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8'); // the verifier stays home
    expect(JSON.stringify(lines)).not.toMatch(/access-token-1|refresh-token-1/);
  });

  it('a state from an older attempt consumes the current one and sends nothing', async () => {
    await auth.startLogin();
    const older = stateOf(openedUrl());
    await auth.startLogin();
    const current = stateOf(openedUrl());
    const mismatch = { success: false, error: 'This sign-in response did not match the current attempt.' };
    expect(await auth.completeLoginWithDesktopCode(CODE, older)).toEqual(mismatch);
    expect(await auth.completeLoginWithDesktopCode(CODE, current)).toEqual(mismatch);
    expect(service.requests).toHaveLength(0);
  });

  it('a browser that cannot be opened clears the attempt and throws', async () => {
    native.overrides.set('plugin:opener|open_url', (args) => {
      throw `Not allowed to open url ${args.url}`;
    });
    await expect(auth.startLogin()).rejects.toMatch(/^Not allowed to open url /);
    expect(lines[0][0]).toBe('[AuthService] Failed to open browser:');
    expect(await auth.completeLoginWithDesktopCode(CODE, STATE)).toMatchObject({ success: false });
  });

  describe('at the root', () => {
    let ui: { authenticated: boolean; error: string; open: boolean; logins: number };
    let ctx: RootAuthContext;
    beforeEach(() => {
      ui = { authenticated: false, error: '', open: true, logins: 0 };
      ctx = {
        bridge: native,
        auth,
        analytics: { loginCompleted: () => void ui.logins++ },
        guard: new CallbackReplayGuard(),
        setAuthenticated: (v) => void (ui.authenticated = v),
        setSelectedStyle: () => {},
        setLoginError: (m) => void (ui.error = m),
        setLoginDialogOpen: (o) => void (ui.open = o),
      };
      service.reply('POST', '/auth/desktop/exchange', 200, GOOD_TOKENS);
      service.reply('GET', '/auth/me', 200, { id: 'u', email: 'u@x.example' });
      service.reply('GET', '/styles', 200, []);
      service.reply('GET', '/settings', 200, {});
    });

    it('signs in once per code, then closes the dialog and hides the window', async () => {
      await auth.startLogin();
      const url = cb(`code=${CODE}&state=${stateOf(openedUrl())}`);
      await processAuthCallbacks([url, url], ctx);
      expect(ui).toEqual({ authenticated: true, error: '', open: false, logins: 1 });
      expect(service.seen('POST', '/auth/desktop/exchange')).toHaveLength(1);
      const windowCalls = native.calls.filter((c) => c.cmd.startsWith('plugin:window|'));
      expect(windowCalls).toEqual([
        { cmd: 'plugin:window|set_size', args: { label: 'main', value: { Logical: { width: 420, height: 176 } } } },
        { cmd: 'plugin:window|hide', args: { label: 'main' } },
      ]);
    });

    it('brings back a recovery view the sign-in covered instead of hiding the window', async () => {
      let restored = 0;
      ctx.restoreRescued = async () => ++restored > 0;
      await auth.startLogin();
      await processAuthCallbacks([cb(`code=${CODE}&state=${stateOf(openedUrl())}`)], ctx);
      expect(ui).toMatchObject({ authenticated: true, open: false });
      expect(restored).toBe(1);
      expect(native.calls.filter((c) => c.cmd.startsWith('plugin:window|'))).toEqual([]);
    });

    it('stops at the first rejected URL of a list', async () => {
      await auth.startLogin();
      const valid = cb(`code=${CODE}&state=${stateOf(openedUrl())}`);
      await processAuthCallbacks(['https://elsewhere.example', cb('state=x'), valid], ctx);
      expect(ui).toMatchObject({ open: true, error: 'The sign-in callback did not contain an authorization code.' });
      expect(service.requests).toHaveLength(0);
      expect(lines.map((l) => l[0])).toContain('[App] Desktop authentication callback was rejected');
    });

    it('drains only after listening, and processes both roads', async () => {
      await auth.startLogin();
      native.pendingDeepLinks = [cb(`code=${CODE}&state=${stateOf(openedUrl())}`)];
      await listenForCallbacksThenDrain(ctx);
      const order = native.calls.map((c) => c.cmd).filter((c) => c === 'plugin:event|listen' || c === 'drain_pending_deep_links');
      expect(order).toEqual(['plugin:event|listen', 'drain_pending_deep_links']);
      expect(ui.authenticated).toBe(true);

      native.fire('deep-link-received', { urls: [cb('error=denied&error_description=Nope')] });
      await vi.waitFor(() => expect(ui).toMatchObject({ open: true, error: 'Nope' }));
    });

    it('an invalid session that cannot be refreshed asks for the login dialog', async () => {
      native.signIn(makeToken({ exp: 1 }), 'refresh-token-1');
      service.reply('POST', '/auth/refresh', 401);
      const sleepless = new AuthService({ bridge: native, backendUrl: service.url, sleep: async () => {} });
      await sessionHandlers({ ...ctx, auth: sleepless }).recoverInvalidSession();
      expect(service.seen('POST', '/auth/refresh')).toHaveLength(2);
      expect(native.emitted).toEqual([{ event: 'auth:show-login-dialog', payload: null }]);
      expect(ui.authenticated).toBe(false);
    });
  });
});

describe('session handlers', () => {
  it('a recovered session sets the flag and reloads the profile', async () => {
    const native = new FakeNative().signIn(makeToken({ exp: 1 }), 'refresh-token-1');
    service.reply('POST', '/auth/refresh', 200, { accessToken: makeToken({ exp: 4102444800 }) });
    service.on('GET', '/auth/me', (_r, res) => json(res, 200, { id: 'u', email: 'u@x.example' }));
    const auth = new AuthService({ bridge: native, backendUrl: service.url });
    let authenticated = false;
    const handlers = sessionHandlers({
      bridge: native, auth, analytics: { loginCompleted() {} }, guard: new CallbackReplayGuard(),
      setAuthenticated: (v) => void (authenticated = v), setSelectedStyle() {}, setLoginError() {}, setLoginDialogOpen() {},
    });
    await handlers.recoverInvalidSession();
    expect(authenticated).toBe(true);
    expect(native.state.user).toMatchObject({ id: 'u' });
  });
});
