// A stand-in for the native side of the bridge that keeps the account the way
// the native records do: every key written, absent values as null, unknown
// keys dropped, invalid records refused with a plain-string rejection.
import type { Bridge, EventCallback, UnlistenFn } from '../bridge';
import type { AuthState, Style, User } from '../services/authService';

type Json = Record<string, unknown>;
type Handler = (args: Json) => unknown;

const USER_FIELDS = [
  ['id', 'string', true],
  ['email', 'string', true],
  ['name', 'string', false],
  ['profileImage', 'string', false],
] as const;
const STYLE_FIELDS = [
  ['id', 'string', true],
  ['name', 'string', true],
  ['prompt', 'string', true],
  ['category', 'string', false],
  ['aliases', 'array', false],
  ['originalName', 'string', false],
  ['isDefault', 'boolean', true],
  ['isSystemTemplate', 'boolean', true],
] as const;

function readRecord(value: unknown, fields: ReadonlyArray<readonly [string, string, boolean]>, what: string): Json {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) throw `invalid type: expected ${what}`;
  const out: Json = {};
  for (const [key, type, required] of fields) {
    const v = (value as Json)[key];
    if (v === undefined || v === null) {
      if (required) throw `missing field \`${key}\``;
      out[key] = null;
    } else if (type === 'array' ? !Array.isArray(v) : typeof v !== type) {
      throw `invalid type for \`${key}\`: expected ${type}`;
    } else {
      out[key] = v;
    }
  }
  return out;
}

export class FakeNative implements Bridge {
  state: AuthState = { user: null, access_token: null, refresh_token: null, styles: [], selected_style_id: null };
  readonly calls: Array<{ cmd: string; args: Json }> = [];
  readonly emitted: Array<{ event: string; payload: unknown }> = [];
  pendingDeepLinks: string[] = [];
  /** Scripted answers that replace a command's own body (throw a string to reject). */
  readonly overrides = new Map<string, Handler>();
  private readonly listeners = new Map<string, Set<EventCallback<unknown>>>();
  private nextEventId = 1;

  constructor(initial: Partial<AuthState> = {}) {
    Object.assign(this.state, initial);
  }

  signIn(accessToken: string, refreshToken = 'refresh-token-0', user: User | null = null): this {
    this.state.access_token = accessToken;
    this.state.refresh_token = refreshToken;
    this.state.user = user;
    return this;
  }

  callsOf(cmd: string): Json[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  async invoke<T = unknown>(cmd: string, args: Json = {}): Promise<T> {
    // Through JSON, as the real transport does (sizes and channels serialise).
    const wire = JSON.parse(JSON.stringify(args)) as Json;
    this.calls.push({ cmd, args: wire });
    await Promise.resolve();
    const override = this.overrides.get(cmd);
    if (override) return override(wire) as T;
    return this.run(cmd, wire) as T;
  }

  private require(cmd: string, args: Json, key: string): unknown {
    if (!(key in args)) throw `command ${cmd} missing required key ${key}`;
    return args[key];
  }

  private run(cmd: string, args: Json): unknown {
    const s = this.state;
    switch (cmd) {
      case 'get_auth_state_cmd':
        return structuredClone(s);
      case 'save_tokens_cmd': {
        const accessToken = this.require(cmd, args, 'accessToken');
        const refreshToken = this.require(cmd, args, 'refreshToken');
        if (typeof accessToken !== 'string' || typeof refreshToken !== 'string') {
          throw `invalid args for command ${cmd}: expected strings`;
        }
        s.access_token = accessToken;
        s.refresh_token = refreshToken;
        return null;
      }
      case 'save_user_cmd': {
        const user = this.require(cmd, args, 'user');
        try {
          s.user = readRecord(user, USER_FIELDS, 'struct User') as unknown as User;
        } catch (e) {
          throw `invalid args \`user\` for command \`${cmd}\`: ${e}`;
        }
        return null;
      }
      case 'logout_cmd':
        s.user = null;
        s.access_token = null;
        s.refresh_token = null;
        return null;
      case 'get_styles_cmd':
        return structuredClone(s.styles);
      case 'set_styles_cmd': {
        const styles = this.require(cmd, args, 'styles');
        if (!Array.isArray(styles)) throw `invalid args \`styles\` for command \`${cmd}\`: expected a sequence`;
        try {
          s.styles = styles.map((st) => readRecord(st, STYLE_FIELDS, 'struct Style') as unknown as Style);
        } catch (e) {
          throw `invalid args \`styles\` for command \`${cmd}\`: ${e}`;
        }
        return null;
      }
      case 'get_selected_style_cmd':
        return structuredClone(s.styles.find((st) => st.id === s.selected_style_id) ?? null);
      case 'drain_pending_deep_links': {
        const urls = this.pendingDeepLinks;
        this.pendingDeepLinks = [];
        return urls;
      }
      case 'plugin:event|emit':
        return null;
      default:
        // Window, opener and other commands: recorded, answered with null.
        return null;
    }
  }

  async listen<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
    await this.invoke('plugin:event|listen', { event });
    const set = this.listeners.get(event) ?? new Set();
    this.listeners.set(event, set);
    const h = handler as EventCallback<unknown>;
    set.add(h);
    return () => {
      set.delete(h);
    };
  }

  async emit(event: string, payload?: unknown): Promise<void> {
    await this.invoke('plugin:event|emit', { event, payload: payload ?? null });
    this.emitted.push({ event, payload: payload ?? null });
    this.fire(event, payload ?? null);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  /** Delivers a native event to the page's listeners. */
  fire(event: string, payload: unknown): void {
    for (const h of [...(this.listeners.get(event) ?? [])]) h({ event, id: this.nextEventId++, payload });
  }
}

/** A JWT-shaped token (unsigned) whose payload holds the given claims. */
export function makeToken(claims: Record<string, unknown>, tag = 'sig'): string {
  const b64 = (s: string) => Buffer.from(s).toString('base64url');
  return `${b64('{"alg":"none"}')}.${b64(JSON.stringify(claims))}.${tag}`;
}

export const style = (id: string, extra: Record<string, unknown> = {}): Style => ({
  id,
  name: `Style ${id}`,
  prompt: `Rewrite as ${id}`,
  isDefault: false,
  isSystemTemplate: false,
  ...extra,
});
