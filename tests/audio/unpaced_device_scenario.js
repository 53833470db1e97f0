// Captures from ALSA's "null" device (which delivers whatever is asked)
// through the real bridge and reports what the page sees. The first
// "toggle-dictation" stops the capture and reports how long the stop took
// and how much audio had arrived; then capture starts again.
(() => {
  const ipc = () => window.__ZOLAN_IPC__;
  let began = 0;
  let samples = 0;
  let packets = 0;
  let restarted = false;
  let toggles = 0;

  const start = async (key) => {
    began = performance.now();
    samples = 0;
    packets = 0;
    probe.log({ [key]: await probe.settle('start_audio_capture') });
  };

  probe.listen('toggle-dictation', async () => {
    toggles += 1;
    if (toggles !== 1) return;
    const asked = performance.now();
    const captured = { ms: asked - began, samples, packets };
    const stop = await probe.settle('stop_audio_capture');
    probe.log({ stop, answeredMs: performance.now() - asked, captured });
    restarted = true;
    await start('restart');
  });

  probe.ready().then(async () => {
    // Counted here, not logged: a line per packet would be the flood itself.
    const handler = ipc().register((message) => {
      samples += message.payload.length / 2;
      packets += 1;
      if (restarted && packets === 10) probe.log('flowing again');
    });
    await probe.invoke('plugin:event|listen', { event: 'audio-data', target: { kind: 'Any' }, handler });
    // The page registers its own shortcut as it starts, and the suites'
    // keyfile settings backend loses a write when two gsettings runs overlap:
    // the page's registration is awaited before ours.
    const accelerator = 'Ctrl+Alt+Space';
    for (;;) {
      const r = await probe.settle('is_gnome_hotkey_registered_cmd', { accelerator });
      if (!r.ok || r.value) break;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    probe.log({ register: await probe.settle('register_gnome_hotkey_cmd', { accelerator }) });
    probe.log({ device: await probe.settle('set_audio_device_cmd', { deviceName: 'null' }) });
    await start('start');
  });
})();
