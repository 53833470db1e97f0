import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FetchTimeoutError, fetchWithTimeout } from './backend';
import { RestService } from '../test/restService';

const service = new RestService();
beforeAll(() => service.start());
afterAll(() => service.stop());

describe('fetchWithTimeout', () => {
  service
    .on('GET', '/stall-headers', () => {})
    .on('GET', '/stall-body', (_req, res) => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.write('{"partial":');
    })
    .on('GET', '/no-content', (_req, res) => res.writeHead(204, { 'X-Seen': 'yes' }).end())
    .on('GET', '/ok', (_req, res) => res.writeHead(201, 'Made', { 'X-Seen': 'yes' }).end('{"a":1}'));

  it.each(['/stall-headers', '/stall-body'])('the one limit covers %s', async (path) => {
    const started = Date.now();
    const error = await fetchWithTimeout(`${service.url}${path}`, {}, 150).catch((e) => e);
    expect(error).toBeInstanceOf(FetchTimeoutError);
    expect(error).toMatchObject({ name: 'FetchTimeoutError', timeoutMs: 150, message: 'Request timed out after 150ms' });
    expect(Date.now() - started).toBeLessThan(2000);
  });

  it('hands back status, headers and the body read into memory; 204 has none', async () => {
    const ok = await fetchWithTimeout(`${service.url}/ok`, {}, 2000);
    expect([ok.status, ok.statusText, ok.headers.get('x-seen')]).toEqual([201, 'Made', 'yes']);
    expect(await ok.json()).toEqual({ a: 1 });

    const empty = await fetchWithTimeout(`${service.url}/no-content`, {}, 2000);
    expect([empty.status, empty.body, empty.headers.get('x-seen')]).toEqual([204, null, 'yes']);
  });

  it.each([0, -1, NaN, Infinity])('refuses the time limit %s before sending', async (limit) => {
    const before = service.requests.length;
    await expect(fetchWithTimeout(`${service.url}/ok`, {}, limit)).rejects.toThrow(
      new RangeError('fetch timeout must be a positive finite number'),
    );
    expect(service.requests.length).toBe(before);
  });

  it("fails with the caller's abort reason, before or during the request", async () => {
    const early = new AbortController();
    early.abort('gone');
    await expect(fetchWithTimeout(`${service.url}/ok`, { signal: early.signal }, 2000)).rejects.toBe('gone');

    const late = new AbortController();
    const pending = fetchWithTimeout(`${service.url}/stall-body`, { signal: late.signal }, 5000);
    setTimeout(() => late.abort('user closed'), 50);
    await expect(pending).rejects.toBe('user closed');
  });
});
