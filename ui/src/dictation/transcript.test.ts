import { describe, expect, it } from 'vitest';
import { applyTranscript, EMPTY_TRANSCRIPT, readTranscript, type TranscriptPayload } from './transcript';

function assemble(payloads: TranscriptPayload[]) {
  let t = EMPTY_TRANSCRIPT;
  for (const p of payloads) {
    const r = readTranscript(p);
    if (r) t = applyTranscript(t, r.text, r.isFinal);
  }
  return t;
}
const fin = (transcript: string): TranscriptPayload => ({ transcript, isFinal: true });
const eot = (transcript: string): TranscriptPayload => ({ transcript, isFinal: false, turnEvent: 'EndOfTurn' });
const interim = (transcript: string): TranscriptPayload => ({ transcript, isFinal: false, turnEvent: 'Update' });

describe('transcript assembly', () => {
  it.each([
    ['cumulative finals', [fin('hello'), fin('hello world')], 'hello world', 'hello world'],
    ['disjoint finals', [fin('hello'), fin('world')], 'hello world', 'hello world'],
    ['a repeated final', [fin('hello'), fin('world'), fin('world')], 'hello world', 'hello world'],
    ['an interim after a final', [fin('hello'), interim('wor')], 'hello', 'hello wor'],
    ['an interim alone', [interim('  hel ')], '', 'hel'],
    ['end of turn counts as final', [interim('hel'), eot('hello there')], 'hello there', 'hello there'],
    ['containment is case-sensitive', [fin('hello world'), fin('Hello')], 'hello world Hello', 'hello world Hello'],
    ['blank and missing texts change nothing', [fin('hi'), fin('   '), interim(''), {} as TranscriptPayload, { transcript: 5 }], 'hi', 'hi'],
  ])('%s', (_name, payloads, committed, display) => {
    const t = assemble(payloads as TranscriptPayload[]);
    expect([t.committed, t.display]).toEqual([committed, display]);
  });

  it('a final clears the interim, so the same interim shows again', () => {
    const t = assemble([interim('hel'), fin('hello'), interim('hel')]);
    expect(t.display).toBe('hello hel');
  });
});
