// The local stand-in for the maker's service, run as the end-to-end suites
// run it: a separate process on a port, reached with the page's origin.
import { spawn, type ChildProcess } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const SERVER = fileURLToPath(new URL('../../../tools/standin/server.mjs', import.meta.url));
const ORIGIN = 'zolan://localhost';
let child: ChildProcess;
let base = '';

beforeAll(async () => {
  child = spawn(process.execPath, [SERVER, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  base = await new Promise<string>((resolve, reject) => {
    let out = '';
    child.stdout!.on('data', (d) => {
      out += d;
      const m = /\[FakeService\] ready port=(\d+)/.exec(out);
      if (m) resolve(`http://127.0.0.1:${m[1]}`);
    });
    child.once('exit', (code) => reject(new Error(`service exited with ${code}`)));
  });
});
afterAll(() => {
  child.kill('SIGTERM');
});

const call = (method: string, path: string, body?: unknown, token?: string) =>
  fetch(`${base}${path}`, {
    method,
    headers: {
      Origin: ORIGIN,
      'Content-Type': 'application/json',
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
const json = async (res: Response) => res.json() as Promise<any>;

describe('fake service REST API', () => {
  it('answers the preflight of a Bearer request from the page origin', async () => {
    const res = await fetch(`${base}/styles`, {
      method: 'OPTIONS',
      headers: { Origin: ORIGIN, 'Access-Control-Request-Method': 'GET', 'Access-Control-Request-Headers': 'authorization,content-type' },
    });
    expect(res.status).toBe(204);
    expect(res.headers.get('access-control-allow-origin')).toBe(ORIGIN);
    expect(res.headers.get('access-control-allow-headers')).toMatch(/Authorization/);
    const foreign = await fetch(`${base}/styles`, { method: 'OPTIONS', headers: { Origin: 'https://elsewhere.example' } });
    expect(foreign.headers.get('access-control-allow-origin')).toBeNull();
  });

  it('signs in with a one-time code, refreshes with rotation and serves the account', async () => {
    const { code } = await json(await call('POST', '/__control/code', {}));
    const verifier = 'v'.repeat(43);
    const exchange = await call('POST', '/auth/desktop/exchange', { code, codeVerifier: verifier });
    expect(exchange.status).toBe(200);
    const { tokens } = await json(exchange);
    expect((await call('POST', '/auth/desktop/exchange', { code, codeVerifier: verifier })).status).toBe(401);

    const refreshed = await json(await call('POST', '/auth/refresh', { refreshToken: tokens.refreshToken }));
    expect(refreshed.access_token.split('.')).toHaveLength(3);
    expect((await call('POST', '/auth/refresh', { refreshToken: tokens.refreshToken })).status).toBe(401);

    const t = refreshed.access_token;
    const cases: Array<[string, string, unknown, number]> = [
      ['GET', '/auth/me', undefined, 200],
      ['GET', '/styles', undefined, 200],
      ['GET', '/settings', undefined, 200],
      ['GET', '/settings/rag-config', undefined, 200],
      ['GET', '/documents/gemini-stores', undefined, 200],
      ['POST', '/documents/gemini-stores/store-1/default', undefined, 200],
      ['POST', '/documents/gemini-stores/nope/default', undefined, 404],
      ['GET', '/projects', undefined, 200],
      ['POST', '/ai/transform', { transcript: 'hi', styleId: 'style-polish' }, 200],
      ['POST', '/analytics/event', { name: 'desktop_app_opened', properties: {}, path: 'desktop://app' }, 204],
    ];
    for (const [method, path, body, status] of cases) {
      const res = await call(method, path, body, t);
      expect([method, path, res.status]).toEqual([method, path, status]);
      expect(res.headers.get('access-control-allow-origin')).toBe(ORIGIN);
    }
    expect((await call('GET', '/auth/me', undefined, 'bad')).status).toBe(401);
    const styles = await json(await call('GET', '/styles', undefined, t));
    // The page drops hidden styles itself; the service lists them flagged.
    expect(styles.map((s: { id: string; isHidden: boolean }) => [s.id, s.isHidden])).toEqual([
      ['style-formal', false],
      ['style-polish', false],
      ['style-hidden', true],
    ]);
    expect(await json(await call('POST', '/ai/transform', { transcript: 'hi', styleId: 'style-polish' }, t))).toMatchObject({
      text: '[Polish] hi',
      provider: 'gemini',
    });
    const record = await json(await call('GET', '/__control/record'));
    expect(record.analytics).toEqual([{ name: 'desktop_app_opened', properties: {}, path: 'desktop://app' }]);
  });
});
