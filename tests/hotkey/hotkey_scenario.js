// Drives the hotkey commands through the real bridge and reports what the
// page sees. Each "toggle-dictation" moves the script one step on:
// the first registers again, the second unregisters.
(() => {
  let toggles = 0;
  const accelerator = 'Ctrl+Alt+Space';
  probe.listen('platform-warning');
  probe.listen('toggle-dictation', async () => {
    toggles += 1;
    if (toggles === 1) {
      probe.log({ second: await probe.settle('register_gnome_hotkey_cmd', { accelerator }) });
    } else if (toggles === 2) {
      probe.log({ unregister: await probe.settle('unregister_gnome_hotkey_cmd', { accelerator }) });
    }
  });
  probe.ready().then(async () => {
    probe.log({ backend: await probe.settle('get_hotkey_backend_cmd') });
    probe.log({ register: await probe.settle('register_gnome_hotkey_cmd', { accelerator }) });
    probe.log({ registered: await probe.settle('is_gnome_hotkey_registered_cmd', { accelerator }) });
  });
})();
