import { describe, expect, it } from 'vitest';
import type { Style } from './ports';
import {
  findStyleForIntent,
  normalizeCommandText,
  parseStyleCommand,
  resolveStyleDecision,
  shouldAttachContext,
  type StyleDecision,
} from './styleCommands';

const style = (id: string, name: string, extra: Partial<Style> = {}): Style => ({ id, name, ...extra });
const FORMAL = style('s1', 'Formal Email');
const POLISH = style('p1', 'Polish');
const SUMMARY = style('m1', 'Weekly notes', { originalName: 'Meeting Summary', aliases: ['recap'] });

describe('normalizeCommandText', () => {
  it.each([
    ['  Café & Crème—Brûlée!! ', 'cafe and creme brulee'],
    ['E-MAIL:  re', 'e mail re'],
    ['ﬁne', 'fine'], // compatibility ligature
    ['', ''],
  ])('%j -> %j', (input, out) => expect(normalizeCommandText(input)).toBe(out));
});

describe('parseStyleCommand', () => {
  it.each([
    {
      name: 'a style by its name',
      text: 'Style formal email, dear John, thanks for the update',
      styles: [FORMAL],
      want: { command: 'style', styleIntent: 'formal_email', matchedStyleId: 's1', confidence: 1, cleanedTranscript: 'dear John, thanks for the update' },
    },
    {
      name: 'an alias without a matching style',
      text: 'Style formal email, dear John',
      styles: [POLISH],
      want: { command: 'style', styleIntent: 'formal_email', confidence: 0.85, cleanedTranscript: 'dear John' },
    },
    {
      name: 'a command with nothing after it is no command',
      text: 'Style formal email.',
      styles: [FORMAL],
      want: { command: null, confidence: 0, cleanedTranscript: 'Style formal email.' },
    },
    {
      name: 'no style',
      text: 'No style: hello there',
      styles: [FORMAL],
      want: { command: 'no_style', styleIntent: 'raw', disablesTransform: true, confidence: 1, cleanedTranscript: 'hello there' },
    },
    {
      name: 'raw dictation alone leaves no text',
      text: 'raw dictation',
      styles: [],
      want: { command: 'raw_dictation', styleIntent: 'raw', cleanedTranscript: '' },
    },
    {
      name: 'reply to this',
      text: 'Respond to this message: sounds good',
      styles: [FORMAL],
      want: { command: 'reply_to_this', styleIntent: 'reply', contextIntent: 'reply', cleanedTranscript: 'sounds good', confidence: 0.85 },
    },
    {
      name: 'polish this finds the polish style',
      text: 'polish this - we ships tomorrow',
      styles: [FORMAL, POLISH],
      want: { command: 'polish_this', styleIntent: 'polish', matchedStyleId: 'p1', confidence: 1, cleanedTranscript: 'we ships tomorrow' },
    },
    {
      name: 'the article after "as" is not skipped',
      text: 'As a formal email',
      styles: [FORMAL],
      want: { command: null, cleanedTranscript: 'As a formal email' },
    },
    {
      name: 'a style and a reply lead',
      text: 'Use style formal email reply to this email thanks',
      styles: [FORMAL],
      want: { command: 'style', matchedStyleId: 's1', contextIntent: 'reply', cleanedTranscript: 'thanks' },
    },
    {
      name: 'the last word of an alias must end at a separator',
      text: 'Style formal emails are due',
      styles: [],
      want: { command: 'style', styleIntent: 'formal_email', cleanedTranscript: 'emails are due' },
    },
    {
      name: 'make this a, by an original name',
      text: 'make this a meeting summary — we agreed on Friday',
      styles: [SUMMARY],
      want: { command: 'make_this', styleIntent: 'summary', matchedStyleId: 'm1', cleanedTranscript: 'we agreed on Friday' },
    },
    {
      name: 'the longest matching name decides; a bare name is no match',
      text: 'with style polish tighten',
      styles: [POLISH, style('p2', 'Polish Tighten')],
      // "polish tighten" fits and leaves nothing: "polish" is not tried, and
      // the alias "polish tighten" leaves nothing either.
      want: { command: null },
    },
    {
      name: 'accented text does not match plain names',
      text: 'style fórmal email hi',
      styles: [FORMAL],
      want: { command: null },
    },
    {
      name: 'a blank text',
      text: '   ',
      styles: [FORMAL],
      want: { command: null, cleanedTranscript: '   ' },
    },
  ])('$name', ({ text, styles, want }) => {
    expect(parseStyleCommand(text, styles)).toMatchObject(want);
  });
});

describe('findStyleForIntent', () => {
  it('prefers an exact hint in hint order, else a substring either way', () => {
    const email = style('e', 'Email');
    expect(findStyleForIntent([email, FORMAL], 'formal_email')?.id).toBe('s1');
    for (const intent of ['formal_email', 'informal_email', 'reply'] as const) {
      expect(findStyleForIntent([email], intent)?.id).toBe('e');
    }
    expect(findStyleForIntent([email], 'summary')).toBeNull();
    expect(findStyleForIntent([email], 'raw')).toBeNull();
  });
});

describe('resolveStyleDecision', () => {
  it.each([
    ['raw command in polished mode', 'No style: hello there', 'polished', 's9', [POLISH], 'raw_command', null, false, 'hello there'],
    ['raw command in raw mode', 'raw dictation hi', 'raw', null, [], 'raw_command', null, false, 'hi'],
    ['spoken style', 'Style formal email, dear John', undefined, null, [FORMAL], 'spoken_style_command', 's1', true, 'dear John'],
    ['reply with a selected style', 'Respond to this message: sounds good', 'style_command_aware', 's9', [FORMAL], 'spoken_style_command', 's9', true, 'sounds good'],
    ['spoken style unavailable', 'Style formal email, dear John', 'style_command_aware', 's9', [POLISH], 'spoken_style_unavailable', null, false, 'dear John'],
    ['selected style', 'hello there', 'style_command_aware', 's9', [], 'selected_style', 's9', true, 'hello there'],
    ['polished default', 'hello there', 'polished', null, [FORMAL, POLISH], 'default_polish', 'p1', true, 'hello there'],
    ['polished ignores spoken styles', 'Style formal email, dear John', 'polished', null, [FORMAL], 'none', null, false, 'Style formal email, dear John'],
    ['raw mode never transforms', 'Style formal email, dear John', 'raw', 's9', [FORMAL], 'raw_mode', null, false, 'Style formal email, dear John'],
    ['nothing to do', 'hello there', 'style_command_aware', null, [FORMAL], 'none', null, false, 'hello there'],
  ] as const)('%s', (_n, transcript, dictationMode, selectedStyleId, styles, reason, styleId, transform, cleaned) => {
    const d = resolveStyleDecision({ transcript, styles, selectedStyleId, dictationMode });
    expect([d.styleSelectionReason, d.styleIdToUse, d.shouldTransform, d.cleanedTranscript]).toEqual([
      reason,
      styleId,
      transform,
      cleaned,
    ]);
  });

  it('a polished default carries the polish match', () => {
    expect(resolveStyleDecision({ transcript: 'x', styles: [POLISH], dictationMode: 'polished' })).toMatchObject({
      matchedStyleId: 'p1',
      matchedStyleName: 'Polish',
      styleIntent: 'polish',
      confidence: 1,
      command: null,
    });
  });
});

describe('shouldAttachContext', () => {
  const d = (styleSelectionReason: StyleDecision['styleSelectionReason'], contextIntent: 'reply' | null, styleIntent: StyleDecision['styleIntent']) =>
    ({ styleSelectionReason, contextIntent, styleIntent }) as StyleDecision;
  it.each([
    [true, d('none', null, null), true],
    [false, d('spoken_style_command', 'reply', 'formal_email'), true],
    [false, d('spoken_style_command', null, 'reply'), true],
    [false, d('spoken_style_command', null, 'formal_email'), false],
    [false, d('selected_style', 'reply', 'reply'), false],
  ])('auto=%s %j -> %s', (auto, decision, want) => expect(shouldAttachContext(auto, decision)).toBe(want));
});
