// Joins the service's interim and final transcripts into the text shown and
// pasted. Finals may come cumulative (each holds the whole turn so far) or
// disjoint (each holds only its new words); both end up as one text.

export interface TranscriptTexts {
  committed: string;
  display: string;
  lastFinal: string;
  lastInterim: string;
}

export interface TranscriptPayload {
  transcript?: unknown;
  isFinal?: unknown;
  turnEvent?: unknown;
  turnIndex?: unknown;
  confidence?: unknown;
}

export const EMPTY_TRANSCRIPT: TranscriptTexts = Object.freeze({ committed: '', display: '', lastFinal: '', lastInterim: '' });

/** The trimmed text and finality of a payload, or null for one to ignore. */
export function readTranscript(payload: TranscriptPayload | null | undefined): { text: string; isFinal: boolean } | null {
  const raw = payload?.transcript;
  if (typeof raw !== 'string') return null;
  const text = raw.trim();
  if (text === '') return null;
  return { text, isFinal: payload!.isFinal === true || payload!.turnEvent === 'EndOfTurn' };
}

/** The texts after one accepted transcript; the same object when it is a repeat. */
export function applyTranscript(texts: TranscriptTexts, text: string, isFinal: boolean): TranscriptTexts {
  if (isFinal) {
    if (text === texts.lastFinal) return texts;
    let committed: string;
    if (texts.committed === '') committed = text;
    else if (text.includes(texts.committed)) committed = text;
    else committed = `${texts.committed} ${text}`;
    return { committed, display: committed, lastFinal: text, lastInterim: '' };
  }
  if (text === texts.lastInterim) return texts;
  const display = texts.committed === '' ? text : `${texts.committed} ${text}`;
  return { ...texts, display, lastInterim: text };
}
