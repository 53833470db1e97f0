import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BoundedAudioBuffer } from './audioBuffer';
import { FluxStartWaiter, FluxTerminalWaiter } from './waiters';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('FluxTerminalWaiter', () => {
  it.each([
    ['stopped', (w: FluxTerminalWaiter) => w.signalStopped()],
    ['disconnected', (w: FluxTerminalWaiter) => w.signalDisconnected()],
    ['cancelled', (w: FluxTerminalWaiter) => w.cancel()],
  ] as const)('ends with %s before the limit', async (outcome, signal) => {
    const w = new FluxTerminalWaiter();
    const p = w.wait(4000);
    expect(w.wait(10)).toBe(p); // one wait; the new limit is ignored
    vi.advanceTimersByTime(3999);
    expect(signal(w)).toBe(true);
    await expect(p).resolves.toBe(outcome);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('times out, and forgets signals that arrive with no wait open', async () => {
    const w = new FluxTerminalWaiter();
    expect(w.signalStopped()).toBe(false);
    const p = w.wait(4000);
    vi.advanceTimersByTime(4000);
    await expect(p).resolves.toBe('timeout');
    expect(w.signalStopped()).toBe(false);
    const next = w.wait(4000);
    vi.advanceTimersByTime(4000);
    await expect(next).resolves.toBe('timeout');
  });

  it.each([0, -1, Number.NaN, Number.POSITIVE_INFINITY])('refuses the limit %s', (ms) => {
    expect(() => new FluxTerminalWaiter().wait(ms)).toThrow('Flux terminal timeout must be a positive number');
  });
});

describe('FluxStartWaiter', () => {
  it('resolves, times out, supersedes and rejects with a reason', async () => {
    const w = new FluxStartWaiter(undefined, 12000);
    const ok = w.arm();
    w.resolve();
    await expect(ok).resolves.toBeUndefined();

    const late = w.arm();
    vi.advanceTimersByTime(12000);
    await expect(late).rejects.toThrow('The speech service did not become ready in time');

    const first = w.arm();
    const second = w.arm();
    await expect(first).rejects.toThrow('Flux start was superseded by another request');
    w.reject('Speech connection lost: transport close');
    await expect(second).rejects.toThrow('Speech connection lost: transport close');
    w.resolve(); // nothing open: nothing happens
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('BoundedAudioBuffer', () => {
  const packet = (n: number) => new Uint8Array(n);

  it('refuses a packet larger than the whole buffer', () => {
    const b = new BoundedAudioBuffer(160000);
    expect(b.push(packet(170000))).toBe(false);
    expect([b.packetCount, b.droppedPacketCount, b.droppedByteCount]).toEqual([0, 1, 170000]);
  });

  it('evicts the oldest packets until a new one fits', () => {
    const b = new BoundedAudioBuffer(160000);
    for (let i = 0; i < 4; i++) b.push(packet(25000));
    expect(b.byteLength).toBe(100000);
    expect(b.push(packet(100000))).toBe(true);
    // 100000 + 100000 > 160000: two 25000-byte packets had to go.
    expect([b.packetCount, b.byteLength, b.droppedPacketCount, b.droppedByteCount]).toEqual([3, 150000, 2, 50000]);
  });

  it('drains oldest first; drop counters survive drain and clear', () => {
    const b = new BoundedAudioBuffer(4);
    b.push(Uint8Array.of(1, 2));
    b.push(Uint8Array.of(3, 4));
    b.push(Uint8Array.of(5));
    expect(b.drain().map((p) => Array.from(p))).toEqual([[3, 4], [5]]);
    expect(b.byteLength).toBe(0);
    b.push(Uint8Array.of(6));
    b.clear();
    expect([b.packetCount, b.droppedPacketCount, b.droppedByteCount]).toEqual([0, 1, 2]);
  });

  it.each([0, -5, 1.5, Number.NaN])('refuses maxBytes %s', (n) => {
    expect(() => new BoundedAudioBuffer(n)).toThrow('BoundedAudioBuffer maxBytes must be a positive integer');
  });
});
