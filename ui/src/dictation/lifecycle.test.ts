import { describe, expect, it } from 'vitest';
import { ALLOWED_TRANSITIONS, DictationLifecycle, type DictationPhase } from './lifecycle';

const PHASES = Object.keys(ALLOWED_TRANSITIONS) as DictationPhase[];

// Drives a fresh lifecycle into `phase` through allowed steps only.
function lifecycleIn(phase: DictationPhase, seen: DictationPhase[] = []) {
  const l = new DictationLifecycle((p) => seen.push(p));
  const road: Record<DictationPhase, DictationPhase[]> = {
    idle: [],
    validating: ['validating'],
    connecting: ['validating', 'connecting'],
    starting: ['validating', 'connecting', 'starting'],
    capturing: ['validating', 'connecting', 'starting', 'capturing'],
    listening: ['validating', 'connecting', 'starting', 'capturing', 'listening'],
    stopping: ['validating', 'connecting', 'starting', 'capturing', 'listening', 'stopping'],
    processing: ['validating', 'connecting', 'starting', 'capturing', 'listening', 'stopping', 'processing'],
    error: ['validating', 'error'],
  };
  for (const p of road[phase]) l.transition(p);
  seen.length = 0;
  return l;
}

describe('DictationLifecycle', () => {
  const pairs = PHASES.flatMap((from) => PHASES.filter((to) => to !== from).map((to) => [from, to] as const));
  it.each(pairs)('%s -> %s follows the table', (from, to) => {
    const seen: DictationPhase[] = [];
    const l = lifecycleIn(from, seen);
    if (ALLOWED_TRANSITIONS[from].includes(to)) {
      l.transition(to);
      expect(l.phase).toBe(to);
      expect(seen).toEqual([to]);
    } else {
      expect(() => l.transition(to)).toThrow(`Invalid dictation transition from ${from} to ${to}`);
      expect(l.phase).toBe(from);
      expect(seen).toEqual([]);
    }
  });

  it('fail and reset work from any phase and announce only a change', () => {
    const seen: DictationPhase[] = [];
    const l = lifecycleIn('stopping', seen);
    l.fail();
    l.fail();
    l.reset();
    l.reset();
    expect(seen).toEqual(['error', 'idle']);
  });

  it.each([
    ['idle', 'start'],
    ['error', 'start'],
    ['listening', 'stop'],
    ['validating', 'ignore'],
    ['starting', 'ignore'],
    ['processing', 'ignore'],
  ] as const)('toggle in %s means %s', (phase, action) => {
    expect(lifecycleIn(phase).actionForToggle()).toBe(action);
  });

  it('beginStop only from listening', () => {
    const l = lifecycleIn('capturing');
    expect(l.beginStop()).toBe(false);
    expect(l.phase).toBe('capturing');
    l.transition('listening');
    expect(l.beginStop()).toBe(true);
    expect(l.phase).toBe('stopping');
    expect(l.beginStop()).toBe(false);
  });

  it.each([
    ['listening', false, 'stopping', 'idle'],
    ['listening', true, 'error', 'error'],
    ['capturing', false, 'capturing', 'idle'],
  ] as const)('a clean-up from %s (isolating: %s) owns the session until it ends', async (from, isolate, during, after) => {
    const seen: DictationPhase[] = [];
    const l = lifecycleIn(from, seen);
    l.beginCleanup(isolate);
    expect(l.phase).toBe(during);
    expect(l.actionForToggle()).toBe('ignore');
    expect(l.beginStop()).toBe(false);
    let ran = false;
    await l.start(async () => void (ran = true));
    expect(ran).toBe(false);
    l.endCleanup(isolate);
    expect(l.cleaningUp).toBe(false);
    expect(l.phase).toBe(after);
    expect(l.actionForToggle()).toBe('start');
    expect(seen).toEqual([...new Set([during, after])].filter((p) => p !== from));
  });

  it('runs one start at a time and ignores starts outside idle and error', async () => {
    const l = new DictationLifecycle();
    let release!: () => void;
    let runs = 0;
    const body = () => {
      runs++;
      return new Promise<void>((r) => (release = r)).then(() => {
        l.transition('connecting');
        l.transition('starting');
        l.transition('capturing');
        l.transition('listening');
      });
    };
    const first = l.start(body);
    expect(l.phase).toBe('validating');
    expect(l.start(body)).toBe(first);
    release();
    await first;
    expect(runs).toBe(1);
    expect(l.phase).toBe('listening');
    let ran = false;
    await l.start(async () => void (ran = true));
    expect(ran).toBe(false);
  });

  it.each([
    ['a body that ends early is reset to idle', async () => {}, 'idle', false],
    ['a rejecting body ends in error and passes the rejection on', async () => Promise.reject(new Error('boom')), 'error', true],
  ] as const)('%s', async (_name, body, phase, rejects) => {
    const l = lifecycleIn('error');
    const p = l.start(body);
    if (rejects) await expect(p).rejects.toThrow('boom');
    else await p;
    expect(l.phase).toBe(phase);
    expect(l.isStarting).toBe(false);
  });
});
