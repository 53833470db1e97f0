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

  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const visible = () => document.visibilityState === 'visible';
  // The next display frame; or now, while the window is hidden and draws none.
  const frame = () => {
    let hidden = null;
    return new Promise((resolve) => {
      hidden = () => {
        if (!visible()) resolve();
      };
      document.addEventListener('visibilitychange', hidden);
      requestAnimationFrame(() => resolve());
      hidden();
    }).finally(() => document.removeEventListener('visibilitychange', hidden));
  };

  // Checks `done` every 20 ms until it holds; throws `why()` after `timeout` ms.
  const until = async (done, why, timeout) => {
    const end = performance.now() + timeout;
    while (!done()) {
      if (performance.now() > end) throw new Error(why());
      await pause(20);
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

  // ---- motion ------------------------------------------------------------------------
  //
  // The views ease nearly everything over 0.2 s, so a value read while a
  // transition or animation runs is one half-way. A read is taken again until
  // nothing that could move it runs any more: every running transition and
  // finite animation appears in document.getAnimations(), which first brings
  // the style up to date (so a transition that a hover or a class has just
  // started is there too). Endless ones (the listening pulse, the spinners)
  // never end: a read that one of them moves is refused rather than taken
  // mid-way.

  const NOT_PROPERTIES = new Set(['offset', 'computedOffset', 'easing', 'composite']);
  const cssName = (p) => (p.startsWith('--') ? p : p.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`));
  // What an animation moves, as computed-style names.
  const movedBy = (a) =>
    typeof a.transitionProperty === 'string'
      ? [a.transitionProperty]
      : a.effect.getKeyframes().flatMap((k) => Object.keys(k).filter((p) => !NOT_PROPERTIES.has(p)).map(cssName));
  const endless = (a) => a.effect.getComputedTiming().endTime === Infinity;
  const name = (a) => {
    const t = a.effect.target;
    const classes = String(t.className.baseVal ?? t.className).trim().split(/\s+/).filter(Boolean);
    return `${a.animationName || a.transitionProperty} on ${[t.tagName.toLowerCase(), ...classes].join('.')}`;
  };
  // Whether property `p` as read is `m` as moved, or one holds the other (a shorthand read, a prefixed name).
  const same = (p, m) => m === p || m.startsWith(`${p}-`) || p.startsWith(`${m}-`) || m === `-webkit-${p}`;

  // The running animations that may move `props` of element `e`: its own and
  // its pseudo-elements', and its ancestors' (what it inherits, what its
  // currentColor is, where its box is). A colour, shadow or image read
  // follows `color` too, through currentColor.
  const movingFor = (e, props) => {
    const reads = [...props, ...(props.some((p) => /color|shadow|image|fill|stroke/.test(p)) ? ['color'] : [])];
    return document.getAnimations().filter((a) => {
      const t = a.effect && a.effect.target;
      if (!t || !t.contains(e) || a.playState !== 'running') return false;
      if (t !== e && a.effect.pseudoElement) return false;
      return movedBy(a).some((m) => reads.some((p) => same(p, m)));
    });
  };

  // Until `measure()` gives a value that none of the running animations it
  // names alongside ({value, moving}) can change any more; returns that value.
  // It measures at a display frame: the animations have just been brought to
  // the frame's time, so what they say of themselves and what the style shows
  // agree. Between frames an animation's clock runs on while the style keeps
  // the last frame's value: one past its end says it has finished while the
  // style still shows it a step short. A hidden window draws no frames, so
  // its animations never advance: they are taken to their end at once.
  const steady = async (measure, what, timeout = 20000) => {
    const end = performance.now() + timeout;
    for (;;) {
      await frame();
      const { value, moving } = measure();
      const forever = moving.filter(endless);
      if (forever.length > 0) throw new Error(`${what} is moved by an endless animation: ${forever.map(name).join(', ')}`);
      if (moving.length === 0) return value;
      if (performance.now() > end) throw new Error(`${what} never stood still: ${moving.map(name).join(', ')}`);
      if (!visible()) {
        moving.forEach((a) => a.finish());
        continue;
      }
      // Woken now and then to see the window hidden meanwhile, or the time up.
      await Promise.race([Promise.all(moving.map((a) => a.finished.catch(() => undefined))), pause(500)]);
    }
  };

  // What can move a box: its place, its size and what its size follows.
  const BOX = ['transform', 'translate', 'scale', 'rotate', 'zoom', 'width', 'height', 'min-width', 'min-height',
    'max-width', 'max-height', 'top', 'right', 'bottom', 'left', 'inset', 'margin', 'padding', 'border-top-width',
    'border-right-width', 'border-bottom-width', 'border-left-width', 'font', 'line-height', 'letter-spacing', 'gap',
    'row-gap', 'column-gap', 'flex', 'grid'];
  const unique = (lists) => [...new Set(lists.flat())];

  // A mark in the window's top-left pixel, painted in a new colour once the
  // whole page stands still: a screenshot that shows it shows a frame drawn
  // after the motion ended. Above everything, and never under the pointer.
  let marks = 0;
  const marker = document.createElement('div');
  marker.style.cssText =
    'position: fixed; left: 0; top: 0; width: 1px; height: 1px; z-index: 2147483647; pointer-events: none; transition: none';

  const actions = {
    // Waits until an element matches (or, with `gone`, until none does);
    // answers the page's clock (Date.now(), as the app's own timers) when it did.
    async wait({ selector, text, gone = false, timeout = 20000 }) {
      await until(
        () => (all(selector, text).length > 0) !== gone,
        () => {
          const now = all(selector).map((e) => e.textContent.trim());
          return `${selector}${text ? ` reading ${JSON.stringify(text)}` : ''} never ${gone ? 'went' : 'came'}; now ${JSON.stringify(now)}`;
        },
        timeout,
      );
      return Date.now();
    },
    // Resolves once the page's clock (Date.now()) has reached `at`.
    async clock({ at }) {
      while (Date.now() < at) await pause(at - Date.now());
    },
    // The computed values of `props` for each row's first match (null where
    // nothing matches), once nothing moves them. A `hover` row's element must
    // be under the pointer as it is read: where it is not, its value is
    // {unhovered: true} (the layout moved it away).
    async styles({ rows }) {
      return steady(() => {
        const elements = rows.map(({ selector, text }) => all(selector, text)[0] || null);
        const value = rows.map(({ pseudo, props, hover }, i) => {
          const e = elements[i];
          if (!e) return null;
          if (hover && !e.matches(':hover')) return { unhovered: true };
          const style = getComputedStyle(e, pseudo || null);
          return Object.fromEntries(props.map((p) => [p, style.getPropertyValue(p)]));
        });
        return { value, moving: unique(rows.map(({ props }, i) => (elements[i] ? movingFor(elements[i], props) : []))) };
      }, rows.map(({ selector }) => selector).join(', '));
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
    },
    async count({ selector }) {
      return all(selector).length;
    },
    // Where the matches are, once nothing moves their boxes; with `reveal`,
    // the first is scrolled into view first.
    async rects({ selector, text, reveal = false }) {
      if (reveal) one(selector, text).scrollIntoView({ block: 'center' });
      return steady(() => {
        const found = all(selector, text);
        return { value: found.map(box), moving: unique(found.map((e) => movingFor(e, BOX))) };
      }, selector);
    },
    // Whether the element is under the pointer as the page sees it, waiting up to `timeout` ms for it to be.
    async hovered({ selector, text, timeout = 2000 }) {
      const e = one(selector, text);
      const end = performance.now() + timeout;
      while (!e.matches(':hover') && performance.now() < end) await pause(20);
      return e.matches(':hover');
    },
    // Waits until the page has nothing under the pointer.
    async unhovered({ timeout = 20000 }) {
      await until(
        () => document.querySelector(':hover') === null,
        () => `the page still has ${[...document.querySelectorAll(':hover')].map((e) => e.tagName).join(' > ')} under the pointer`,
        timeout,
      );
    },
    // The window's size as the page is laid out.
    async viewport() {
      return { width: innerWidth, height: innerHeight };
    },
    // Once no transition or finite animation runs anywhere in the page, paints
    // the mark in a new colour and waits for the frame that shows it; answers
    // the colour, the element's box and the size the page was laid out at.
    async mark({ selector, text }) {
      const page = () => ({
        value: { box: box(one(selector, text)), width: innerWidth, height: innerHeight },
        moving: document.getAnimations().filter((a) => a.playState === 'running' && !endless(a)),
      });
      for (;;) {
        if (!visible()) throw new Error('the window is hidden: nothing is drawn');
        const answer = await steady(page, 'the page');
        marks += 1;
        const colour = [(37 * marks) % 256, 255 - ((71 * marks) % 256), 160 + (marks % 2) * 40];
        marker.style.backgroundColor = `rgb(${colour.join(', ')})`;
        if (!marker.isConnected) document.documentElement.append(marker);
        await frame();
        await frame();
        // Drawn; and nothing started to move meanwhile.
        if (page().moving.length === 0) return { ...answer, colour };
      }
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
