// The page's road to the service backend: base addresses and the request
// helper every REST call goes through.
export { BACKEND_URL, WEB_SITE_URL } from '../config';

export const REQUEST_TIMEOUT_MS = 12000;
export const TRANSFORM_TIMEOUT_MS = 45000;

export type FetchFn = (input: string, init?: RequestInit) => Promise<Response>;

/** Late-bound so tests and the webview can swap the global. */
export const defaultFetch: FetchFn = (input, init) => globalThis.fetch(input, init);

export class FetchTimeoutError extends Error {
  readonly timeoutMs: number;
  constructor(timeoutMs: number) {
    super(`Request timed out after ${timeoutMs}ms`);
    this.name = 'FetchTimeoutError';
    this.timeoutMs = timeoutMs;
  }
}

function abortReasonOf(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('The operation was aborted', 'AbortError');
}

// Statuses whose responses never carry a body (the Response constructor
// refuses one for them).
const NULL_BODY_STATUSES = new Set([204, 205, 304]);

/**
 * fetch with one time limit over the headers and the whole body. The result's
 * body is already in memory, so reading it afterwards cannot stall.
 */
export async function fetchWithTimeout(
  url: string,
  options: RequestInit = {},
  timeoutMs: number,
  fetchFn: FetchFn = defaultFetch,
): Promise<Response> {
  if (typeof timeoutMs !== 'number' || !Number.isFinite(timeoutMs) || timeoutMs <= 0) {
    throw new RangeError('fetch timeout must be a positive finite number');
  }
  const callerSignal = options.signal ?? undefined;
  if (callerSignal?.aborted) throw abortReasonOf(callerSignal);

  const controller = new AbortController();
  let aborted = false;
  let abortReason: unknown;
  let failWait!: (reason: unknown) => void;
  const abortWait = new Promise<never>((_, reject) => {
    failWait = reject;
  });
  abortWait.catch(() => {});
  const abort = (reason: unknown) => {
    if (aborted) return;
    aborted = true;
    abortReason = reason;
    controller.abort(reason);
    failWait(reason);
  };
  const onCallerAbort = () => abort(abortReasonOf(callerSignal!));
  callerSignal?.addEventListener('abort', onCallerAbort, { once: true });
  const timer = setTimeout(() => abort(new FetchTimeoutError(timeoutMs)), timeoutMs);

  try {
    const response = await Promise.race([fetchFn(url, { ...options, signal: controller.signal }), abortWait]);
    const noBody = NULL_BODY_STATUSES.has(response.status);
    let body: ArrayBuffer | null = null;
    if (!noBody && response.body !== null) {
      body = await Promise.race([response.arrayBuffer(), abortWait]);
    }
    return new Response(body, {
      status: response.status,
      statusText: response.statusText,
      headers: new Headers(response.headers),
    });
  } catch (e) {
    if (aborted) throw abortReason;
    throw e;
  } finally {
    clearTimeout(timer);
    callerSignal?.removeEventListener('abort', onCallerAbort);
  }
}
