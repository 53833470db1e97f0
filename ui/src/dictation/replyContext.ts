// What the user copied before dictating a reply: an e-mail, a chat message or
// other text. It goes along with the rework request as context.

export type ReplyContextType = 'email' | 'message' | 'generic';
export type MessagePlatform = 'linkedin' | 'twitter' | 'slack' | 'teams' | 'whatsapp' | 'discord';

export interface ReplyContext {
  text: string;
  type: ReplyContextType;
  platform?: MessagePlatform;
  subject?: string;
}

export type ReplyContextInfo = Omit<ReplyContext, 'text'>;

export interface EmailMeta {
  subject?: string;
  from?: string;
  to?: string;
}

export type ReplyClassification =
  | { type: 'email'; subject?: string; meta: EmailMeta }
  | { type: 'message'; platform?: MessagePlatform }
  | { type: 'generic' };

export const CONTEXT_EXCERPT_CHARS = 1200;
// Only the excerpt goes to the service, so the detection reads no more than
// that: some of its rules (the thread marker, the sender before "wrote:")
// backtrack, and over a long line their cost grows with the square of its
// length or worse; a clipboard of a megabyte would hold a start or a stop up
// for seconds.
export const CONTEXT_SCAN_CHARS = CONTEXT_EXCERPT_CHARS;

const HEADER_LINES = [/^from:\s.+/im, /^to:\s.+/im, /^subject:\s.+/im, /^sent:\s.+/im];
const THREAD_MARKERS = [/-----original message-----/i, /on\s.+\swrote:/i, /forwarded message/i, /begin forwarded/i];
const SUBJECT_LINE = /^(subject:|re:|fwd:|fw:)\s.+/im;
const GREETING = /^(hi|hello|dear|hey|good morning|good afternoon|good evening)\b/im;
const SIGN_OFF = /(best regards|kind regards|sincerely|thanks|thank you|cheers|regards|best|warm regards|yours truly|respectfully)\b/i;
const ADDRESS = /\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b/;

const PLATFORMS: ReadonlyArray<{ platform: MessagePlatform; words: readonly string[]; pattern?: RegExp }> = [
  { platform: 'linkedin', words: ['linkedin', 'inmail', 'view profile', 'message from', 'connect with'] },
  { platform: 'twitter', words: ['twitter.com', 'x.com', 'tweet', 'retweeted'], pattern: /@\w/ },
  { platform: 'slack', words: ['slack', 'channel', 'thread', 'workspace'] },
  { platform: 'teams', words: ['microsoft teams', 'teams chat', 'teams meeting'] },
  { platform: 'whatsapp', words: ['whatsapp', 'wa.me'] },
  { platform: 'discord', words: ['discord', 'server'], pattern: /#\w+-\w+/ },
];

export function extractEmailMeta(t: string): EmailMeta {
  const meta: EmailMeta = {};
  const subject = /^(subject:|re:|fwd:)\s*(.+)$/im.exec(t);
  if (subject) meta.subject = subject[2].trim() || subject[0].trim();
  const from = /^from:\s*(.+)$/im.exec(t);
  if (from) meta.from = from[1].trim();
  else {
    const wrote = /on\s.+?\s((?:.+?<.+?>)|(?:.+?))\s+wrote:/i.exec(t);
    if (wrote) meta.from = wrote[1].trim();
  }
  const to = /^to:\s*(.+)$/im.exec(t);
  if (to) meta.to = to[1].trim();
  return meta;
}

/** Classifies the first CONTEXT_SCAN_CHARS characters of the trimmed text. */
export function classifyReplyContext(text: string): ReplyClassification | null {
  const t = text.trim().slice(0, CONTEXT_SCAN_CHARS);
  if (t.length < 30) return null;

  const headers = HEADER_LINES.filter((re) => re.test(t)).length;
  const thread = THREAD_MARKERS.some((re) => re.test(t));
  const subjectLine = SUBJECT_LINE.test(t);
  const polite = GREETING.test(t) || SIGN_OFF.test(t);
  const address = ADDRESS.test(t);
  if (headers >= 2 || thread || (subjectLine && (polite || address)) || (polite && address)) {
    const meta = extractEmailMeta(t);
    return { type: 'email', subject: meta.subject, meta };
  }

  const lower = t.toLowerCase();
  for (const p of PLATFORMS) {
    if (p.words.some((w) => lower.includes(w)) || p.pattern?.test(t)) return { type: 'message', platform: p.platform };
  }

  const lines = t.split(/\r?\n/).filter((l) => l.length > 0);
  if (lines.length >= 2 || t.length >= 100 || (polite && t.length >= 50) || (t.endsWith('?') && t.length >= 40)) {
    return { type: 'message' };
  }
  return t.length >= 40 ? { type: 'generic' } : null;
}

export function formatEmailContext(t: string, meta: EmailMeta): string {
  const lines: string[] = [];
  if (meta.subject) lines.push(`Subject: ${meta.subject}`);
  if (meta.from) lines.push(`From: ${meta.from}`);
  if (meta.to) lines.push(`To: ${meta.to}`);
  lines.push('Message excerpt:', t.slice(0, CONTEXT_EXCERPT_CHARS));
  return lines.join('\n');
}

/** The context a clipboard text gives, or null when it gives none. */
export function replyContextFromText(clipboardText: string | null | undefined): ReplyContext | null {
  if (typeof clipboardText !== 'string' || clipboardText.trim() === '') return null;
  const c = classifyReplyContext(clipboardText);
  if (!c) return null;
  const t = clipboardText.trim();
  if (c.type === 'email') {
    const ctx: ReplyContext = { text: formatEmailContext(t, c.meta), type: 'email' };
    if (c.subject !== undefined) ctx.subject = c.subject;
    return ctx;
  }
  const ctx: ReplyContext = { text: t.slice(0, CONTEXT_EXCERPT_CHARS), type: c.type };
  if (c.type === 'message' && c.platform) ctx.platform = c.platform;
  return ctx;
}

export function replyContextInfo(ctx: ReplyContext | null): ReplyContextInfo | null {
  if (!ctx) return null;
  const { text: _text, ...info } = ctx;
  return info;
}
