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

  // Timers keep their rate while the window is hidden. The hidden rate is
  // measured against the shown rate of the same run, in alternating phases,
  // so that whatever else runs on the machine slows both alike; a throttled
  // hidden page gets about a quarter of the shown page's ticks.
  const w = { label: 'main' };
  const ticksIn = async (ms) => {
    let ticks = 0;
    const timer = setInterval(() => ticks++, 16);
    await new Promise((r) => setTimeout(r, ms));
    clearInterval(timer);
    return ticks;
  };
  const becomes = (state) =>
    new Promise((resolve) => {
      const check = () => {
        if (document.visibilityState !== state) return;
        document.removeEventListener('visibilitychange', check);
        resolve();
      };
      document.addEventListener('visibilitychange', check);
      check();
    });
  const ticks = { shown: 0, hidden: 0 };
  for (let phase = 0; phase < 4; phase++) {
    await probe.invoke('plugin:window|show', w);
    await becomes('visible');
    ticks.shown += await ticksIn(400);
    await probe.invoke('plugin:window|hide', w);
    await becomes('hidden');
    ticks.hidden += await ticksIn(400);
  }
  await probe.log({ check: 'hidden-ticks', ...ticks });

  // Every resize is clamped to the configured limits.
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
