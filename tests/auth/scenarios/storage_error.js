// Without a Secret Service: tries each account command once, logs its
// answer and ends the program. The delayed "auth:storage-error" may come
// before the page listens; the suite watches for it on the native side.
(() => {
  const user = { id: 'u-1', email: 'a@b.c', name: null, profileImage: null };
  probe.ready().then(async () => {
    const answers = {};
    answers.save_tokens = await probe.settle('save_tokens_cmd', { accessToken: 'tok-A', refreshToken: 'tok-R' });
    answers.save_user = await probe.settle('save_user_cmd', { user });
    answers.logout = await probe.settle('logout_cmd', {});
    answers.state = await probe.settle('get_auth_state_cmd', {});
    probe.log({ answers });
  });
})();
