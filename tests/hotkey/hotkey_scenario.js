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
  // The page applies its own shortcut as it starts. A registration beside it
  // may meet the race that the service's start-up allows, and the tests'
  // keyfile settings backend loses a write when two gsettings runs overlap:
  // where the page's own can succeed, it is awaited first.
  const pageRegistered = async () => {
    for (;;) {
      const r = await probe.settle('is_gnome_hotkey_registered_cmd', { accelerator });
      if (!r.ok || r.value) return;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  };
  probe.ready().then(async () => {
    const backend = await probe.settle('get_hotkey_backend_cmd');
    probe.log({ backend });
    if (backend.value === 'gnome-wayland') await pageRegistered();
    probe.log({ register: await probe.settle('register_gnome_hotkey_cmd', { accelerator }) });
    probe.log({ registered: await probe.settle('is_gnome_hotkey_registered_cmd', { accelerator }) });
  });
})();
