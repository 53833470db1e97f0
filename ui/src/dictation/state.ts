// What the dictation controller publishes for the overlay, and the few
// records its parts hand each other.
import type { DictationPhase } from './lifecycle';
import type { ReplyContextInfo } from './replyContext';
import type { RecoverableTranscript } from './rescuedTranscript';

export interface OutputMode {
  mode: 'automatic' | 'manual-copy-paste';
  canRetryAutomaticPaste: boolean;
}

export type PasteBackend = 'xdotool' | 'xdg-remote-desktop' | 'unavailable' | string;

export interface TransformInfo {
  provider: string | null;
  model: string | null;
  ragEnabled: boolean;
  ragUsed: boolean | null;
}

export interface DictationState {
  isListening: boolean;
  transcript: string;
  isProcessing: boolean;
  audioLevel: number;
  showMicWarning: boolean;
  connectionError: string;
  isSocketConnected: boolean;
  lifecyclePhase: DictationPhase;
  hotkeyError: string;
  hotkeyRegistered: boolean;
  replyContextInfo: ReplyContextInfo | null;
  lastTransformInfo: TransformInfo | null;
  /** The style service failed for this dictation's words: they went out as spoken. */
  styleNotApplied: boolean;
  recoverableTranscript: RecoverableTranscript | null;
}

export const INITIAL_STATE: DictationState = Object.freeze({
  isListening: false,
  transcript: '',
  isProcessing: false,
  audioLevel: -60,
  showMicWarning: false,
  connectionError: '',
  isSocketConnected: false,
  lifecyclePhase: 'idle',
  hotkeyError: '',
  hotkeyRegistered: false,
  replyContextInfo: null,
  lastTransformInfo: null,
  styleNotApplied: false,
  recoverableTranscript: null,
});

export type Publish = (patch: Partial<DictationState>) => void;

/** Native and framework rejections are plain texts; page errors are Error objects. */
export function messageOf(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  return String(e);
}
