import { describe, expect, it } from 'vitest';
import { AuthRecovery } from './authRecovery';

describe('AuthRecovery', () => {
  const refreshing = (answer: boolean) => {
    const calls: string[] = [];
    const run = () => {
      calls.push('refresh');
      return Promise.resolve(answer);
    };
    return { calls, run };
  };

  it.each([
    // [what happens after the first refusal of "t0", refreshes in the end, abandoned]
    ['the renewed token is refused: no second refresh until renew', ['refused:t1', 'refused:t1'], 1, true],
    ['a late refusal of the stale token says nothing about the renewed one', ['refused:t0', 'refused:t1'], 1, true],
    ['the renewed token is taken: a later refusal may recover again', ['accepted', 'refused:t1'], 2, false],
    ['a start gives one more recovery', ['refused:t1', 'renew', 'refused:t1'], 2, false],
    ['a taken handshake ends the abandonment', ['refused:t1', 'accepted', 'refused:t2'], 2, false],
  ] as const)('%s', async (_name, events, refreshes, abandoned) => {
    const recovery = new AuthRecovery();
    const { calls, run } = refreshing(true);
    const first = recovery.refused('t0', run);
    expect(recovery.refused('t0', run)).toBeNull(); // one recovery at a time
    await first;
    await recovery.settled();
    for (const e of events) {
      if (e === 'accepted') recovery.accepted();
      else if (e === 'renew') recovery.renew();
      else await recovery.refused(e.slice('refused:'.length), run);
    }
    expect(calls).toHaveLength(refreshes);
    expect(recovery.abandoned).toBe(abandoned);
  });

  it('a failed refresh leaves nothing to verify: the next refusal recovers again', async () => {
    const recovery = new AuthRecovery();
    const { calls, run } = refreshing(false);
    expect(await recovery.refused('t0', run)).toBe(false);
    await recovery.refused('t0', run);
    expect(calls).toHaveLength(2);
    expect(recovery.abandoned).toBe(false);
  });
});
