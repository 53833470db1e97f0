// Runs in the real page: the policy, the window's limits, timers while hidden.
probe.ready().then(async () => {
  // An inline script must be refused by the page's content-security policy.
  const violations = [];
  document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
  const s = document.createElement('script');
  s.textContent = 'window.__inlineRan = true;';
  document.head.appendChild(s);
  await new Promise((r) => setTimeout(r, 50));
  await probe.log({ check: 'inline-script', ran: window.__inlineRan === true, violations });

  await probe.settle('diagnostic_log_cmd', { message: 'probe says hello' });

  // Timers keep their rate while the window is hidden.
  let ticks = 0;
  const timer = setInterval(() => ticks++, 16);
  await new Promise((r) => setTimeout(r, 1000));
  clearInterval(timer);
  await probe.log({ check: 'hidden-ticks', ticks });

  // Every resize is clamped to the configured limits.
  const w = { label: 'main' };
  await probe.invoke('plugin:window|show', w);
  const sizes = [];
  for (const [width, height] of [[1000, 1000], [10, 10], [420, 176]]) {
    await probe.invoke('plugin:window|set_size', { ...w, value: { Logical: { width, height } } });
    await new Promise((r) => setTimeout(r, 300));
    sizes.push(await probe.invoke('plugin:window|outer_size', w));
  }
  await probe.invoke('plugin:window|hide', w);
  await probe.log({ check: 'sizes', sizes });
  await probe.log({ check: 'done' });
});
