// The 420 x 176 card shown while the user dictates: status, the text so far,
// the level, and the manual-recovery block when the text could not be pasted.
import { useEffect, useRef, type MouseEvent } from 'react';
import { LoaderCircle, Mic, MicOff } from 'lucide-react';
import type { DictationState } from '../dictation/controller';
import type { Style } from '../dictation/ports';
import { overlayTexts, type OverlayStatus } from '../app/overlayStatus';
import { AudioVisualizer, type FrameClock } from './AudioVisualizer';
import { BrandingFooter } from './BrandingFooter';

export interface OverlayActions {
  handleOverlayClick(): Promise<void>;
  dismissMicWarning(): void;
  retryFailedInjection(): Promise<void>;
  copyRecoverableTranscript(): Promise<void>;
  dismissRecoverableTranscript(): Promise<void>;
}

export interface OverlayProps {
  state: DictationState;
  status: OverlayStatus;
  authenticated: boolean;
  theme: string;
  visualizerStyle: string;
  selectedStyle: Style | null;
  actions: OverlayActions;
  clock?: FrameClock;
}

// Buttons inside the card act on their own; the card's click means "stop".
const own = (action: () => unknown) => (event: MouseEvent) => {
  event.stopPropagation();
  void action();
};

export function Overlay({ state, status, authenticated, theme, visualizerStyle, selectedStyle, actions, clock }: OverlayProps) {
  const recovery = state.recoverableTranscript;
  const texts = overlayTexts(
    status,
    state.transcript,
    recovery,
    state.replyContextInfo,
    state.lastTransformInfo,
    state.styleNotApplied,
  );
  const transcriptBox = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const box = transcriptBox.current;
    if (box) box.scrollTop = box.scrollHeight;
  }, [state.transcript]);

  const canRetry = recovery?.canRetryAutomaticPaste === true;
  const copyLabel = recovery?.copied ? 'Copied' : canRetry ? 'Copy text' : 'Copy for manual paste';

  return (
    <div
      className={`overlay-container${theme === 'light' ? ' light' : ''}`}
      data-tone={status.tone}
      role="region"
      aria-label={`Talvoro: ${texts.statusLine}`}
      onClick={() => {
        if (!recovery) void actions.handleOverlayClick();
      }}
    >
      <div className="overlay-topline">
        <div className="overlay-brand">
          <span className="status-orb" data-tone={status.tone} />
          <span>Talvoro</span>
        </div>
        <div className="top-row" aria-live="polite">
          <span className="mic-icon-container">
            {state.isProcessing ? (
              <LoaderCircle className="w-4 h-4 mic-processing" aria-hidden="true" />
            ) : state.isListening ? (
              <Mic className="w-4 h-4 mic-listening" aria-hidden="true" />
            ) : (
              <MicOff className="w-4 h-4 mic-idle" aria-hidden="true" />
            )}
          </span>
          <span className="status-text-compact">{texts.statusLine}</span>
        </div>
      </div>

      {texts.pills.length > 0 && (
        <div className="meta-row">
          {texts.pills.map((pill) => (
            <span key={pill} className="meta-pill" title={pill}>
              {pill}
            </span>
          ))}
        </div>
      )}

      <div className="transcript-container">
        <div className="transcript-text" ref={transcriptBox}>
          {texts.mainText}
        </div>
      </div>

      {recovery && (
        <div className="transcript-recovery" role="alert">
          <strong>{canRetry ? 'Transcript not pasted' : 'Manual paste required'}</strong>
          <span title={recovery.message}>{recovery.message}</span>
        </div>
      )}

      <div className="bottom-section">
        <div className="overlay-guidance">
          <span>{texts.guidance}</span>
          {state.isListening && selectedStyle && <span className="style-label">{selectedStyle.name}</span>}
        </div>
        <div className="overlay-controls">
          <AudioVisualizer audioLevel={state.audioLevel} isListening={state.isListening} style={visualizerStyle} clock={clock} />
          {recovery ? (
            <div className="recovery-actions">
              {canRetry && (
                <button
                  type="button"
                  className="overlay-action recovery-primary"
                  disabled={recovery.isRetrying}
                  onClick={own(actions.retryFailedInjection)}
                >
                  {recovery.isRetrying ? 'Retrying\u2026' : 'Retry paste'}
                </button>
              )}
              <button
                type="button"
                className={`overlay-action${canRetry ? '' : ' recovery-primary'}`}
                onClick={own(actions.copyRecoverableTranscript)}
              >
                {copyLabel}
              </button>
              <button type="button" className="overlay-action recovery-dismiss" onClick={own(actions.dismissRecoverableTranscript)}>
                Dismiss
              </button>
            </div>
          ) : (
            <button type="button" className="overlay-action" onClick={own(actions.handleOverlayClick)}>
              {state.isListening ? 'Stop dictation' : 'Dismiss overlay'}
            </button>
          )}
        </div>
        {authenticated && state.connectionError && <div className="connection-error">{`\u26a0\ufe0f ${state.connectionError}`}</div>}
        {state.showMicWarning && (
          <div className="mic-warning" onClick={own(actions.dismissMicWarning)}>
            {'\ud83d\udd07 No audio'}
          </div>
        )}
        <BrandingFooter />
      </div>
    </div>
  );
}
