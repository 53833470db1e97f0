// Signs in, then names a style so that no tray menu can show it: every
// account command runs its body and then answers with the tray's error.
(() => {
  const style = (id, name) => ({ id, name, prompt: 'p', isDefault: false, isSystemTemplate: false });
  (async () => {
    await probe.ready();
    for (const [cmd, args] of [['save_tokens_cmd', { accessToken: 'tray-access', refreshToken: 'tray-refresh' }],
                               ['set_styles_cmd', { styles: [style('a', 'A')] }]]) {
      const r = await probe.settle(cmd, args);
      if (!r.ok) probe.log({ failed: cmd, error: r.error });
    }
    const steps = [
      ['set_styles_cmd', { styles: [style('a', 'A'), style('n', 'N\u0000hidden')] }],
      ['set_selected_style_cmd', { styleId: 'a' }],
      ['save_user_cmd', { user: { id: 'u-2', email: 'other@example.com', name: null, profileImage: null } }],
      ['save_tokens_cmd', { accessToken: 'next-access', refreshToken: 'next-refresh' }],
    ];
    const results = [];
    for (const [cmd, args] of steps) results.push([cmd, await probe.settle(cmd, args)]);
    const s = await probe.invoke('get_auth_state_cmd');
    probe.log({
      results,
      state: { email: s.user.email, access: s.access_token, styles: s.styles.map((x) => x.id), selected: s.selected_style_id },
    });
    // Signed out, the menu holds no style: the rebuild succeeds again.
    probe.log({ logout: await probe.settle('logout_cmd') });
  })();
})();
