// Capture commands against microphones whose open never returns (ALSA's file
// plugin on a FIFO that has no writer): each answer is logged under its key,
// in order, and the suite drives the tray, the keybinding and the exit
// between them. The last start is never answered: the suite ends the
// program while it waits.
(() => {
  const step = async (key, cmd, args) => probe.log({ [key]: await probe.settle(cmd, args) });

  probe.listen('toggle-dictation');
  probe.ready().then(async () => {
    // The page registers its own shortcut as it starts, and the suites'
    // keyfile settings backend loses a write when two gsettings runs overlap:
    // the page's registration is awaited before ours.
    const accelerator = 'Ctrl+Alt+Space';
    for (;;) {
      const r = await probe.settle('is_gnome_hotkey_registered_cmd', { accelerator });
      if (!r.ok || r.value) break;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    await step('register', 'register_gnome_hotkey_cmd', { accelerator });
    await step('list', 'list_audio_devices_cmd');
    await step('select', 'set_audio_device_cmd', { deviceName: 'stuckmic' });
    await step('named', 'start_audio_capture');
    await step('cleared', 'clear_audio_device_cmd');
    await step('default', 'start_audio_capture');
    await step('again', 'start_audio_capture');
    await step('silence', 'set_audio_device_cmd', { deviceName: 'silence' });
    await step('working', 'start_audio_capture');
    await step('stopped', 'stop_audio_capture');
    await step('select2', 'set_audio_device_cmd', { deviceName: 'stuckmic2' });
    // Asked together, as the page does when a dictation is stopped at once.
    const [start, stop] = await Promise.all([probe.settle('start_audio_capture'), probe.settle('stop_audio_capture')]);
    probe.log({ cut: { start, stop } });
    await step('select3', 'set_audio_device_cmd', { deviceName: 'stuckmic3' });
    await step('last', 'start_audio_capture');
  });
})();
