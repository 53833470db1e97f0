// Signed in at the start; the suite locks the keyring and signs out. The page
// reports what its login view shows when it hears that a sign-out did not
// complete. When the tray's About item is chosen (the suite's cue) it signs
// out itself and saves new tokens; when its Settings item is chosen, it only
// signs out. Token values are never logged.
(() => {
  const until = async (test) => {
    for (let i = 0; i < 200; i += 1) {
      const value = test();
      if (value) return value;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    return null;
  };
  let cued = false;
  const signOut = async (andIn) => {
    if (!cued) return;
    const answers = { logout: await probe.settle('logout_cmd') };
    if (andIn) answers.saveTokens = await probe.settle('save_tokens_cmd', { accessToken: 'tok-new-A', refreshToken: 'tok-new-R' });
    answers.loggedIn = await probe.settle('is_logged_in_cmd');
    probe.log({ answers });
  };
  Promise.all([
    probe.listen('auth:logged-out'),
    probe.listen('auth:storage-error', async () =>
      probe.log({ shown: await until(() => document.querySelector('.login-error')?.textContent) }),
    ),
    probe.listen('about:open-requested', () => signOut(true)),
    probe.listen('settings:open-requested', () => signOut(false)),
  ])
    .then(probe.ready)
    .then(async () => {
      // The page's root listens once its About dialog opens on the event
      // (its account listeners were registered before that one).
      await probe.invoke('plugin:event|emit', { event: 'about:open-requested', payload: null });
      (await until(() => document.querySelector('.about-close-btn')))?.click();
      await until(() => !document.querySelector('.about-dialog'));
      cued = true;
      probe.log('listening');
    });
})();
