// Signs in with two styles (b selected) and forwards the tray's events.
(() => {
  const style = (id, name) => ({ id, name, prompt: 'p', isDefault: false, isSystemTemplate: false });
  (async () => {
    await probe.ready();
    for (const event of ['style:changed', 'auth:logged-out', 'toggle-dictation']) await probe.listen(event);
    const steps = [
      ['save_tokens_cmd', { accessToken: 'tray-access', refreshToken: 'tray-refresh' }],
      ['save_user_cmd', { user: { id: 'u-1', email: 'tray@example.com', name: null, profileImage: null } }],
      ['set_styles_cmd', { styles: [style('a', 'A'), style('b', 'B')] }],
      ['set_selected_style_cmd', { styleId: 'b' }],
    ];
    for (const [cmd, args] of steps) {
      const r = await probe.settle(cmd, args);
      if (!r.ok) probe.log({ failed: cmd, error: r.error });
    }
    probe.log('signed-in');
  })();
})();
