import { describe, expect, it } from 'vitest';
import { classifyReplyContext, CONTEXT_SCAN_CHARS, extractEmailMeta, replyContextFromText } from './replyContext';

const pad = (s: string, n: number) => s.padEnd(n, 'x');

describe('classifyReplyContext', () => {
  it.each([
    ['29 characters', pad('plain words ', 29), null],
    ['45 characters with no other sign', pad('plain words ', 45), { type: 'generic' }],
    ['two short lines', 'first line of note\nsecond line here!', { type: 'message' }],
    ['a question of 40 characters', pad('is this the plan we agreed on ', 39) + '?', { type: 'message' }],
    ['polite, 50 characters', pad('Hi team, the plan is set ', 50), { type: 'message' }],
    ['headers', 'From: Ann <ann@a.example>\nSubject: Budget\n\nPlease review.', { type: 'email', subject: 'Budget' }],
    ['a thread marker', 'On Mon, Bob Stone wrote:\n> can we meet at ten tomorrow?', { type: 'email' }],
    ['a subject line and a greeting', 'Re: launch plan\nHello, all good on our side of things.', { type: 'email', subject: 'launch plan' }],
    ['polite and an address', 'Thanks for the notes, reach me at bob@corp.example any time', { type: 'email' }],
    ['linkedin', 'New InMail: can we talk about the role next week?', { type: 'message', platform: 'linkedin' }],
    ['a handle: twitter is tried before slack', 'great thread by @dana about typed arrays and speed', { type: 'message', platform: 'twitter' }],
    ['twitter', 'loved your tweet about typed arrays and their speed', { type: 'message', platform: 'twitter' }],
    ['teams', 'Microsoft Teams meeting notes are in the shared folder', { type: 'message', platform: 'teams' }],
    ['whatsapp short link', 'join the group at wa.me/12345 before the weekend', { type: 'message', platform: 'whatsapp' }],
    ['"observer" contains "server"', 'the observer pattern keeps these views in sync now', { type: 'message', platform: 'discord' }],
    ['a discord channel tag', 'posted the build log in #release-notes just now', { type: 'message', platform: 'discord' }],
  ])('%s', (_n, text, want) => {
    const c = classifyReplyContext(text);
    if (want === null) expect(c).toBeNull();
    else expect(c).toMatchObject(want);
  });
});

describe('a long clipboard', () => {
  // One line of a sentence that names no sign of an e-mail, as a copied page gives.
  const line = (chars: number) => 'Please check the report on the server before Friday and mention it. '.repeat(Math.ceil(chars / 69)).slice(0, chars);
  const marker = ' On Mon, Bob Stone <bob@b.example> wrote:';

  it.each([
    ['within what is read', line(CONTEXT_SCAN_CHARS - marker.length - 10) + marker, 'email'],
    ['past what is read', line(CONTEXT_SCAN_CHARS) + marker, 'message'],
    ['a megabyte past what is read', line(1_000_000) + marker, 'message'],
  ])('a thread marker %s', (_n, text, type) => {
    expect(classifyReplyContext(text)).toMatchObject({ type });
  });

  it('is judged by its first characters alone, whatever follows them', () => {
    const head = line(CONTEXT_SCAN_CHARS);
    for (const tail of ['', line(1_000_000), `\nFrom: a\nTo: b\n${marker}`]) {
      expect(classifyReplyContext(head + tail)).toEqual(classifyReplyContext(head));
      expect(replyContextFromText(head + tail)).toEqual(replyContextFromText(head));
    }
  });
});

describe('extractEmailMeta', () => {
  it('reads subject, sender and recipient', () => {
    expect(extractEmailMeta('From: Ann\nTo: Bob\nSubject:  Q3 \nbody')).toEqual({ subject: 'Q3', from: 'Ann', to: 'Bob' });
    expect(extractEmailMeta('On Tuesday Carl Y <carl@c.example> wrote:\nhi')).toEqual({ from: 'Carl Y <carl@c.example>' });
    expect(extractEmailMeta('Fw: not read as a subject')).toEqual({});
  });
});

describe('replyContextFromText', () => {
  it('formats an e-mail with its headers first', () => {
    const text = 'From: a\nSubject: b\n\nCan you send the figures for the review?';
    const ctx = replyContextFromText(`  ${text}  `)!;
    expect(ctx.type).toBe('email');
    expect(ctx.subject).toBe('b');
    expect(ctx.text.split('\n').slice(0, 4)).toEqual(['Subject: b', 'From: a', 'Message excerpt:', 'From: a']);
  });

  it('keeps the first 1200 characters of other text, and nothing for blank text', () => {
    const ctx = replyContextFromText('word '.repeat(400))!;
    expect(ctx).toMatchObject({ type: 'message' });
    expect(ctx.text.length).toBe(1200);
    expect(replyContextFromText('   ')).toBeNull();
    expect(replyContextFromText(null)).toBeNull();
  });
});
