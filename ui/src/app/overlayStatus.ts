// What the overlay says: its headline, hint and tone from the dictation and
// account state, and the texts of its lines and pills. Pure, so the view only
// places them.
import type { DictationPhase } from '../dictation/lifecycle';
import type { RecoverableTranscript, TransformInfo } from '../dictation/controller';
import type { ReplyContextInfo } from '../dictation/replyContext';

export type OverlayTone = 'neutral' | 'active' | 'ready' | 'attention';

export interface OverlayStatus {
  headline: string;
  hint: string;
  tone: OverlayTone;
}

export interface OverlayStatusInput {
  phase: DictationPhase;
  authenticated: boolean;
  socketConnected: boolean;
  hotkeyError: string;
  hotkeyRegistered: boolean;
  connectionError: string;
  hotkeyLabel: string;
}

const row = (headline: string, hint: string, tone: OverlayTone): OverlayStatus => ({ headline, hint, tone });

export const PHASE_STATUS: Readonly<Partial<Record<DictationPhase, OverlayStatus>>> = {
  validating: row('Checking session\u2026', 'Validating your Talvoro account', 'neutral'),
  connecting: row('Connecting\u2026', 'Preparing secure dictation', 'neutral'),
  starting: row('Starting transcription\u2026', 'Waiting for the speech service', 'neutral'),
  capturing: row('Starting microphone\u2026', 'Opening the selected input', 'neutral'),
  listening: row('Listening\u2026', 'Click to stop', 'active'),
  stopping: row('Finishing\u2026', 'Closing the recording', 'neutral'),
  processing: row('Processing\u2026', 'Preparing your text', 'neutral'),
  error: row('Dictation unavailable', 'Try the shortcut again or open settings', 'attention'),
};

export function overlayStatus(s: OverlayStatusInput): OverlayStatus {
  if (!s.authenticated) return row('Sign in to dictate', 'Open Talvoro to sign in', 'attention');
  const phaseRow = PHASE_STATUS[s.phase];
  if (phaseRow) return phaseRow;
  if (s.hotkeyError) return row('Shortcut unavailable', s.hotkeyError, 'attention');
  if (s.connectionError) return row('Connection unavailable', s.connectionError, 'attention');
  if (s.hotkeyRegistered && s.socketConnected) return row('Ready', s.hotkeyLabel || 'Hotkey', 'ready');
  if (s.hotkeyRegistered) return row('Connecting\u2026', 'Preparing secure dictation', 'neutral');
  return row('Registering shortcut\u2026', 'Waiting for the global shortcut', 'neutral');
}

export interface OverlayTexts {
  statusLine: string;
  mainText: string;
  guidance: string;
  pills: string[];
}

const SUBJECT_MAX = 34;
const SUBJECT_KEEP = 31;

function capitalise(word: string): string {
  return word ? word[0].toUpperCase() + word.slice(1) : word;
}

export function replyPill(context: ReplyContextInfo | null): string {
  if (!context) return '';
  const kind = context.type === 'email' ? 'Email' : 'Message';
  return `Reply: ${kind}${context.platform ? ` (${capitalise(context.platform)})` : ''}`;
}

export function subjectPill(context: ReplyContextInfo | null): string {
  const subject = context?.subject;
  if (!subject) return '';
  return `Subject: ${subject.length > SUBJECT_MAX ? `${subject.slice(0, SUBJECT_KEEP)}...` : subject}`;
}

export function modelPill(info: TransformInfo | null): string {
  if (!info?.provider) return '';
  return `Model: ${info.provider}${info.model ? `/${info.model}` : ''}`;
}

export function contextPill(info: TransformInfo | null): string {
  if (!info?.ragEnabled) return '';
  return info.ragUsed === false ? 'Context: RAG (no hits)' : 'Context: RAG';
}

/** Said while the overlay shows a result the style service could not rework. */
export function styleNoticePill(styleNotApplied: boolean, recovery: RecoverableTranscript | null): string {
  if (!styleNotApplied) return '';
  return recovery ? 'Style not applied: this is the raw text' : 'Style not applied: raw text inserted';
}

export function overlayTexts(
  status: OverlayStatus,
  transcript: string,
  recovery: RecoverableTranscript | null,
  replyContext: ReplyContextInfo | null,
  transform: TransformInfo | null,
  styleNotApplied = false,
): OverlayTexts {
  const statusLine = recovery
    ? recovery.canRetryAutomaticPaste
      ? 'Paste needs attention'
      : 'Transcript ready to copy'
    : status.headline;
  const guidance = recovery
    ? recovery.canRetryAutomaticPaste
      ? 'Retry automatic paste or copy the transcript safely.'
      : 'Copy and paste manually.'
    : status.hint;
  return {
    statusLine,
    mainText: recovery?.text || transcript || status.headline,
    guidance,
    pills: [
      replyPill(replyContext),
      subjectPill(replyContext),
      modelPill(transform),
      contextPill(transform),
      styleNoticePill(styleNotApplied, recovery),
    ].filter(Boolean),
  };
}
