// Trading the browser's one-time code and our verifier for tokens.
import { fetchWithTimeout, REQUEST_TIMEOUT_MS, type FetchFn, defaultFetch } from '../services/backend';
import { CODE_PATTERN, INVALID_CODE } from './callback';

export type DesktopAuthExchangeReason = 'invalidCode' | 'unavailable' | 'rejected' | 'invalidResponse';

export class DesktopAuthExchangeError extends Error {
  readonly reason: DesktopAuthExchangeReason;
  constructor(reason: DesktopAuthExchangeReason, message: string) {
    super(message);
    this.name = 'DesktopAuthExchangeError';
    this.reason = reason;
  }
}

export interface DesktopTokens {
  accessToken: string;
  refreshToken: string;
}

const VERIFIER_PATTERN = /^[A-Za-z0-9._~-]{43,128}$/;
const INVALID_RESPONSE = 'The sign-in service returned an invalid response. Please try again.';

function isToken(value: unknown): value is string {
  return typeof value === 'string' && value.length >= 10;
}

export function parseExchangeTokens(reply: unknown): DesktopTokens | null {
  if (typeof reply !== 'object' || reply === null) return null;
  const tokens = (reply as { tokens?: unknown }).tokens;
  if (typeof tokens !== 'object' || tokens === null) return null;
  const { accessToken, refreshToken } = tokens as Record<string, unknown>;
  return isToken(accessToken) && isToken(refreshToken) ? { accessToken, refreshToken } : null;
}

export async function exchangeDesktopCode(
  code: string,
  verifier: string,
  backendUrl: string,
  fetchFn: FetchFn = defaultFetch,
  timeoutMs: number = REQUEST_TIMEOUT_MS,
): Promise<DesktopTokens> {
  if (!CODE_PATTERN.test(code)) throw new DesktopAuthExchangeError('invalidCode', INVALID_CODE);
  if (!VERIFIER_PATTERN.test(verifier)) throw new DesktopAuthExchangeError('invalidCode', 'The sign-in proof is invalid.');
  const base = backendUrl.endsWith('/') ? backendUrl.slice(0, -1) : backendUrl;
  let response: Response;
  try {
    response = await fetchWithTimeout(
      `${base}/auth/desktop/exchange`,
      {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ code, codeVerifier: verifier }),
      },
      timeoutMs,
      fetchFn,
    );
  } catch {
    throw new DesktopAuthExchangeError(
      'unavailable',
      'The sign-in service is unavailable. Check your connection and try again.',
    );
  }
  if (!response.ok) {
    if (response.status === 400 || response.status === 401) {
      throw new DesktopAuthExchangeError(
        'rejected',
        'This sign-in link is invalid, expired, or has already been used. Please sign in again.',
      );
    }
    throw new DesktopAuthExchangeError('unavailable', 'The sign-in service is unavailable. Please try again shortly.');
  }
  let reply: unknown;
  try {
    reply = await response.json();
  } catch {
    throw new DesktopAuthExchangeError('invalidResponse', INVALID_RESPONSE);
  }
  const tokens = parseExchangeTokens(reply);
  if (!tokens) throw new DesktopAuthExchangeError('invalidResponse', INVALID_RESPONSE);
  return tokens;
}
