// Without a Secret Service: waits for the delayed storage error, then tries
// each account command once and logs its answer.
(() => {
  const user = { id: 'u-1', email: 'a@b.c', name: null, profileImage: null };
  const run = async () => {
    const answers = {};
    answers.save_tokens = await probe.settle('save_tokens_cmd', { accessToken: 'tok-A', refreshToken: 'tok-R' });
    answers.save_user = await probe.settle('save_user_cmd', { user });
    answers.logout = await probe.settle('logout_cmd', {});
    answers.state = await probe.settle('get_auth_state_cmd', {});
    probe.log({ answers });
    probe.exit(0);
  };
  probe.listen('auth:storage-error', () => { run(); });
})();
