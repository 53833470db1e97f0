// Spoken style commands: a dictation may open with "style formal email",
// "reply to this", "no style" and the like. The command is cut from the text
// and picks the style the service rewrites it with, or switches that off.
import type { Style } from './ports';

export type StyleIntent = 'informal_email' | 'formal_email' | 'summary' | 'polish' | 'reply';
export type PrefixKind = 'style' | 'as' | 'make_this';
export type StyleCommand = 'raw_dictation' | 'no_style' | 'reply_to_this' | 'polish_this' | PrefixKind;
export type DictationMode = 'style_command_aware' | 'polished' | 'raw';
export type StyleSelectionReason =
  | 'raw_command'
  | 'spoken_style_command'
  | 'spoken_style_unavailable'
  | 'raw_mode'
  | 'selected_style'
  | 'default_polish'
  | 'none';

export interface StyleCommandParse {
  cleanedTranscript: string;
  command: StyleCommand | null;
  styleIntent: StyleIntent | 'raw' | null;
  contextIntent: 'reply' | null;
  confidence: number;
  matchedStyleId?: string;
  matchedStyleName?: string;
  disablesTransform: boolean;
}

export interface StyleDecision extends StyleCommandParse {
  styleIdToUse: string | null;
  styleSelectionReason: StyleSelectionReason;
  shouldTransform: boolean;
}

// Whitespace, colon, semicolon, comma, full stop, hyphen-minus, en and em dash.
const SEP = '[\\s:;,.\\-\u2013\u2014]';
const LEADING_SEPARATORS = new RegExp(`^${SEP}+`);

export const STYLE_COMMAND_SEPARATORS = [' ', ':', ';', ',', '.', '-', '\u2013', '\u2014'] as const;

export const INTENT_ALIASES: ReadonlyArray<readonly [StyleIntent, readonly string[]]> = [
  [
    'informal_email',
    [
      'informal email',
      'informal e mail',
      'inform my email',
      'inform my e mail',
      'in formal email',
      'in formal e mail',
      'an informal email',
      'casual email',
      'friendly email',
      'informal',
    ],
  ],
  ['formal_email', ['formal email', 'professional email', 'business email', 'formal']],
  ['summary', ['meeting summary', 'summary', 'summarize', 'summarise', 'recap']],
  ['polish', ['polish and tighten', 'polish tighten', 'polish', 'clean up', 'tighten', 'rephrase correct']],
  ['reply', ['respond to email', 'reply to email', 'email reply', 'reply', 'response', 'respond']],
];

export const INTENT_STYLE_HINTS: ReadonlyArray<readonly [StyleIntent, readonly string[]]> = [
  ['formal_email', ['formal email', 'professional email', 'business email', 'formal']],
  ['informal_email', ['informal email', 'casual email', 'friendly email', 'informal']],
  ['summary', ['meeting summary', 'summary', 'action items extractor', 'executive brief']],
  ['polish', ['polish tighten', 'polish and tighten', 'polish', 'rephrase correct']],
  ['reply', ['respond to email', 'meeting follow up email', 'meeting follow-up email', 'reply']],
];

export const COMMAND_PREFIXES: ReadonlyArray<{ kind: PrefixKind; pattern: RegExp }> = [
  { kind: 'style', pattern: new RegExp(`^\\s*select${SEP}+style\\b`, 'i') },
  { kind: 'style', pattern: new RegExp(`^\\s*use${SEP}+style\\b`, 'i') },
  { kind: 'style', pattern: new RegExp(`^\\s*use${SEP}+the${SEP}+style\\b`, 'i') },
  { kind: 'style', pattern: new RegExp(`^\\s*with${SEP}+style\\b`, 'i') },
  { kind: 'style', pattern: /^\s*style\b/i },
  { kind: 'as', pattern: /^\s*as\b/i },
  { kind: 'make_this', pattern: new RegExp(`^\\s*make${SEP}+this${SEP}+a\\b`, 'i') },
];

const MAIL_WORD = `(?:email|e${SEP}+mail|message|text|thread)`;

export const RAW_COMMANDS: ReadonlyArray<{ command: 'raw_dictation' | 'no_style'; pattern: RegExp }> = [
  { command: 'raw_dictation', pattern: new RegExp(`^\\s*raw${SEP}+dictation\\b`, 'i') },
  { command: 'no_style', pattern: new RegExp(`^\\s*no${SEP}+style\\b`, 'i') },
];

export const DIRECT_COMMANDS: ReadonlyArray<{
  command: 'reply_to_this' | 'polish_this';
  intent: StyleIntent;
  pattern: RegExp;
}> = [
  {
    command: 'reply_to_this',
    intent: 'reply',
    pattern: new RegExp(`^\\s*(?:reply|respond|answer)(?:${SEP}+to)?${SEP}+this(?:${SEP}+${MAIL_WORD})?\\b`, 'i'),
  },
  { command: 'polish_this', intent: 'polish', pattern: new RegExp(`^\\s*polish${SEP}+this\\b`, 'i') },
];

const REPLY_LEAD = new RegExp(
  `^\\s*(?:reply|respond|answer)(?:ing)?(?:${SEP}+to)?(?:${SEP}+(?:this|the))?(?:${SEP}+${MAIL_WORD})?\\b`,
  'i',
);

export function normalizeCommandText(text: string): string {
  return text
    .normalize('NFKD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/&/g, ' and ')
    .replace(/[^a-z0-9]+/g, ' ')
    .trim();
}

export function trimLeadingSeparators(text: string): string {
  return text.replace(LEADING_SEPARATORS, '').trim();
}

/** Matches a phrase's words at the start of the (not normalised) text. */
export function phrasePattern(phrase: string): RegExp | null {
  const words = normalizeCommandText(phrase).split(' ').filter(Boolean);
  if (words.length === 0) return null;
  return new RegExp(`^${words.join(`${SEP}+`)}(?=${SEP}|$)`, 'i');
}

/** The text after a leading match of the phrase, or null. */
export function stripLeadingMatch(text: string, phrase: string): string | null {
  const m = phrasePattern(phrase)?.exec(text);
  return m ? text.slice(m[0].length) : null;
}

export function styleCandidates(style: Style): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const c of [style.name, style.originalName ?? '', ...(style.aliases ?? [])]) {
    const n = normalizeCommandText(c ?? '');
    if (n === '' || seen.has(n)) continue;
    seen.add(n);
    out.push(c);
  }
  return out;
}

// Longest alias first; equal lengths keep the table order (sort is stable).
const SORTED_ALIASES: ReadonlyArray<{ intent: StyleIntent; alias: string }> = INTENT_ALIASES.flatMap(([intent, aliases]) =>
  aliases.map((alias) => ({ intent, alias })),
).sort((a, b) => b.alias.length - a.alias.length);

export function intentForCandidate(candidate: string): StyleIntent | null {
  const n = normalizeCommandText(candidate);
  for (const [intent, aliases] of INTENT_ALIASES) {
    if (aliases.some((a) => normalizeCommandText(a) === n)) return intent;
  }
  for (const [intent, hints] of INTENT_STYLE_HINTS) {
    if (hints.some((h) => normalizeCommandText(h) === n)) return intent;
  }
  return null;
}

function normalizedCandidates(style: Style): string[] {
  return [style.name, style.originalName ?? '', ...(style.aliases ?? [])]
    .map((c) => normalizeCommandText(c ?? ''))
    .filter((c) => c !== '');
}

export function findStyleForIntent(styles: readonly Style[], intent: StyleIntent | 'raw' | null): Style | null {
  const hints = (INTENT_STYLE_HINTS.find(([i]) => i === intent)?.[1] ?? []).map(normalizeCommandText);
  if (hints.length === 0) return null;
  const candidates = styles.map((s) => ({ style: s, names: normalizedCandidates(s) }));
  for (const hint of hints) {
    const exact = candidates.find((c) => c.names.includes(hint));
    if (exact) return exact.style;
  }
  const loose = candidates.find((c) => c.names.some((n) => hints.some((h) => n.includes(h) || h.includes(n))));
  return loose?.style ?? null;
}

function noCommand(transcript: string): StyleCommandParse {
  return {
    cleanedTranscript: transcript,
    command: null,
    styleIntent: null,
    contextIntent: null,
    confidence: 0,
    disablesTransform: false,
  };
}

function stripReplyLead(text: string): { cleaned: string; contextIntent: 'reply' | null } {
  const m = REPLY_LEAD.exec(text);
  if (m) {
    const rest = trimLeadingSeparators(text.slice(m[0].length));
    if (rest !== '') return { cleaned: rest, contextIntent: 'reply' };
  }
  return { cleaned: text, contextIntent: null };
}

function applyIntentStyle(
  styles: readonly Style[],
  cleanedTranscript: string,
  command: StyleCommand,
  intent: StyleIntent,
  contextIntent: 'reply' | null,
): StyleCommandParse {
  const style = findStyleForIntent(styles, intent);
  const result: StyleCommandParse = {
    cleanedTranscript,
    command,
    styleIntent: intent,
    contextIntent,
    confidence: style ? 1 : 0.85,
    disablesTransform: false,
  };
  if (style) {
    result.matchedStyleId = style.id;
    result.matchedStyleName = style.name;
  }
  return result;
}

function matchRawCommand(transcript: string): StyleCommandParse | null {
  for (const { command, pattern } of RAW_COMMANDS) {
    const m = pattern.exec(transcript);
    if (!m) continue;
    return {
      cleanedTranscript: trimLeadingSeparators(transcript.slice(m[0].length)),
      command,
      styleIntent: 'raw',
      contextIntent: null,
      confidence: 1,
      disablesTransform: true,
    };
  }
  return null;
}

function matchStyleCandidate(
  text: string,
  styles: readonly Style[],
): { style: Style; candidate: string; cleaned: string } | null {
  const entries = styles.flatMap((style, styleIndex) =>
    styleCandidates(style).map((candidate, candidateIndex) => ({
      style,
      candidate,
      styleIndex,
      candidateIndex,
      length: normalizeCommandText(candidate).length,
    })),
  );
  entries.sort((a, b) => b.length - a.length || a.styleIndex - b.styleIndex || a.candidateIndex - b.candidateIndex);
  for (const e of entries) {
    const rest = stripLeadingMatch(text, e.candidate);
    if (rest === null) continue;
    // The longest name that fits decides; with nothing after it there is no
    // command, and a shorter name is not tried.
    const cleaned = trimLeadingSeparators(rest);
    return cleaned === '' ? null : { style: e.style, candidate: e.candidate, cleaned };
  }
  return null;
}

function matchIntentAlias(text: string): { intent: StyleIntent; cleaned: string } | null {
  for (const { intent, alias } of SORTED_ALIASES) {
    const rest = stripLeadingMatch(text, alias);
    if (rest === null) continue;
    const cleaned = trimLeadingSeparators(rest);
    return cleaned === '' ? null : { intent, cleaned };
  }
  return null;
}

export function parseStyleCommand(transcript: string, styles: readonly Style[] = []): StyleCommandParse {
  if (transcript.trim() === '') return noCommand(transcript);

  const raw = matchRawCommand(transcript);
  if (raw) return raw;

  for (const { command, intent, pattern } of DIRECT_COMMANDS) {
    const m = pattern.exec(transcript);
    if (!m) continue;
    const cleaned = trimLeadingSeparators(transcript.slice(m[0].length));
    return applyIntentStyle(styles, cleaned, command, intent, command === 'reply_to_this' ? 'reply' : null);
  }

  for (const { kind, pattern } of COMMAND_PREFIXES) {
    const m = pattern.exec(transcript);
    if (!m) continue;
    const head = trimLeadingSeparators(transcript.slice(m[0].length));
    const styleMatch = matchStyleCandidate(head, styles);
    if (styleMatch) {
      const lead = stripReplyLead(styleMatch.cleaned);
      return {
        cleanedTranscript: lead.cleaned,
        command: kind,
        styleIntent: intentForCandidate(styleMatch.candidate),
        contextIntent: lead.contextIntent,
        confidence: 1,
        matchedStyleId: styleMatch.style.id,
        matchedStyleName: styleMatch.style.name,
        disablesTransform: false,
      };
    }
    const aliasMatch = matchIntentAlias(head);
    if (aliasMatch) {
      const lead = stripReplyLead(aliasMatch.cleaned);
      return applyIntentStyle(styles, lead.cleaned, kind, aliasMatch.intent, lead.contextIntent);
    }
  }
  return noCommand(transcript);
}

export interface StyleDecisionInput {
  transcript: string;
  styles?: readonly Style[] | null;
  selectedStyleId?: string | null;
  dictationMode?: DictationMode | string | null;
}

export function resolveStyleDecision(input: StyleDecisionInput): StyleDecision {
  const styles = input.styles ?? [];
  const mode = input.dictationMode ?? 'style_command_aware';
  const selected = input.selectedStyleId ?? null;
  const decide = (
    p: StyleCommandParse,
    styleIdToUse: string | null,
    styleSelectionReason: StyleSelectionReason,
    shouldTransform: boolean,
  ): StyleDecision => ({ ...p, styleIdToUse, styleSelectionReason, shouldTransform });

  const raw = matchRawCommand(input.transcript);
  if (raw) return decide(raw, null, 'raw_command', false);

  if (mode === 'style_command_aware') {
    const p = parseStyleCommand(input.transcript, styles);
    if (p.command) {
      if (p.matchedStyleId) return decide(p, p.matchedStyleId, 'spoken_style_command', true);
      if (p.contextIntent === 'reply' && selected) return decide(p, selected, 'spoken_style_command', true);
      return decide(p, null, 'spoken_style_unavailable', false);
    }
  }

  const whole = noCommand(input.transcript);
  if (mode === 'raw') return decide(whole, null, 'raw_mode', false);
  if (selected) return decide(whole, selected, 'selected_style', true);
  if (mode === 'polished') {
    const polish = findStyleForIntent(styles, 'polish');
    if (polish) {
      return decide(
        { ...whole, matchedStyleId: polish.id, matchedStyleName: polish.name, styleIntent: 'polish', confidence: 1 },
        polish.id,
        'default_polish',
        true,
      );
    }
  }
  return decide(whole, null, 'none', false);
}

export function shouldAttachContext(autoTransformOnContext: boolean, decision: StyleDecision): boolean {
  if (autoTransformOnContext) return true;
  return (
    decision.styleSelectionReason === 'spoken_style_command' &&
    (decision.contextIntent === 'reply' || decision.styleIntent === 'reply')
  );
}
