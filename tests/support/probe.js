// Helpers for end-to-end scenarios run in the real page by zolan-test-app.
(() => {
  const ipc = () => window.__ZOLAN_IPC__;
  const invoke = (cmd, args) => ipc().invoke(cmd, JSON.stringify(args === undefined ? {} : args));
  const log = (value) => invoke('plugin:event|emit', { event: 'test:log', payload: value === undefined ? null : value });
  window.probe = Object.freeze({
    invoke,
    log,
    // Resolves to {ok, value} or {ok:false, error} so scenarios can log either.
    settle: (cmd, args) =>
      invoke(cmd, args).then((value) => ({ ok: true, value }), (error) => ({ ok: false, error })),
    listen: (event, onEvent) => {
      const id = ipc().register((message) => {
        log({ event: message.event, payload: message.payload });
        if (onEvent) onEvent(message);
      });
      return invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: id });
    },
    exit: (code) => invoke('plugin:event|emit', { event: 'test:exit', payload: code || 0 }),
    ready: () =>
      new Promise((resolve) => {
        if (document.readyState !== 'loading') resolve();
        else document.addEventListener('DOMContentLoaded', () => resolve(), { once: true });
      }),
  });
})();
