// The controller against the local speech and REST service, with the native
// side faked. Timeouts are shortened (see FAST), the clock and the heartbeat
// are moved by hand.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { MANUAL_OUTPUT_MESSAGE } from './controller';
import { NO_PASTE_TARGET_MESSAGE, PORTAL_CANNOT_PASTE_MESSAGE } from './manualReasons';
import { dictate, FAST, packet, rig, startFakeService, STYLES, until, type FakeService, type Rig, type RigOptions } from '../test/dictationRig';
import type { FakeNative, ServiceAccount } from '../test/dictationNative';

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

async function make(o: RigOptions = {}): Promise<Rig> {
  r = await rig(service, o);
  return r;
}
const state = () => r!.controller.getState();
const tokensOf = (t: { accessToken: string; refreshToken: string }) => ({ access_token: t.accessToken, refresh_token: t.refreshToken });
const platform = (name: string, manualOutputRequired = false) => (n: FakeNative) => {
  n.answers.get_injection_capabilities_cmd = () => ({
    platform: name,
    supportedMethods: ['clipboard'],
    savedTargetPaste: true,
    manualOutputRequired,
  });
};
const pasteBackend = (backend: string, available = backend !== 'unavailable') => (n: FakeNative) => {
  n.answers.prepare_linux_automatic_paste_cmd = () => ({ available, backend, reason: available ? null : 'no portal' });
};
const both =
  (...fs: Array<(n: FakeNative) => void>) =>
  (n: FakeNative) =>
    fs.forEach((f) => f(n));

describe('a whole dictation', () => {
  it('starts, streams binary audio, assembles, pastes and keeps text out of the logs', async () => {
    const rg = await make();
    const token = rg.account.state.access_token!;
    expect(state().isSocketConnected).toBe(true);
    await dictate(rg, service, 2);
    expect(state()).toMatchObject({ isListening: true, lifecyclePhase: 'listening' });
    await until(() => state().transcript === 'hello world', 'interim text');
    await rg.controller.stopDictation();

    expect(rg.phases).toEqual(['validating', 'connecting', 'starting', 'capturing', 'listening', 'stopping', 'processing', 'idle']);
    expect(service.record.audioPackets).toBe(2);
    expect(service.record.nonBinaryAudio).toBe(0);
    expect(service.record.starts).toEqual([{ sampleRate: 16000, model: 'nova-3', language: 'en', persist: true, source: 'desktop' }]);
    expect(rg.native.callsOf('inject_text_cmd')[0].args).toEqual({ text: 'hello world', method: 'clipboard', restoreFocus: true });
    expect(state()).toMatchObject({ transcript: '', isProcessing: false, isListening: false, recoverableTranscript: null });

    const [hs] = service.record.handshakes;
    expect(hs.auth).toEqual({ token });
    expect(hs.url).not.toContain(token);
    expect(JSON.stringify(hs.query)).not.toContain(token);
    const logged = [...rg.native.diagnostics, ...rg.logger.lines].join('\n');
    expect(logged).not.toMatch(/hello|world/);
    expect(rg.native.diagnostics).toContain('Flux terminal wait outcome=stopped');
  });

  it('forwards each packet once, in order, as it arrives', async () => {
    const rg = await make({ setup: platform('windows') });
    await rg.controller.startDictation();
    for (let i = 1; i <= 5; i++) rg.native.fire('audio-data', packet(i));
    await until(() => service.record.audioPackets === 5, 'five packets');
    expect(service.record.audioBytes).toBe(5 * 3200);
    // The very first packet is reported once; none is buffered with a ready service.
    expect(rg.native.diagnostics.filter((d) => d.startsWith('First audio packet'))).toEqual([
      'First audio packet bytes=3200 socketConnected=true isListening=true socketReady=true',
    ]);
  });
});

describe('start', () => {
  const START_CALLS = /^(save_|prepare_|window\.|get_cursor|monitors|list_audio|clear_audio|set_audio|start_)/;
  it.each([
    {
      name: 'Linux with automatic paste keeps the focus on the target',
      setup: pasteBackend('xdotool'),
      expected: [
        'save_focused_window_cmd',
        'prepare_linux_automatic_paste_cmd',
        'window.setFocusable',
        'window.setSize',
        'get_cursor_position_cmd',
        'get_cursor_coordinate_space_cmd',
        'monitors.available',
        'window.setPosition',
        'window.show',
        'list_audio_devices_cmd',
        'clear_audio_device_cmd',
        'start_audio_capture',
        'start_mouse_hook_cmd',
      ],
      focusable: false,
    },
    {
      name: 'Linux without automatic paste focuses the overlay',
      setup: pasteBackend('unavailable'),
      expected: ['save_focused_window_cmd', 'prepare_linux_automatic_paste_cmd', 'window.setFocusable', 'window.setSize'],
      tail: ['window.show', 'window.setFocus', 'list_audio_devices_cmd'],
      focusable: true,
    },
    {
      name: 'another platform prepares nothing',
      setup: platform('windows'),
      expected: ['save_focused_window_cmd', 'window.setSize'],
      tail: ['window.show', 'window.setFocus', 'list_audio_devices_cmd'],
      focusable: undefined,
    },
  ])('$name', async ({ setup, expected, tail, focusable }) => {
    const rg = await make({ setup });
    await rg.controller.startDictation();
    const names = rg.native.names(START_CALLS);
    if (tail) {
      expect(names.slice(0, expected.length)).toEqual(expected);
      const at = names.indexOf('window.show');
      expect(names.slice(at, at + tail.length)).toEqual(tail);
    } else {
      expect(names).toEqual(expected);
    }
    expect(rg.native.callsOf('window.setFocusable')[0]?.args).toBe(focusable);
    expect(state().lifecyclePhase).toBe('listening');
  });

  it.each([
    {
      name: 'save_focused_window_cmd rejects',
      setup: (n: FakeNative) => n.reject('save_focused_window_cmd', 'no X display'),
      console: '[Frontend] no X display',
    },
    {
      name: 'showing the window rejects',
      setup: (n: FakeNative) => n.reject('window.show', 'window gone'),
      console: '[Frontend] window gone',
    },
    {
      name: 'the session cannot be validated',
      account: { valid: false, needsLogin: false, refreshed: false },
      console: '[Frontend] Unable to validate your Talvoro session. Please try again.',
    },
    {
      name: 'there is no token for the speech channel',
      tokens: null,
      console: '[Frontend] Unable to connect to the speech service. Please try again.',
      connectionError: 'Not authenticated. Please log in.',
    },
  ])('fails without clean-up when $name', async ({ setup, account, tokens, console, connectionError }) => {
    const rg = await make({ setup: both(platform('linux'), setup ?? (() => {})), tokens });
    if (account) rg.account.validation = account;
    await expect(rg.controller.startDictation()).rejects.toBeDefined();
    expect(state().lifecyclePhase).toBe('error');
    expect(rg.logger.lines).toContain(console);
    expect(rg.native.names()).not.toContain('stop_audio_capture');
    expect(rg.native.names().at(-1)).toBe('window.setFocusable'); // made focusable again on Linux
    if (connectionError) expect(state().connectionError).toBe(connectionError);
  });

  it('shows the login view and stays idle when the session needs a login', async () => {
    const rg = await make();
    rg.account.validation = { valid: false, needsLogin: true, refreshed: false };
    await rg.controller.startDictation();
    expect(rg.native.names().slice(-2)).toEqual(['window.setFocusable', 'show_login_dialog']);
    expect(rg.phases).toEqual(['validating', 'idle']);
  });

  it.each([
    {
      name: 'the service never answers flux:start',
      script: { start: 'silent' },
      message: 'The speech service did not become ready in time',
    },
    { name: 'the service reports an error at the start', script: { start: 'error' }, message: 'Speech provider unavailable' },
    {
      name: 'capture cannot open the microphone',
      setup: (n: FakeNative) => n.reject('start_audio_capture', 'No capture device'),
      message: 'No capture device',
    },
  ])('cleans up and isolates the socket when $name', async ({ script, setup, message }) => {
    if (script) service.setScript(script);
    const rg = await make({ setup });
    await expect(rg.controller.startDictation()).rejects.toThrow(message);
    expect(state()).toMatchObject({ lifecyclePhase: 'error', connectionError: message, isSocketConnected: false, isListening: false });
    expect(rg.native.names()).toEqual(expect.arrayContaining(['stop_mouse_hook_cmd', 'stop_audio_capture']));
    expect(rg.native.diagnostics).toContain('Speech socket isolated after lifecycle error');
    await until(() => service.sessionCount === 0, 'the service to see the socket go');

    // The next start reconnects the same socket with the same token.
    service.setScript({ start: 'answer' });
    rg.native.answers.start_audio_capture = () => 'Test mic';
    await rg.controller.startDictation();
    expect(state().lifecyclePhase).toBe('listening');
    const accepted = service.record.handshakes.filter((h: any) => h.accepted);
    expect(accepted.length).toBe(2);
    expect(accepted[1].auth.token).toBe(accepted[0].auth.token);
  });

  it('ends in error with the clean-up reason when the socket drops during the start', async () => {
    const rg = await make();
    let release!: () => void;
    rg.native.answers.start_audio_capture = () => new Promise((res) => (release = () => res('Test mic')));
    const start = rg.controller.startDictation();
    await until(() => typeof release === 'function', 'capture to be awaited');
    service.dropSessions();
    await until(() => state().lifecyclePhase === 'error', 'the clean-up');
    release();
    await expect(start).rejects.toThrow();
    expect(state().connectionError).toMatch(/^Speech connection lost: transport close$|^Invalid dictation transition from error to listening$/);
    expect(rg.native.callsOf('stop_audio_capture').length).toBeGreaterThanOrEqual(1);
  });

  it.each([
    ['a listed device is selected', 'USB mic', 'set_audio_device_cmd', { deviceName: 'USB mic' }],
    ['a missing device falls back to the default', 'Gone mic', 'clear_audio_device_cmd', undefined],
  ])('microphone: %s', async (_n, audioDevice, command, args) => {
    const rg = await make({
      settings: { audioDevice },
      setup: (n) => (n.answers.list_audio_devices_cmd = () => [{ name: 'Test mic', is_default: true }, { name: 'USB mic', is_default: false }]),
    });
    await rg.controller.startDictation();
    expect(rg.native.callsOf(command)[0].args).toEqual(args);
  });

  it('goes on with the default input when the saved microphone is refused', async () => {
    const rg = await make({
      settings: { audioDevice: 'USB mic' },
      setup: (n) => {
        n.answers.list_audio_devices_cmd = () => [];
        n.reject('set_audio_device_cmd', "Device 'USB mic' not found");
      },
    });
    await rg.controller.startDictation();
    expect(state()).toMatchObject({
      lifecyclePhase: 'listening',
      connectionError: 'Selected microphone is not available. Using the system default input.',
      showMicWarning: true,
    });
  });

  it('runs one start for overlapping requests', async () => {
    const rg = await make();
    const a = rg.controller.startDictation();
    const b = rg.controller.startDictation();
    await Promise.all([a, b]);
    expect(rg.native.callsOf('save_focused_window_cmd').length).toBe(1);
    expect(service.record.starts.length).toBe(1);
  });

  it('rewrites an injection method the platform does not support', async () => {
    const rg = await make({ settings: { injectionMethod: 'typing' } });
    expect(rg.settings.current.injectionMethod).toBe('clipboard');
    expect(rg.native.diagnostics).toContain('Migrated unsupported injection method to clipboard');
  });
});

describe('stop and paste', () => {
  const STOP_CALLS = /^(stop_|clipboard\.writeText|window\.|inject_text_cmd)/;
  it.each([
    {
      name: 'Linux with xdotool copies before hiding, then pastes with focus restore',
      setup: pasteBackend('xdotool'),
      calls: ['stop_mouse_hook_cmd', 'stop_audio_capture', 'clipboard.writeText', 'window.hide', 'inject_text_cmd', 'window.setFocusable', 'window.setFocusable'],
      restoreFocus: true,
      event: 'injectionEventSent',
    },
    {
      name: 'Linux with the portal pastes without focus restore',
      setup: pasteBackend('xdg-remote-desktop'),
      calls: ['stop_mouse_hook_cmd', 'stop_audio_capture', 'window.hide', 'inject_text_cmd', 'window.setFocusable', 'window.setFocusable'],
      restoreFocus: false,
      event: 'injectionEventSent',
    },
    {
      name: 'Linux without automatic paste opens the manual view',
      setup: pasteBackend('unavailable'),
      calls: ['stop_mouse_hook_cmd', 'stop_audio_capture', 'window.setSize', 'window.setFocusable', 'window.show', 'window.setFocus', 'window.setFocusable'],
      manual: true,
    },
    {
      name: 'another platform pastes and reports success',
      setup: platform('windows'),
      calls: ['stop_mouse_hook_cmd', 'stop_audio_capture', 'window.hide', 'inject_text_cmd'],
      restoreFocus: true,
      event: 'injectionSucceeded',
    },
    {
      name: 'unknown capabilities mean manual output',
      setup: (n: FakeNative) => n.reject('get_injection_capabilities_cmd', 'unsupported'),
      calls: ['stop_mouse_hook_cmd', 'stop_audio_capture', 'window.setSize', 'window.setFocusable', 'window.show', 'window.setFocus'],
      manual: true,
    },
  ])('$name', async ({ setup, calls, restoreFocus, event, manual }) => {
    const rg = await make({ setup });
    await dictate(rg, service, 2);
    const from = rg.native.calls.length;
    await rg.controller.stopDictation();
    const names = rg.native.calls.slice(from).map((c) => c.name).filter((n) => STOP_CALLS.test(n));
    expect(names).toEqual(calls);
    if (manual) {
      expect(rg.native.callsOf('window.setSize').at(-1)!.args).toEqual({ width: 540, height: 280 });
      expect(state().recoverableTranscript).toEqual({
        text: 'hello world',
        message: MANUAL_OUTPUT_MESSAGE,
        method: 'clipboard',
        isRetrying: false,
        copied: false,
        canRetryAutomaticPaste: false,
      });
      await rg.controller.copyRecoverableTranscript();
      expect(rg.native.clipboardText).toBe('hello world');
      expect(state().recoverableTranscript).toMatchObject({
        copied: true,
        message: 'Transcript copied. Switch to the target and press Ctrl+V to paste.',
      });
      expect(rg.analytics.events).toEqual([]);
    } else {
      expect(rg.native.callsOf('inject_text_cmd')[0].args).toEqual({ text: 'hello world', method: 'clipboard', restoreFocus });
      expect(rg.analytics.events.map((e) => e.name)).toEqual([event]);
      expect(rg.analytics.events[0].props).toMatchObject({ restoreFocus, transformed: false, outputLength: 11 });
    }
    expect(state().lifecyclePhase).toBe('idle');
  });

  it.each([
    ['no other window had the focus', 'No X11 window was saved as the paste target.', NO_PASTE_TARGET_MESSAGE],
    [
      "the desktop's portal service lacks the Clipboard portal",
      'Clipboard portal is unavailable: No such interface “org.freedesktop.portal.Clipboard”',
      PORTAL_CANNOT_PASTE_MESSAGE,
    ],
    ['the reason is one the view has no words for', 'no portal', MANUAL_OUTPUT_MESSAGE],
  ])('the manual view says why when %s', async (_n, reason, message) => {
    const rg = await make({
      setup: (n) => {
        n.answers.prepare_linux_automatic_paste_cmd = () => ({ available: false, backend: 'unavailable', reason });
      },
    });
    await dictate(rg, service, 2);
    await rg.controller.stopDictation();
    expect(rg.native.callsOf('inject_text_cmd')).toEqual([]);
    expect(state().recoverableTranscript).toMatchObject({ text: 'hello world', message });
    expect(rg.native.diagnostics).toContain(`Linux automatic paste unavailable; using manual recovery reason=${reason}`);
  });

  it.each([
    ['a service that answers', {}, 'stopped', 'hello world'],
    ['a silent service (the wait times out)', { stop: 'silent' }, 'timeout', 'hello world'],
    ['a final after flux:stopped (the interim is used)', { stop: 'final-after-stopped' }, 'stopped', 'hello world'],
    ['cumulative finals', { words: ['one', 'two', 'three'], wordsPerFinal: 1, finals: 'cumulative' }, 'stopped', 'one two three'],
    ['disjoint finals and a trailing interim', { words: ['one', 'two', 'three'], wordsPerFinal: 2 }, 'stopped', 'one two three'],
  ])('with %s', async (_n, script, outcome, text) => {
    service.setScript(script);
    const rg = await make({ setup: platform('windows') });
    await dictate(rg, service, 3);
    await rg.controller.stopDictation();
    expect(rg.native.diagnostics).toContain(`Flux terminal wait outcome=${outcome}`);
    expect(rg.native.callsOf('inject_text_cmd')[0].args).toMatchObject({ text });
  });

  it.each([
    {
      name: 'a selected style is applied',
      selected: 'style-formal',
      pasted: '[Formal Email] hello world',
      shown: 'Applying style...',
      transformed: true,
    },
    {
      name: 'a failing transform pastes the raw text',
      selected: 'style-formal',
      script: { transform: 'error' },
      pasted: 'hello world',
      shown: 'Style failed, inserting raw text...',
      transformed: false,
    },
    {
      name: 'a transform without text pastes the raw text',
      selected: 'style-formal',
      script: { transform: 'empty' },
      pasted: 'hello world',
      shown: 'Style failed, inserting raw text...',
      transformed: false,
    },
    {
      name: 'a spoken style command picks the style',
      script: { words: ['style', 'formal', 'email', 'dear', 'john'] },
      pasted: '[Formal Email] dear john',
      shown: 'Applying style...',
      transformed: true,
    },
    {
      name: 'a spoken style that does not exist',
      styles: [],
      script: { words: ['style', 'formal', 'email', 'dear', 'john'] },
      pasted: 'dear john',
      shown: 'Style unavailable, inserting raw text...',
      transformed: false,
    },
  ])('$name', async ({ selected, script, styles, pasted, shown, transformed }) => {
    if (script) service.setScript(script);
    const rg = await make({ setup: platform('windows'), styles });
    if (selected) rg.account.state.selected_style_id = selected;
    await dictate(rg, service, 5);
    // When the overlay began to show the text, and when the window hid for the paste.
    let shownAt = 0;
    let hiddenAt = 0;
    rg.controller.subscribe((s) => {
      if (s.transcript === shown && shownAt === 0) shownAt = Date.now();
    });
    rg.native.answers['window.hide'] = () => void (hiddenAt = Date.now());
    const waits: number[] = [];
    const schedule = rg.timers.setTimeout;
    rg.timers.setTimeout = (fn, ms) => (waits.push(ms), schedule(fn, ms));
    await rg.controller.stopDictation();
    expect(rg.native.callsOf('inject_text_cmd')[0].args).toMatchObject({ text: pasted });
    expect(rg.shown).toContain(shown);
    if (transformed) {
      // Success goes out as before: nothing but the settle delay is waited for.
      expect(waits.filter((ms) => ms !== FAST.fluxTerminalTimeoutMs)).toEqual([200]);
    } else {
      // A notice that the style was not applied is readable before the window hides with it.
      expect(hiddenAt - shownAt).toBeGreaterThanOrEqual(FAST.styleNoticeMs!);
    }
    expect(rg.analytics.events[0].props).toMatchObject({ transformed });
    if (transformed) {
      expect(state().lastTransformInfo).toEqual({ provider: 'gemini', model: 'gemini-2.5-flash', ragEnabled: false, ragUsed: null });
    } else {
      expect(state().lastTransformInfo).toBeNull();
    }
  });

  it.each([
    ['a raw dictation', () => {}, false],
    ['a session that fails', () => service.setScript({ start: 'error' }), true],
  ])('the model chip of an earlier styled dictation is gone in %s', async (_n, next, fails) => {
    const rg = await make({ setup: platform('windows') });
    rg.account.state.selected_style_id = 'style-formal';
    await dictate(rg, service, 2);
    await rg.controller.stopDictation();
    expect(state().lastTransformInfo).toMatchObject({ provider: 'gemini' });

    rg.account.state.selected_style_id = null;
    next();
    const start = rg.controller.startDictation();
    expect(state().lastTransformInfo).toBeNull();
    if (fails) {
      await expect(start).rejects.toThrow('Speech provider unavailable');
    } else {
      await start;
      rg.native.fire('audio-data', packet());
      await rg.controller.stopDictation();
    }
    expect(state().lastTransformInfo).toBeNull();
  });

  it.each([
    ['pasted', platform('windows'), false],
    ['left for manual pasting', pasteBackend('unavailable'), true],
  ])('says so while it shows a result the style service could not rework (%s)', async (_n, setup, manual) => {
    service.setScript({ transform: 'error' });
    const rg = await make({ setup });
    rg.account.state.selected_style_id = 'style-formal';
    const seen = [state().styleNotApplied];
    rg.controller.subscribe((s) => seen.at(-1) !== s.styleNotApplied && seen.push(s.styleNotApplied));
    await dictate(rg, service, 2);
    await rg.controller.stopDictation();
    expect(seen).toEqual([false, true]);
    if (manual) expect(state().recoverableTranscript).toMatchObject({ text: 'hello world' });
    else expect(rg.native.callsOf('inject_text_cmd')[0].args).toMatchObject({ text: 'hello world' });
    expect(state().styleNotApplied).toBe(true);

    service.setScript({ transform: 'ok' });
    await rg.controller.startDictation();
    expect(state().styleNotApplied).toBe(false);
  });

  it('pastes nothing when the dictation is only a command', async () => {
    service.setScript({ words: ['no', 'style'] });
    const rg = await make({ setup: platform('windows') });
    await dictate(rg, service, 2);
    await rg.controller.stopDictation();
    expect(rg.native.names()).not.toContain('inject_text_cmd');
    expect(rg.native.names().at(-1)).toBe('window.hide');
    expect(state().recoverableTranscript).toBeNull();
  });

  it('sends the copied e-mail along with the default style when context rework is on', async () => {
    const rg = await make({
      setup: platform('windows'),
      settings: { autoTransformOnContext: true, language: 'de' },
    });
    rg.native.clipboardText = 'From: Ann <ann@a.example>\nSubject: Budget\n\nCould you confirm the figures by Friday?';
    await dictate(rg, service, 2);
    expect(state().replyContextInfo).toEqual({ type: 'email', subject: 'Budget' });
    await rg.controller.stopDictation();
    const [req] = service.record.transforms;
    expect(req).toMatchObject({ styleId: STYLES[0].id, language: 'de', context: { type: 'email' } });
    expect(req.contextText.split('\n').slice(0, 3)).toEqual(['Subject: Budget', 'From: Ann <ann@a.example>', 'Message excerpt:']);
    expect(rg.native.diagnostics.join('\n')).not.toMatch(/Budget|figures|ann@/);
  });
});

describe('failures while listening', () => {
  it.each([
    { name: 'a dropped connection', act: () => service.dropSessions(), message: 'Speech connection lost: transport close', phase: 'error' },
    {
      name: 'a service error',
      act: () => service.emitToSessions('flux:error', { message: 'quota exceeded' }),
      message: 'quota exceeded',
      phase: 'error',
    },
    {
      name: 'a service error without a message',
      act: () => service.emitToSessions('flux:error', { message: '' }),
      message: 'The speech service reported an error',
      phase: 'error',
    },
    {
      name: 'the provider going away',
      act: () => service.emitToSessions('flux:disconnected', { code: 1011, reason: '' }),
      message: 'Speech provider disconnected (1011): unknown reason',
      phase: 'error',
    },
    {
      name: 'a stop by the service',
      act: () => service.act({ action: 'auto_stopped', reason: 'silence', message: 'Stopped after silence' }),
      message: 'Stopped after silence',
      phase: 'idle',
    },
  ])('$name keeps the text for manual recovery', async ({ act, message, phase }) => {
    const rg = await make({ setup: platform('windows') });
    await dictate(rg, service, 2);
    await until(() => state().transcript === 'hello world', 'text');
    act();
    await until(() => state().recoverableTranscript !== null, 'the recovery view');
    expect(state()).toMatchObject({ lifecyclePhase: phase, connectionError: message, isListening: false, transcript: '' });
    expect(state().recoverableTranscript).toMatchObject({ text: 'hello world', message, canRetryAutomaticPaste: true });
    expect(rg.native.names()).toEqual(expect.arrayContaining(['stop_mouse_hook_cmd', 'stop_audio_capture']));
    expect(rg.native.names()).not.toContain('window.hide');
    expect(rg.native.names().slice(-4)).toEqual(['window.setSize', 'window.setFocusable', 'window.show', 'window.setFocus']);
    expect(rg.native.names()).not.toContain('inject_text_cmd');
  });

  it('a stop by the service with no text hides the window and returns to idle', async () => {
    const rg = await make();
    await rg.controller.startDictation();
    service.act({ action: 'auto_stopped', reason: 'silence', message: 'Stopped after silence' });
    await until(() => state().lifecyclePhase === 'idle', 'idle');
    expect(rg.native.names()).toContain('window.hide');
    expect(state()).toMatchObject({ recoverableTranscript: null, connectionError: 'Stopped after silence', isSocketConnected: true });
  });

  it('answers a stale flux:started with flux:stop', async () => {
    const rg = await make();
    await rg.controller.startDictation();
    service.emitToSessions('flux:started');
    await until(() => service.record.stops === 1, 'flux:stop');
    expect(rg.native.diagnostics).toContain('Ignoring stale Flux started phase=listening');
  });

  it.each([
    {
      name: 'a stop by the service',
      act: () => service.act({ action: 'auto_stopped', reason: 'silence', message: 'Stopped after silence' }),
      during: 'stopping',
      after: 'idle',
    },
    { name: 'a dropped connection', act: () => service.dropSessions(), during: 'error', after: 'error' },
  ])('$name: a trigger while the clean-up settles neither stops nor starts, and the recovery view stays', async (c) => {
    const rg = await make({ setup: platform('windows') });
    await dictate(rg, service, 2);
    await until(() => state().transcript === 'hello world', 'text');
    let release!: () => void;
    rg.native.answers.stop_audio_capture = () => new Promise((res) => (release = () => res(null)));
    const from = rg.native.calls.length;
    c.act();
    await until(() => typeof release === 'function', 'the clean-up waiting for capture to stop');
    expect(state().lifecyclePhase).toBe(c.during);

    rg.timers.offset += 1000;
    await rg.controller.handleToggleRequest();
    await rg.controller.handleOverlayClick();
    await rg.controller.stopDictation();
    expect(rg.native.diagnostics).toContain(`Rapid toggle ignored during lifecycle phase=${c.during}`);
    release();
    await until(() => state().recoverableTranscript !== null, 'the recovery view');
    await until(() => state().lifecyclePhase === c.after, 'the end of the clean-up');

    const after = rg.native.calls.slice(from).map((x) => x.name);
    expect(after).not.toContain('window.hide');
    expect(after).not.toContain('save_focused_window_cmd');
    expect(after.slice(-4)).toEqual(['window.setSize', 'window.setFocusable', 'window.show', 'window.setFocus']);
    expect(rg.native.callsOf('stop_audio_capture').length).toBe(1);
    expect(state().recoverableTranscript).toMatchObject({ text: 'hello world' });
  });

  it('runs one clean-up for two requests', async () => {
    const rg = await make();
    await Promise.all([rg.controller.cleanupFailedSession('a'), rg.controller.cleanupFailedSession('b')]);
    expect(rg.native.callsOf('stop_audio_capture').length).toBe(1);
    expect(state().connectionError).toBe('a');
  });
});

describe('speech channel credentials', () => {
  it.each([
    ['an expired token', 'jwt expired', () => service.issueTokens({ expiresInSec: -10 })],
    ['an unknown token', 'Unauthorized', () => ({ ...service.issueTokens(), accessToken: 'not-a-token' })],
  ])('refreshes %s and connects a new socket', async (_n, refusal, tokens) => {
    const rg = await make({ tokens: tokens() });
    await until(() => state().isSocketConnected, 'a connected socket', 4000);
    expect(rg.account.refreshCalls).toBe(1);
    const hs = service.record.handshakes;
    expect(hs[0].refusal).toBe(refusal);
    expect(hs.at(-1)).toMatchObject({ accepted: true, auth: { token: rg.account.state.access_token } });
    expect(state().connectionError).toBe('');
  });

  it('signs out and asks for a login when the refresh fails', async () => {
    service.setScript({ refresh: '401' });
    const rg = await make({ tokens: service.issueTokens({ expiresInSec: -10 }) });
    await until(() => rg.native.emitted.length > 0, 'the login request');
    expect(rg.native.emitted).toEqual([{ event: 'auth:show-login-dialog', payload: null }]);
    expect(rg.account.logouts).toBe(1);
    // Refused, then signed out: the channel has no token any more.
    expect(rg.errors).toEqual(['Authentication failed. Please check your login status.', 'Not authenticated. Please log in.']);
  });

  it.each([
    ['a renewed token that is refused too', () => {}],
    [
      'the token a refresh leaves as it was (still valid elsewhere)',
      (a: ServiceAccount) => {
        a.refreshAccessTokenWithRetry = async () => (a.refreshCalls++, true);
      },
    ],
  ])('signs out and asks for a login once one refresh cannot mend %s', async (_n, account) => {
    service.setScript({ refuseEveryHandshake: 'Unauthorized' });
    const refusedAgain = 'Speech authentication refused after a token refresh; no further recovery until the next start';
    const login = { event: 'auth:show-login-dialog', payload: null };
    // Creation: the refusal of the stored token is met with one refresh; the
    // handshake after it is refused too, and the account is signed out.
    const rg = await make({ setup: platform('windows'), account });
    await until(() => rg.native.emitted.length === 1, 'the login request');
    expect(rg.account.refreshCalls).toBe(1);
    expect(rg.account.logouts).toBe(1);
    expect(rg.native.emitted).toEqual([login]);
    expect(rg.native.diagnostics.filter((d) => d === refusedAgain)).toHaveLength(1);
    await until(() => state().connectionError === 'Not authenticated. Please log in.', 'the signed-out channel');
    expect(rg.errors).toEqual(['Authentication failed. Please check your login status.', 'Not authenticated. Please log in.']);

    // Nothing is retried afterwards.
    const handshakes = service.record.handshakes.length;
    await new Promise((res) => setTimeout(res, 3 * FAST.socketConnectWaitMs!));
    expect(service.record.handshakes.length).toBe(handshakes);
    expect(rg.account.refreshCalls).toBe(1);

    // Signed in again, and a start: one recovery of its own, then the login view, and no error.
    rg.account.change({ ...tokensOf(service.issueTokens()) });
    await rg.controller.startDictation();
    expect(rg.account.refreshCalls).toBe(2);
    expect(rg.account.logouts).toBe(2);
    expect(rg.native.names()).toContain('show_login_dialog');
    expect(state().lifecyclePhase).toBe('idle');

    // Once the channel takes the account, one sign-in mends it.
    service.setScript({ refuseEveryHandshake: null });
    rg.account.change({ ...tokensOf(service.issueTokens()) });
    await until(() => state().isSocketConnected, 'the channel after the sign-in');
    expect(rg.account.refreshCalls).toBe(2);
  });

  it('renews the socket at once when idle, and after the stop when listening', async () => {
    const rg = await make({ setup: platform('windows') });
    rg.account.change({ access_token: service.issueTokens().accessToken });
    await until(() => service.record.handshakes.length === 2 && state().isSocketConnected, 'renewal while idle');

    await dictate(rg, service, 1);
    const renewed = service.issueTokens().accessToken;
    rg.account.change({ access_token: renewed });
    expect(rg.native.diagnostics).toContain('Socket credential refresh deferred during lifecycle phase=listening');
    expect(service.record.handshakes.length).toBe(2);
    await rg.controller.stopDictation();
    await until(() => service.record.handshakes.length === 3, 'renewal after the stop');
    expect(service.record.handshakes[2].auth.token).toBe(renewed);
  });
});

describe('reply context', () => {
  const WORDS = ['please', 'send', 'the', 'quarterly', 'report', 'to', 'the', 'whole', 'group', 'today'];
  const SAID = WORDS.join(' ');
  const COPIED = 'Hi Dana, could you send me the figures for the quarterly review before Friday? Thanks';

  it.each([
    ['an X11 paste', pasteBackend('xdotool'), false],
    [
      'a portal paste',
      both(pasteBackend('xdg-remote-desktop'), (n) => {
        // The portal offers the text as the clipboard's content.
        n.answers.inject_text_cmd = (a: { text: string }) => void (n.clipboardText = a.text);
      }),
      false,
    ],
    ['the recovery view\'s copy', pasteBackend('unavailable'), true],
  ])('what %s left on the clipboard is no context; what the user copies next is', async (_n, setup, manual) => {
    service.setScript({ words: WORDS });
    const rg = await make({ setup, settings: { autoTransformOnContext: true } });
    const once = async () => {
      await dictate(rg, service, WORDS.length);
      await rg.controller.stopDictation();
      if (manual) await rg.controller.copyRecoverableTranscript();
    };
    await once();
    expect(rg.native.clipboardText).toBe(SAID);
    await once();
    expect(service.record.transforms).toEqual([]);
    expect(state().replyContextInfo).toBeNull();

    rg.native.clipboardText = COPIED;
    await once();
    expect(service.record.transforms).toMatchObject([{ styleId: STYLES[0].id, transcript: SAID, contextText: expect.stringContaining('Dana') }]);
  });
});

describe('recovery view', () => {
  async function failedPaste(o: RigOptions = {}) {
    const rg = await make({ setup: platform('windows'), ...o });
    rg.native.reject('inject_text_cmd', 'paste refused');
    await dictate(rg, service, 2);
    await rg.controller.stopDictation();
    return rg;
  }

  it('offers a retry after a failed paste and closes on success', async () => {
    const rg = await failedPaste();
    expect(state().recoverableTranscript).toMatchObject({
      text: 'hello world',
      message: 'Talvoro could not paste the transcript automatically.',
      canRetryAutomaticPaste: true,
    });
    expect(rg.analytics.events).toEqual([
      { name: 'injectionFailed', props: { method: 'clipboard', restoreFocus: true, reason: 'injection_failed' } },
    ]);
    rg.native.answers.inject_text_cmd = () => null;
    const from = rg.native.calls.length;
    await rg.controller.retryFailedInjection();
    expect(rg.native.calls.slice(from).map((c) => c.name)).toEqual(['window.hide', 'inject_text_cmd']);
    expect(rg.native.callsOf('inject_text_cmd').at(-1)!.args).toEqual({ text: 'hello world', method: 'clipboard', restoreFocus: true });
    expect(state().recoverableTranscript).toBeNull();
    expect(rg.analytics.events.at(-1)).toMatchObject({ name: 'injectionSucceeded', props: { restoreFocus: true, transformed: false } });
  });

  it('shows the view again when the retry fails', async () => {
    const rg = await failedPaste();
    const from = rg.native.calls.length;
    await Promise.all([rg.controller.retryFailedInjection(), rg.controller.retryFailedInjection()]);
    expect(rg.native.calls.slice(from).map((c) => c.name)).toEqual(['window.hide', 'inject_text_cmd', 'window.show', 'window.setFocus']);
    expect(state().recoverableTranscript).toMatchObject({
      message: 'Talvoro still could not paste the transcript automatically.',
      isRetrying: false,
    });
  });

  it.each([
    ['copying succeeds', null, { copied: true, message: 'Transcript copied to the clipboard.' }],
    ['copying fails', 'clipboard busy', { copied: false, message: 'Could not copy the transcript.' }],
  ])('%s', async (_n, failure, want) => {
    const rg = await failedPaste();
    if (failure) rg.native.reject('clipboard.writeText', failure);
    await rg.controller.copyRecoverableTranscript();
    expect(state().recoverableTranscript).toMatchObject(want);
  });

  it('dismiss closes the view and hides the window', async () => {
    const rg = await failedPaste();
    await rg.controller.dismissRecoverableTranscript();
    expect(state().recoverableTranscript).toBeNull();
    expect(rg.native.names().at(-1)).toBe('window.hide');
  });

  it('a failing native stop keeps the text with its count', async () => {
    const rg = await make({ setup: platform('windows') });
    rg.native.reject('stop_audio_capture', 'device busy');
    await dictate(rg, service, 2);
    await rg.controller.stopDictation();
    expect(state().recoverableTranscript).toMatchObject({
      text: 'hello world',
      message: '1 native dictation cleanup operation(s) failed',
    });
    expect(state().lifecyclePhase).toBe('idle');
  });

  it('never offers a retry on Linux', async () => {
    await failedPaste({ setup: pasteBackend('xdotool') });
    expect(state().recoverableTranscript).toMatchObject({ canRetryAutomaticPaste: false });
  });
});

describe('triggers', () => {
  it('drops a toggle 400 ms after the last one and takes one 600 ms after it', async () => {
    const rg = await make({ setup: platform('windows') });
    await rg.controller.handleToggleRequest();
    expect(state().lifecyclePhase).toBe('listening');
    rg.timers.offset += 400;
    await rg.controller.handleToggleRequest();
    expect(state().lifecyclePhase).toBe('listening');
    rg.timers.offset += 600;
    await rg.controller.handleToggleRequest();
    expect(state().lifecyclePhase).toBe('idle');
    expect(rg.native.callsOf('inject_text_cmd').length).toBe(0); // nothing was said
  });

  it('ignores a toggle while a start runs', async () => {
    const rg = await make();
    const first = rg.controller.handleToggleRequest();
    rg.timers.offset += 600;
    await rg.controller.handleToggleRequest();
    await first;
    expect(rg.native.diagnostics.some((d) => d.startsWith('Rapid toggle ignored during lifecycle phase='))).toBe(true);
    expect(service.record.starts.length).toBe(1);
  });

  it.each([
    ['the toggle-dictation event', (rg: Rig) => rg.native.fire('toggle-dictation')],
    ['the shortcut handler', (rg: Rig) => rg.hotkeys.handler!()],
  ])('%s starts a dictation', async (_n, trigger) => {
    const rg = await make();
    trigger(rg);
    await until(() => state().lifecyclePhase === 'listening', 'listening');
  });

  it('Escape cancels without pasting', async () => {
    const rg = await make({ setup: platform('windows') });
    await dictate(rg, service, 2);
    const key = Object.assign(new Event('keydown', { cancelable: true }), { key: 'Escape' });
    rg.page.dispatchEvent(key);
    expect(key.defaultPrevented).toBe(true);
    await until(() => state().lifecyclePhase === 'idle', 'idle');
    expect(rg.native.names()).not.toContain('inject_text_cmd');
    expect(rg.native.names().at(-1)).toBe('window.hide');
    expect(service.record.stops).toBe(1);
  });

  it('stops and pastes after a machine sleep', async () => {
    const rg = await make({ setup: platform('windows') });
    await dictate(rg, service, 2);
    rg.timers.tick(5000);
    expect(state().lifecyclePhase).toBe('listening');
    rg.timers.tick(60000);
    await until(() => rg.native.callsOf('inject_text_cmd').length === 1, 'the paste');
    expect(rg.native.callsOf('inject_text_cmd')[0].args).toMatchObject({ text: 'hello world', restoreFocus: true });
  });

  it('sends flux:stop when the page unloads while listening', async () => {
    const rg = await make();
    await rg.controller.startDictation();
    rg.page.dispatchEvent(new Event('beforeunload'));
    await until(() => service.record.stops === 1, 'flux:stop');
  });

  it('a click outside the overlay stops without focus restore; one inside does nothing', async () => {
    const rg = await make({ setup: pasteBackend('xdotool') });
    rg.native.answers['window.outerPosition'] = () => ({ x: 100, y: 100 });
    rg.native.answers['window.outerSize'] = () => ({ width: 420, height: 176 });
    await dictate(rg, service, 2);
    rg.native.fire('global-mouse-click', [520, 276]); // bottom-right corner: inside
    await new Promise((res) => setTimeout(res, 20));
    expect(state().lifecyclePhase).toBe('listening');
    rg.native.fire('global-mouse-click', [521, 276]);
    await until(() => rg.native.callsOf('inject_text_cmd').length === 1, 'the paste');
    expect(rg.native.callsOf('inject_text_cmd')[0].args).toMatchObject({ restoreFocus: false });
  });

  it.each([
    ['idle', ['stop_audio_capture', 'window.hide']],
    ['listening', ['stop_mouse_hook_cmd', 'stop_audio_capture', 'window.hide', 'inject_text_cmd']],
  ])('an overlay click while %s', async (phase, calls) => {
    const rg = await make({ setup: platform('windows') });
    if (phase === 'listening') await dictate(rg, service, 2);
    const from = rg.native.calls.length;
    await rg.controller.handleOverlayClick();
    expect(rg.native.calls.slice(from).map((c) => c.name)).toEqual(calls);
  });
});

describe('shortcut, levels and disposal', () => {
  it.each([
    ['registered', async () => ({ label: 'Ctrl + Alt + Space', registered: true }), ''],
    ['refused with a reason', async () => ({ label: 'L', registered: false, error: 'Could not register L: taken.' }), 'Could not register L: taken.'],
    ['refused without a reason', async () => ({ label: 'Ctrl + Alt + V', registered: false }), 'Ctrl + Alt + V could not be registered'],
    ['rejected', async () => Promise.reject(new Error('Hotkey handler not initialized')), 'Hotkey handler not initialized'],
  ])('a shortcut %s', async (_n, result, error) => {
    service.setScript({});
    const rg = await make();
    rg.hotkeys.result = result as never;
    rg.settings.saveSettings({ ...rg.settings.current, hotkey: 'ctrl_alt_v' });
    await until(() => rg.hotkeys.applied.length === 2, 'the second apply');
    await new Promise((res) => setTimeout(res, 0));
    expect(rg.hotkeys.applied).toEqual(['ctrl_alt_space', 'ctrl_alt_v']);
    expect(state()).toMatchObject({ hotkeyError: error, hotkeyRegistered: error === '' });
  });

  it('shows finite levels only and follows the silence warnings', async () => {
    const rg = await make();
    rg.native.fire('audio-level', -23.5);
    rg.native.fire('audio-level', null);
    rg.native.fire('audio-silence-warning');
    expect(state()).toMatchObject({ audioLevel: -23.5, showMicWarning: true });
    rg.native.fire('audio-detected');
    expect(state().showMicWarning).toBe(false);
  });

  it('disposal removes every listener and closes the socket', async () => {
    const rg = await make();
    rg.controller.dispose();
    expect(['audio-data', 'toggle-dictation', 'global-mouse-click'].map((e) => rg.native.listenerCount(e))).toEqual([0, 0, 0]);
    expect(rg.hotkeys.cleared).toBe(1);
    expect(rg.timers.intervalCount).toBe(0);
    await until(() => service.sessionCount === 0, 'the socket to close');
    expect(await rg.controller.ensureSocket()).toBe(false);
  });
});
