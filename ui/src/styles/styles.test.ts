// @vitest-environment jsdom
import { beforeAll, describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import postcss from 'postcss';
import tailwindcss from 'tailwindcss';
import autoprefixer from 'autoprefixer';

const ui = `${resolve(__dirname, '../..')}/`;
let built = '';

// The same processing the page build applies (postcss.config.js).
beforeAll(async () => {
  const source = readFileSync(`${ui}src/styles/index.css`, 'utf8');
  const result = await postcss([tailwindcss(`${ui}tailwind.config.js`), autoprefixer()]).process(source, {
    from: `${ui}src/styles/index.css`,
  });
  built = result.css;
  const style = document.createElement('style');
  style.textContent = built;
  document.head.appendChild(style);
}, 30000);

function displayed(html: string, selector: string): boolean {
  document.body.innerHTML = html;
  return getComputedStyle(document.querySelector(selector)!).display !== 'none';
}

describe('built style sheet', () => {
  const dialog = (level: string) => `
    <div class="settings-overlay"><div class="settings-dialog" data-settings-level="${level}">
      <div class="setting-item advanced-only" id="advanced"></div>
      <label class="checkbox-label basic-only" id="basic"></label>
      <div class="setting-item" id="both"></div>
    </div></div>`;

  it.each([
    ['basic', { advanced: false, basic: true, both: true }],
    ['advanced', { advanced: true, basic: false, both: true }],
  ])('the %s tab shows only its items', (level, expected) => {
    for (const [id, shown] of Object.entries(expected)) expect(displayed(dialog(level), `#${id}`), id).toBe(shown);
  });

  it('hides the overlay footer', () => {
    expect(displayed('<div class="overlay-container"><div class="branding-container"></div></div>', '.branding-container')).toBe(false);
  });

  it('takes only the base rules and the icon sizes from Tailwind', () => {
    expect(built).toContain('-webkit-text-size-adjust: 100%'); // preflight
    const utilities = [...built.matchAll(/^\.([wh]-[^\s{:]+)\s*\{([^}]*)\}/gm)].map((m) => `${m[1]}:${m[2].trim()}`);
    expect(utilities.sort()).toEqual(
      ['h-3:height: 0.75rem;', 'h-4:height: 1rem;', 'h-5:height: 1.25rem;', 'w-3:width: 0.75rem;', 'w-4:width: 1rem;', 'w-5:width: 1.25rem;'],
    );
  });

  it('cuts every animation and transition short when the desktop asks for less motion', () => {
    const block = built.slice(built.indexOf('@media (prefers-reduced-motion: reduce)'));
    for (const rule of [
      'animation-duration: 0.01ms !important',
      'animation-iteration-count: 1 !important',
      'transition-duration: 0.01ms !important',
      'scroll-behavior: auto !important',
    ]) {
      expect(block).toContain(rule);
    }
  });
});
