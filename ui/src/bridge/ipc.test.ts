// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { Channel, invoke } from './ipc';
import { listen } from './event';
import { LogicalSize } from './window';

// A stand-in for the native shim with the same contract: JSON text in,
// value out or a plain-string rejection.
function installShim(answer: (cmd: string, args: any) => { ok: boolean; value?: unknown; error?: string }) {
  const callbacks = new Map<number, (m: unknown) => void>();
  let next = 1;
  const calls: Array<{ cmd: string; args: any }> = [];
  window.__ZOLAN_IPC__ = {
    invoke(cmd: string, argsJson: string) {
      const args = JSON.parse(argsJson);
      calls.push({ cmd, args });
      const r = answer(cmd, args);
      return r.ok ? Promise.resolve(r.value ?? null) : Promise.reject(r.error);
    },
    register(fn: (m: unknown) => void) {
      callbacks.set(next, fn);
      return next++;
    },
    unregister(id: number) {
      callbacks.delete(id);
    },
  };
  return { calls, callbacks };
}

afterEach(() => {
  delete window.__ZOLAN_IPC__;
});

describe('bridge transport', () => {
  it('rejects with a plain string', async () => {
    installShim(() => ({ ok: false, error: 'Command nope not found' }));
    await expect(invoke('nope')).rejects.toBe('Command nope not found');
    delete window.__ZOLAN_IPC__;
    await expect(invoke('x')).rejects.toBe('The native bridge is not available');
  });

  it('serialises channels, sizes and listeners as the native side reads them', async () => {
    const { calls, callbacks } = installShim(() => ({ ok: true, value: 7 }));
    const channel = new Channel<string>();
    await invoke('plugin:global-shortcut|register', { shortcuts: ['Ctrl+A'], handler: channel });
    await invoke('plugin:window|set_size', { label: 'main', value: new LogicalSize(420, 176) });
    expect(calls[0].args.handler).toBe(channel.id);
    expect(calls[1].args.value).toEqual({ Logical: { width: 420, height: 176 } });

    const seen: unknown[] = [];
    const unlisten = await listen<{ urls: string[] }>('deep-link-received', (e) => seen.push(e.payload));
    const handler = calls[2].args.handler as number;
    callbacks.get(handler)!({ event: 'deep-link-received', id: 7, payload: { urls: ['a'] } });
    expect(seen).toEqual([{ urls: ['a'] }]);
    unlisten();
    expect(callbacks.has(handler)).toBe(false);
    expect(calls[3]).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'deep-link-received', eventId: 7 } });
  });
});
