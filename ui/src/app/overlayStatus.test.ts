import { describe, expect, it } from 'vitest';
import { hotkeyLabel, hotkeyOptions } from '../settings/hotkeys';
import { overlayStatus, overlayTexts, PHASE_STATUS, type OverlayStatusInput } from './overlayStatus';

const idle: OverlayStatusInput = {
  phase: 'idle',
  authenticated: true,
  socketConnected: true,
  hotkeyError: '',
  hotkeyRegistered: true,
  connectionError: '',
  hotkeyLabel: 'Ctrl + Alt + Space',
};

describe('overlay status', () => {
  it.each<[string, Partial<OverlayStatusInput>, [string, string, string]]>([
    ['signed out while listening', { authenticated: false, phase: 'listening' }, ['Sign in to dictate', 'Open Talvoro to sign in', 'attention']],
    ['listening', { phase: 'listening' }, ['Listening\u2026', 'Click to stop', 'active']],
    ['a phase row beats an idle error', { phase: 'processing', hotkeyError: 'x' }, ['Processing\u2026', 'Preparing your text', 'neutral']],
    ['error', { phase: 'error' }, ['Dictation unavailable', 'Try the shortcut again or open settings', 'attention']],
    ['both errors in idle: the shortcut wins', { hotkeyError: 'Taken', connectionError: 'Down' }, ['Shortcut unavailable', 'Taken', 'attention']],
    ['connection error', { connectionError: 'Down' }, ['Connection unavailable', 'Down', 'attention']],
    ['registered, not connected', { socketConnected: false }, ['Connecting\u2026', 'Preparing secure dictation', 'neutral']],
    ['not registered', { hotkeyRegistered: false }, ['Registering shortcut\u2026', 'Waiting for the global shortcut', 'neutral']],
    ['ready without a label', { hotkeyLabel: '' }, ['Ready', 'Hotkey', 'ready']],
  ])('%s', (_name, patch, [headline, hint, tone]) => {
    expect(overlayStatus({ ...idle, ...patch })).toEqual({ headline, hint, tone });
  });

  it('has a row for every phase but idle, each ending in one ellipsis character or none', () => {
    expect(Object.keys(PHASE_STATUS).sort()).toEqual(
      ['capturing', 'connecting', 'error', 'listening', 'processing', 'starting', 'stopping', 'validating'].sort(),
    );
    for (const row of Object.values(PHASE_STATUS)) expect(row!.headline).not.toContain('...');
  });

  it('reads the Linux label of the saved shortcut when ready', () => {
    const label = hotkeyLabel('ctrl_alt_space', hotkeyOptions('linux'));
    expect(overlayStatus({ ...idle, hotkeyLabel: label }).hint).toBe('Ctrl + Alt + Space (Recommended on Linux)');
  });
});

describe('overlay texts', () => {
  const ready = overlayStatus(idle);
  const recovery = (canRetryAutomaticPaste: boolean) => ({
    text: 'kept text',
    message: 'm',
    method: 'clipboard',
    isRetrying: false,
    copied: false,
    canRetryAutomaticPaste,
  });

  it.each([
    ['no recovery, no text', null, '', ['Ready', 'Ready', 'Ctrl + Alt + Space']],
    ['no recovery, a transcript', null, 'hello', ['Ready', 'hello', 'Ctrl + Alt + Space']],
    ['manual recovery', recovery(false), 'other', ['Transcript ready to copy', 'kept text', 'Copy and paste manually.']],
    ['retry possible', recovery(true), '', ['Paste needs attention', 'kept text', 'Retry automatic paste or copy the transcript safely.']],
  ])('%s', (_name, r, transcript, [statusLine, mainText, guidance]) => {
    const t = overlayTexts(ready, transcript, r, null, null);
    expect([t.statusLine, t.mainText, t.guidance]).toEqual([statusLine, mainText, guidance]);
  });

  it.each([
    ['a 35-character subject is cut to 31 and "..."', { type: 'email' as const, subject: 'a'.repeat(35) }, null, ['Reply: Email', `Subject: ${'a'.repeat(31)}...`]],
    ['a 34-character subject stays whole', { type: 'email' as const, subject: 'b'.repeat(34) }, null, ['Reply: Email', `Subject: ${'b'.repeat(34)}`]],
    ['a message with its platform', { type: 'message' as const, platform: 'slack' as const }, null, ['Reply: Message (Slack)']],
    ['RAG used unknown', null, { provider: 'gemini', model: 'flash', ragEnabled: true, ragUsed: null }, ['Model: gemini/flash', 'Context: RAG']],
    ['RAG without hits, no model', null, { provider: 'gemini', model: null, ragEnabled: true, ragUsed: false }, ['Model: gemini', 'Context: RAG (no hits)']],
    ['no provider, no RAG', { type: 'generic' as const }, { provider: null, model: 'm', ragEnabled: false, ragUsed: null }, ['Reply: Message']],
  ])('%s', (_name, context, transform, pills) => {
    expect(overlayTexts(ready, '', null, context, transform).pills).toEqual(pills);
  });

  it.each([
    ['while the raw text goes out', null, ['Reply: Message', 'Style not applied: raw text inserted']],
    ['beside the raw text in the recovery view', recovery(false), ['Reply: Message', 'Style not applied: this is the raw text']],
  ])('a style the service could not apply is said %s', (_name, r, pills) => {
    expect(overlayTexts(ready, '', r, { type: 'generic' }, null, true).pills).toEqual(pills);
    expect(overlayTexts(ready, '', r, { type: 'generic' }, null, false).pills).toEqual(['Reply: Message']);
  });
});
