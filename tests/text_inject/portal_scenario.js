// Wayland paste through the page's bridge: two preparations, one paste, exit.
(async () => {
  await probe.ready();
  for (let i = 0; i < 2; i += 1) probe.log(await probe.settle('prepare_linux_automatic_paste_cmd'));
  probe.log(await probe.settle('get_injection_capabilities_cmd'));
  probe.log(await probe.settle('inject_text_cmd', { text: ' h\u00e9llo\n', method: 'clipboard', restoreFocus: false }));
  probe.log(await probe.settle('inject_text_cmd', { text: 'x', method: 'clipboard' }));
  probe.exit(0);
})();
