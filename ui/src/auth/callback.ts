// Reading the browser's answer ("talvoro://auth/callback?code=...&state=...").
// The URL comes from any local process, so nothing in it is trusted.

export type CallbackParseResult =
  | { kind: 'ignore' }
  | { kind: 'error'; message: string }
  | { kind: 'invalid'; message: string }
  | { kind: 'code'; code: string; state: string };

export const CODE_PATTERN = /^[0-9a-fA-F]{64}$/;
export const STATE_PATTERN = /^[A-Za-z0-9_-]{43}$/;

export const MALFORMED_CALLBACK = 'The sign-in callback was malformed. Please try again.';
export const INVALID_CODE = 'The sign-in callback contained an invalid authorization code.';
export const MISSING_CODE = 'The sign-in callback did not contain an authorization code.';
export const NOT_COMPLETED = 'Sign-in was not completed. Please try again.';

const MAX_ERROR_LENGTH = 300;

/** The web site's error text, made safe to show as one short line. */
export function sanitizeCallbackError(text: string | null | undefined): string {
  if (text == null) return NOT_COMPLETED;
  // eslint-disable-next-line no-control-regex
  const oneLine = text.replace(/[\u0000-\u001f\u007f]+/g, ' ').trim();
  const cut = Array.from(oneLine).slice(0, MAX_ERROR_LENGTH).join('');
  return cut === '' ? NOT_COMPLETED : cut;
}

export function DeepLinkCallbackParser(url: string): CallbackParseResult {
  if (!url.startsWith('talvoro:')) return { kind: 'ignore' };
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return { kind: 'invalid', message: MALFORMED_CALLBACK };
  }
  if (
    parsed.protocol !== 'talvoro:' ||
    parsed.hostname !== 'auth' ||
    parsed.pathname !== '/callback' ||
    parsed.port !== '' ||
    parsed.username !== '' ||
    parsed.password !== ''
  ) {
    return { kind: 'ignore' };
  }
  const query = parsed.searchParams;
  if (query.has('error')) return { kind: 'error', message: sanitizeCallbackError(query.get('error_description')) };
  if (query.has('code')) {
    const code = query.get('code') ?? '';
    const state = query.get('state') ?? '';
    if (!CODE_PATTERN.test(code) || !STATE_PATTERN.test(state)) return { kind: 'invalid', message: INVALID_CODE };
    return { kind: 'code', code, state };
  }
  return { kind: 'invalid', message: MISSING_CODE };
}
