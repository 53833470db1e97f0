// Rescued words against the local service: a dictation the service drops
// leaves "hello world" in the recovery view; what the next dictations do with
// them. The native side is faked (see testSupport).
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { packet, rig, startFakeService, until, type FakeService, type Rig, type RigOptions } from '../test/dictationRig';
import type { FakeNative } from '../test/dictationNative';

let service: FakeService;
let r: Rig | null = null;
beforeAll(async () => {
  service = await startFakeService();
});
afterAll(() => service.close());
beforeEach(() => service.reset());
afterEach(() => {
  r?.controller.dispose();
  r = null;
});

const state = () => r!.controller.getState();
const windows = (n: FakeNative) => {
  n.answers.get_injection_capabilities_cmd = () => ({
    platform: 'windows',
    supportedMethods: ['clipboard'],
    savedTargetPaste: true,
    manualOutputRequired: false,
  });
};
const pasted = () => r!.native.callsOf('inject_text_cmd').map((c) => (c.args as { text: string }).text);
const LOST = 'Speech connection lost: transport close';

/** A dictation of `words` that the service drops: its words wait in the recovery view. */
async function rescue(o: RigOptions & { words?: string[] } = {}): Promise<Rig> {
  if (o.words) service.setScript({ words: o.words });
  r = await rig(service, { setup: windows, ...o });
  await r.controller.startDictation();
  const heard = (o.words ?? ['hello', 'world']).join(' ');
  for (let i = 0; i < heard.split(' ').length; i++) r.native.fire('audio-data', packet());
  await until(() => state().transcript === heard, 'the words');
  service.dropSessions();
  await until(() => state().recoverableTranscript !== null, 'the recovery view');
  expect(state().recoverableTranscript).toMatchObject({ text: heard, message: LOST });
  service.setScript({ words: ['and', 'more'] });
  return r;
}

/** The next press of the shortcut, past the debounce. */
async function press(rg: Rig): Promise<void> {
  rg.timers.offset += 1000;
  await rg.controller.handleToggleRequest();
}

/** Speaks `packets` packets of the current script and waits until the service heard them. */
async function speak(rg: Rig, packets: number): Promise<void> {
  const before = service.record.audioBytes;
  for (let i = 0; i < packets; i++) rg.native.fire('audio-data', packet());
  await until(() => service.record.audioBytes >= before + packets * 3200, 'audio at the service');
}

describe('a start while rescued words are pending', () => {
  it('carries them: the overlay shows them ahead of the new words and the paste delivers both', async () => {
    const rg = await rescue();
    await press(rg);
    expect(state()).toMatchObject({ lifecyclePhase: 'listening', recoverableTranscript: null, transcript: 'hello world' });
    await speak(rg, 2);
    await until(() => state().transcript === 'hello world and more', 'the carried words ahead of the new ones');
    await press(rg);
    expect(pasted()).toEqual(['hello world and more']);
    expect(state().recoverableTranscript).toBeNull();

    // Delivered: the next dictation carries nothing.
    await press(rg);
    expect(state().transcript).toBe('');
    await speak(rg, 2);
    await press(rg);
    expect(pasted().at(-1)).toBe('and more');
    expect(rg.native.diagnostics.join('\n')).not.toMatch(/hello|world|and more/);
  });

  it.each([
    {
      name: 'a selected style reworks the new words only',
      selected: 'style-formal',
      want: 'hello world [Formal Email] and more',
      transformed: 'and more',
    },
    {
      name: 'a spoken style command is read from the new words only',
      words: ['style', 'formal', 'email', 'and', 'more'],
      want: 'hello world [Formal Email] and more',
      transformed: 'and more',
    },
    {
      name: 'carried words that read like a command are kept as they were',
      rescued: ['style', 'polish', 'this'],
      want: 'style polish this and more',
    },
    { name: 'with nothing new said the carried words go out alone', packets: 0, want: 'hello world' },
  ])('$name', async ({ selected, words, rescued, packets, want, transformed }) => {
    const rg = await rescue({ words: rescued });
    if (words) service.setScript({ words });
    if (selected) rg.account.state.selected_style_id = selected;
    await press(rg);
    await speak(rg, packets ?? (words ?? ['and', 'more']).length);
    await press(rg);
    expect(pasted()).toEqual([want]);
    expect(service.record.transforms.map((t: { transcript: string }) => t.transcript)).toEqual(transformed ? [transformed] : []);
  });

  it('a new dictation that fails too leaves both in the recovery view', async () => {
    const rg = await rescue();
    await press(rg);
    await speak(rg, 2);
    await until(() => state().transcript === 'hello world and more', 'both');
    service.dropSessions();
    await until(() => state().recoverableTranscript?.text === 'hello world and more', 'both in the view');
    expect(state().recoverableTranscript!.message).toBe(LOST);
    expect(pasted()).toEqual([]);
  });

  it.each([
    {
      name: 'a cancelled dictation',
      act: async (rg: Rig) => {
        await press(rg);
        await speak(rg, 2);
        rg.page.dispatchEvent(Object.assign(new Event('keydown', { cancelable: true }), { key: 'Escape' }));
        await until(() => state().lifecyclePhase === 'idle', 'the cancel');
      },
      raised: true,
    },
    {
      name: 'a start that fails before it listens',
      act: async (rg: Rig) => {
        rg.native.reject('save_focused_window_cmd', 'no X display');
        await press(rg);
        expect(state().lifecyclePhase).toBe('error');
      },
      raised: true,
    },
    {
      name: 'a start that asks for a sign-in',
      act: async (rg: Rig) => {
        rg.account.validation = { valid: false, needsLogin: true, refreshed: false };
        await press(rg);
      },
      // The sign-in view holds the window; the root brings the recovery view back when it closes.
      raised: false,
    },
  ])('$name brings the carried words back into view, and the next start carries them again', async ({ act, raised }) => {
    const rg = await rescue();
    const from = rg.native.calls.length;
    await act(rg);
    await until(() => state().recoverableTranscript !== null, 'the view again');
    expect(state().recoverableTranscript).toMatchObject({ text: 'hello world', message: LOST, copied: false });
    const after = rg.native.calls.slice(from).map((c) => c.name);
    const raise = ['window.setSize', 'window.setFocusable', 'window.show', 'window.setFocus'];
    if (raised) expect(after.slice(-4)).toEqual(raise);
    else expect(after.at(-1)).toBe('show_login_dialog');
    expect(after.slice(after.lastIndexOf('window.show'))).not.toContain('window.hide');
    expect(pasted()).toEqual([]);

    rg.native.answers.save_focused_window_cmd = () => null;
    rg.account.validation = { valid: true, needsLogin: false, refreshed: false };
    await press(rg);
    expect(state()).toMatchObject({ lifecyclePhase: 'listening', transcript: 'hello world' });
    await speak(rg, 2);
    await press(rg);
    expect(pasted()).toEqual(['hello world and more']);
  });

  it.each([
    ['copied (on the clipboard already, carrying them would paste them twice)', (rg: Rig) => rg.controller.copyRecoverableTranscript()],
    ['dismissed', (rg: Rig) => rg.controller.dismissRecoverableTranscript()],
    [
      'pasted by a retry',
      async (rg: Rig) => {
        await rg.controller.retryFailedInjection();
        expect(pasted()).toEqual(['hello world']);
      },
    ],
  ])('words %s are not carried', async (_name, end) => {
    const rg = await rescue();
    await end(rg);
    await press(rg);
    expect(state()).toMatchObject({ lifecyclePhase: 'listening', transcript: '', recoverableTranscript: null });
    await speak(rg, 2);
    await press(rg);
    expect(pasted().at(-1)).toBe('and more');
  });
});
