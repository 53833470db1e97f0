// Signs in through the account commands (first start) or reports what the
// program loaded (later starts). The tokens are compared here, never logged.
(() => {
  const ACCESS = ' tok-A 0f3c ';
  const REFRESH = 'tok-R 9b1d';
  const user = { id: 'u-1', email: 'restart@example.com', name: 'Rea', profileImage: null };
  const report = async () => {
    const state = (await probe.settle('get_auth_state_cmd', {})).value;
    const logged = (await probe.settle('is_logged_in_cmd', {})).value;
    probe.log({
      logged_in: logged,
      tokens_match: state.access_token === ACCESS && state.refresh_token === REFRESH,
      user: state.user,
    });
  };
  (async () => {
    await probe.ready();
    if (!(await probe.settle('is_logged_in_cmd', {})).value) {
      const saved = [
        await probe.settle('save_tokens_cmd', { accessToken: ACCESS, refreshToken: REFRESH }),
        await probe.settle('save_user_cmd', { user }),
      ];
      probe.log({ saved: saved.map((r) => r.ok) });
    }
    await report();
    probe.exit(0);
  })();
})();
