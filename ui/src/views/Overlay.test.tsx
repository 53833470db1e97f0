// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { INITIAL_STATE, type DictationState, type RecoverableTranscript } from '../dictation/controller';
import { overlayStatus } from '../app/overlayStatus';
import { Overlay, type OverlayActions } from './Overlay';
import type { FrameClock } from './AudioVisualizer';

// Frames only run when a test asks for them.
const stillClock: FrameClock = { request: () => 0, cancel: () => {}, now: () => 0, random: () => 0.5 };

function actions(): OverlayActions & Record<string, ReturnType<typeof vi.fn>> {
  return {
    handleOverlayClick: vi.fn(async () => {}),
    dismissMicWarning: vi.fn(),
    retryFailedInjection: vi.fn(async () => {}),
    copyRecoverableTranscript: vi.fn(async () => {}),
    dismissRecoverableTranscript: vi.fn(async () => {}),
  };
}

function show(patch: Partial<DictationState>, o: { authenticated?: boolean; theme?: string; style?: string | null } = {}) {
  const state: DictationState = { ...INITIAL_STATE, isSocketConnected: true, hotkeyRegistered: true, ...patch };
  const authenticated = o.authenticated ?? true;
  const status = overlayStatus({
    phase: state.lifecyclePhase,
    authenticated,
    socketConnected: state.isSocketConnected,
    hotkeyError: state.hotkeyError,
    hotkeyRegistered: state.hotkeyRegistered,
    connectionError: state.connectionError,
    hotkeyLabel: 'Ctrl + Alt + Space',
  });
  const acts = actions();
  const view = render(
    <Overlay
      state={state}
      status={status}
      authenticated={authenticated}
      theme={o.theme ?? 'dark'}
      visualizerStyle="equalizer"
      selectedStyle={o.style === undefined ? null : o.style === null ? null : { id: 's', name: o.style }}
      actions={acts}
      clock={stillClock}
    />,
  );
  const card = view.container.querySelector('.overlay-container') as HTMLElement;
  return { acts, card, container: view.container };
}

const recovery = (patch: Partial<RecoverableTranscript> = {}): RecoverableTranscript => ({
  text: 'the kept words',
  message: 'Linux manual output protects your existing clipboard.',
  method: 'clipboard',
  isRetrying: false,
  copied: false,
  canRetryAutomaticPaste: false,
  ...patch,
});

const buttons = (c: HTMLElement) => [...c.querySelectorAll('button')].map((b) => b.textContent);

afterEach(cleanup);

describe('overlay states', () => {
  it.each([
    ['idle and ready', { lifecyclePhase: 'idle' as const }, 'ready', 'mic-idle', 'Ready', 'Dismiss overlay'],
    ['listening', { lifecyclePhase: 'listening' as const, isListening: true }, 'active', 'mic-listening', 'Listening\u2026', 'Stop dictation'],
    ['processing', { lifecyclePhase: 'processing' as const, isProcessing: true }, 'neutral', 'mic-processing', 'Processing\u2026', 'Dismiss overlay'],
    ['error', { lifecyclePhase: 'error' as const }, 'attention', 'mic-idle', 'Dictation unavailable', 'Dismiss overlay'],
  ])('%s', (_name, patch, tone, icon, statusLine, button) => {
    const { card, container } = show(patch);
    expect(card.dataset.tone).toBe(tone);
    expect(card.getAttribute('role')).toBe('region');
    expect(card.getAttribute('aria-label')).toBe(`Talvoro: ${statusLine}`);
    expect(container.querySelector('.status-text-compact')!.textContent).toBe(statusLine);
    expect(container.querySelector(`.mic-icon-container svg.${icon}`)).not.toBeNull();
    expect(buttons(container)).toEqual([button]);
  });

  it('signed out reads "Sign in to dictate" even while listening, and hides the connection chip', () => {
    const { card, container } = show({ lifecyclePhase: 'listening', isListening: true, connectionError: 'Down' }, { authenticated: false });
    expect(card.dataset.tone).toBe('attention');
    expect(container.querySelector('.transcript-text')!.textContent).toBe('Sign in to dictate');
    expect(container.querySelector('.connection-error')).toBeNull();
  });

  it('shows the text, the selected style only while listening, the pills and the chips', () => {
    const listening = show(
      {
        lifecyclePhase: 'listening',
        isListening: true,
        transcript: 'hello world',
        connectionError: 'Selected microphone is not available. Using the system default input.',
        showMicWarning: true,
        replyContextInfo: { type: 'email', subject: 'Quarterly numbers' },
        lastTransformInfo: { provider: 'gemini', model: 'flash', ragEnabled: false, ragUsed: null },
      },
      { style: 'Formal Email' },
    );
    const c = listening.container;
    expect(c.querySelector('.transcript-text')!.textContent).toBe('hello world');
    expect(c.querySelector('.style-label')!.textContent).toBe('Formal Email');
    expect([...c.querySelectorAll('.meta-pill')].map((p) => p.textContent)).toEqual([
      'Reply: Email',
      'Subject: Quarterly numbers',
      'Model: gemini/flash',
    ]);
    expect(c.querySelector('.connection-error')!.textContent).toBe(
      '\u26a0\ufe0f Selected microphone is not available. Using the system default input.',
    );
    fireEvent.click(c.querySelector('.mic-warning')!);
    expect(listening.acts.dismissMicWarning).toHaveBeenCalledTimes(1);
    expect(listening.acts.handleOverlayClick).not.toHaveBeenCalled();
    cleanup();

    const idle = show({ transcript: '' }, { style: 'Formal Email' });
    expect(idle.container.querySelector('.style-label')).toBeNull();
    expect(idle.container.querySelector('.meta-row')).toBeNull();
    expect(idle.container.querySelector('.mic-warning')).toBeNull();
  });

  it('a click on the card toggles; a click on its button acts once', () => {
    const { acts, card } = show({ lifecyclePhase: 'listening', isListening: true });
    fireEvent.click(card);
    fireEvent.click(screen.getByText('Stop dictation'));
    expect(acts.handleOverlayClick).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['light', true],
    ['auto', false],
    ['dark', false],
  ])('theme %s: light card %s', (theme, light) => {
    expect(show({}, { theme }).card.classList.contains('light')).toBe(light);
  });
});

describe('recovery block', () => {
  it('manual paste: copy and dismiss only, and the card ignores clicks', () => {
    const { acts, card, container } = show({ recoverableTranscript: recovery() });
    expect(container.querySelector('.transcript-text')!.textContent).toBe('the kept words');
    const alert = screen.getByRole('alert');
    expect(alert.querySelector('strong')!.textContent).toBe('Manual paste required');
    expect(alert.textContent).toContain('Linux manual output protects your existing clipboard.');
    expect(screen.getByText('Copy and paste manually.')).toBeTruthy();
    expect(buttons(container)).toEqual(['Copy for manual paste', 'Dismiss']);
    expect(screen.getByText('Copy for manual paste').className).toBe('overlay-action recovery-primary');

    fireEvent.click(card);
    fireEvent.click(screen.getByText('Copy for manual paste'));
    fireEvent.click(screen.getByText('Dismiss'));
    expect(acts.handleOverlayClick).not.toHaveBeenCalled();
    expect(acts.copyRecoverableTranscript).toHaveBeenCalledTimes(1);
    expect(acts.dismissRecoverableTranscript).toHaveBeenCalledTimes(1);
  });

  it.each<[Partial<RecoverableTranscript>, string[]]>([
    [{ copied: true }, ['Copied', 'Dismiss']],
    [{ canRetryAutomaticPaste: true }, ['Retry paste', 'Copy text', 'Dismiss']],
    [{ canRetryAutomaticPaste: true, isRetrying: true, copied: true }, ['Retrying\u2026', 'Copied', 'Dismiss']],
  ])('%o shows %o', (patch, labels) => {
    const { container } = show({ recoverableTranscript: recovery(patch) });
    expect(buttons(container)).toEqual(labels);
    const retry = container.querySelector('.recovery-primary') as HTMLButtonElement;
    if (patch.canRetryAutomaticPaste) {
      expect(retry.textContent).toBe(labels[0]);
      expect(retry.disabled).toBe(patch.isRetrying === true);
      expect(screen.getByRole('alert').querySelector('strong')!.textContent).toBe('Transcript not pasted');
      expect(container.querySelector('.status-text-compact')!.textContent).toBe('Paste needs attention');
    }
  });

  it('says when the style could not be applied to the text it holds', () => {
    const { container } = show({ recoverableTranscript: recovery(), styleNotApplied: true });
    expect([...container.querySelectorAll('.meta-pill')].map((p) => p.textContent)).toEqual([
      'Style not applied: this is the raw text',
    ]);
  });

  it('retry calls the controller without reaching the card', () => {
    const { acts } = show({ recoverableTranscript: recovery({ canRetryAutomaticPaste: true }) });
    fireEvent.click(screen.getByText('Retry paste'));
    expect(acts.retryFailedInjection).toHaveBeenCalledTimes(1);
    expect(acts.handleOverlayClick).not.toHaveBeenCalled();
  });
});
