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

  // Events after the first refusal of "t0" (handshake 1): "refused:<token>:<handshake>",
  // "handshake" (a new handshake is made), "accepted" and "renew" (a start).
  it.each([
    ['the renewed token is refused: no second refresh until renew', ['handshake', 'refused:t1:2', 'refused:t1:3'], 1, true],
    ['the same token refused again after the refresh (it was valid elsewhere)', ['handshake', 'refused:t0:2'], 1, true],
    ['a late refusal of the stale token says nothing about the renewed one', ['refused:t0:1'], 1, false],
    ['... and the renewed one decides afterwards', ['refused:t0:1', 'handshake', 'refused:t1:2'], 1, true],
    ['the renewed token is taken: a later refusal may recover again', ['accepted', 'refused:t1:2'], 2, false],
    ['a start gives one more recovery', ['handshake', 'refused:t1:2', 'renew', 'refused:t1:3'], 2, false],
    ['a taken handshake ends the abandonment', ['handshake', 'refused:t1:2', 'accepted', 'refused:t2:3'], 2, false],
  ] as const)('%s', async (_name, events, refreshes, abandoned) => {
    let handshake = 1;
    const recovery = new AuthRecovery(() => handshake);
    const { calls, run } = refreshing(true);
    const first = recovery.refused('t0', 1, run);
    expect(recovery.refused('t0', 1, run)).toBeNull(); // one recovery at a time
    await first;
    await recovery.settled();
    for (const e of events) {
      if (e === 'accepted') recovery.accepted();
      else if (e === 'renew') recovery.renew();
      else if (e === 'handshake') handshake++;
      else {
        const [, token, n] = e.split(':');
        await recovery.refused(token, Number(n), run);
      }
    }
    expect(calls).toHaveLength(refreshes);
    expect(recovery.abandoned).toBe(abandoned);
  });

  it('a failed refresh leaves nothing to verify: the next refusal recovers again', async () => {
    const recovery = new AuthRecovery();
    const { calls, run } = refreshing(false);
    expect(await recovery.refused('t0', 1, run)).toBe(false);
    await recovery.refused('t0', 2, run);
    expect(calls).toHaveLength(2);
    expect(recovery.abandoned).toBe(false);
  });
});
