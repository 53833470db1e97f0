// Runs in the real page (injected by zolan-test-app after probe.js) and does
// what the suite asks, one step at a time: it fetches the next step from the
// suite's loopback server, does it and posts the answer back. The page's
// policy evaluates no script text, so the steps are the named actions below.
//
// Constants written ahead of this file by the suite: DRIVER (the server's
// origin) and SETTINGS (the stored settings the app starts with, or null).
(async () => {
  if (SETTINGS) localStorage.setItem('talvoro-settings-v2', JSON.stringify(SETTINGS));
  await probe.ready();

  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // What is read is the end of every transition and finite animation, not a
  // colour half-way (the views ease nearly everything over 0.2 s). A hidden
  // page draws no frames, so its animations do not advance: they are taken
  // to their end at once.
  const settled = async () => {
    const running = () =>
      document
        .getAnimations()
        .filter((a) => a.playState === 'running' && a.effect && a.effect.getComputedTiming().endTime !== Infinity);
    for (let left = running(); left.length > 0; left = running()) {
      if (document.visibilityState === 'hidden') {
        left.forEach((a) => a.finish());
        return;
      }
      // The window may be hidden while they run: look again every 50 ms.
      await Promise.race([Promise.all(left.map((a) => a.finished.catch(() => undefined))), pause(50)]);
    }
  };

  const all = (selector, text) =>
    [...document.querySelectorAll(selector)].filter((e) => text === undefined || text === null || e.textContent.trim() === text);
  const one = (selector, text) => {
    const found = all(selector, text)[0];
    if (!found) throw new Error(`no element ${selector}${text ? ` reading ${JSON.stringify(text)}` : ''}`);
    return found;
  };
  const box = (e) => {
    const r = e.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  };

  const actions = {
    // Waits until an element matches (or, with `gone`, until none does).
    async wait({ selector, text, gone = false, timeout = 20000 }) {
      const end = performance.now() + timeout;
      while ((all(selector, text).length > 0) === gone) {
        if (performance.now() > end) {
          const now = all(selector).map((e) => e.textContent.trim());
          throw new Error(`${selector}${text ? ` reading ${JSON.stringify(text)}` : ''} never ${gone ? 'went' : 'came'}; now ${JSON.stringify(now)}`);
        }
        await pause(20);
      }
      await settled();
    },
    // The computed values of `props` for each row's first match (null where nothing matches).
    async styles({ rows }) {
      // A pointer that has just moved starts its transitions on the next frame.
      if (document.visibilityState === 'visible') {
        await frame();
        await frame();
      }
      await settled();
      return rows.map(({ selector, text, pseudo, props }) => {
        const e = all(selector, text)[0];
        if (!e) return null;
        const style = getComputedStyle(e, pseudo || null);
        return Object.fromEntries(props.map((p) => [p, style.getPropertyValue(p)]));
      });
    },
    // Waits until nothing under the element has changed its style for `frames` display frames.
    async still({ selector, frames = 10, timeout = 20000 }) {
      let changed = false;
      const watch = new MutationObserver(() => {
        changed = true;
      });
      watch.observe(one(selector), { attributes: true, subtree: true, attributeFilter: ['style'] });
      const end = performance.now() + timeout;
      try {
        for (let calm = 0; calm < frames; ) {
          if (performance.now() > end) throw new Error(`${selector} never stood still`);
          await frame();
          calm = changed ? 0 : calm + 1;
          changed = false;
        }
      } finally {
        watch.disconnect();
      }
      await settled();
    },
    async count({ selector }) {
      return all(selector).length;
    },
    // Where the matches are; with `reveal`, the first is scrolled into view first.
    async rects({ selector, text, reveal = false }) {
      if (reveal) one(selector, text).scrollIntoView({ block: 'center' });
      return all(selector, text).map(box);
    },
    async click({ selector, text }) {
      one(selector, text).click();
    },
    // Chooses a select's option as the user does: the value, then "change".
    async choose({ selector, value }) {
      const select = one(selector);
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, value);
      select.dispatchEvent(new Event('change', { bubbles: true }));
    },
    // A command through the real bridge, as the app calls it.
    async invoke({ cmd, args = {} }) {
      return probe.invoke(cmd, args);
    },
    async matches({ query }) {
      return matchMedia(query).matches;
    },
  };

  for (;;) {
    let step;
    try {
      step = await (await fetch(`${DRIVER}/next`)).json();
    } catch (e) {
      await pause(100);
      continue;
    }
    if (step.action === 'idle') continue;
    let answer;
    try {
      answer = { ok: true, value: (await actions[step.action](step)) ?? null };
    } catch (e) {
      answer = { ok: false, error: String((e && e.message) || e) };
    }
    await fetch(`${DRIVER}/answer`, { method: 'POST', body: JSON.stringify({ id: step.id, ...answer }) });
  }
})().catch((e) => probe.log({ crashed: String(e) }));
