// The sign-in attempt: PKCE with the S256 method (RFC 7636) plus a state that
// ties the browser's answer to this page run.

export interface DesktopAuthAttempt {
  state: string;
  verifier: string;
  challenge: string;
}

export type RandomBytes = (length: number) => Uint8Array;
export type Sha256 = (data: Uint8Array) => Promise<Uint8Array>;

export const secureRandomBytes: RandomBytes = (length) => crypto.getRandomValues(new Uint8Array(length));
export const sha256: Sha256 = async (data) =>
  new Uint8Array(await crypto.subtle.digest('SHA-256', data as Uint8Array<ArrayBuffer>));

/** Base64url without padding (RFC 4648 section 5). */
export function base64UrlEncode(bytes: Uint8Array): string {
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** The challenge for a verifier: base64url of SHA-256 over its ASCII text. */
export async function pkceChallenge(verifier: string, digest: Sha256 = sha256): Promise<string> {
  return base64UrlEncode(await digest(new TextEncoder().encode(verifier)));
}

export async function createDesktopAuthAttempt(
  random: RandomBytes = secureRandomBytes,
  digest: Sha256 = sha256,
): Promise<DesktopAuthAttempt> {
  const verifier = base64UrlEncode(random(32));
  const state = base64UrlEncode(random(32));
  return { state, verifier, challenge: await pkceChallenge(verifier, digest) };
}

/** The web site's desktop-login page for an attempt. */
export function desktopLoginUrl(webSiteUrl: string, attempt: DesktopAuthAttempt): string {
  // Plain concatenation: the opener scope matches the text exactly as sent.
  const query = new URLSearchParams({ state: attempt.state, code_challenge: attempt.challenge });
  return `${webSiteUrl}/auth/desktop-login?${query.toString()}`;
}
