import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { resolveConfig } from '../scripts/config-lib.mjs';

// The build reads the configuration the native build resolved (ZOLAN_CONFIG);
// vitest and ad-hoc builds resolve config/app.json themselves.
const configPath = process.env.ZOLAN_CONFIG;
const cfg = configPath
  ? JSON.parse(readFileSync(configPath, 'utf8'))
  : resolveConfig(fileURLToPath(new URL('../config/app.json', import.meta.url)));

const appConfig = {
  productName: cfg.productName,
  identifier: cfg.identifier,
  version: cfg.version,
  backendUrl: cfg.urls.backendUrl,
  webSiteUrl: cfg.urls.webSiteUrl,
  repoUrl: cfg.urls.repoUrl,
};

// The page shell takes its title from the configuration.
function shellTitle(): Plugin {
  return {
    name: 'zolan-shell-title',
    transformIndexHtml: (html) => html.replace('%PRODUCT_NAME%', appConfig.productName),
  };
}

export default defineConfig({
  plugins: [shellTitle()],
  define: { __ZOLAN_CONFIG__: JSON.stringify(appConfig) },
  esbuild: { jsx: 'automatic' },
  build: {
    target: 'es2022',
    // One script bundle and one style sheet; nothing inline.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
    rollupOptions: {
      output: { inlineDynamicImports: true },
      // lucide-react marks its modules "use client", which means nothing in a bundle.
      onwarn(warning, warn) {
        if (warning.code !== 'MODULE_LEVEL_DIRECTIVE') warn(warning);
      },
    },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
