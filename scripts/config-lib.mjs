// Resolves config/app.json for one build: applies the URL overrides from the
// environment and expands the derived values ({webSiteUrl}, {backend-https}...)
// so that the native side and the page read exactly the same text.
import { readFileSync } from 'node:fs';

function origin(url, name) {
  let u;
  try {
    u = new URL(url);
  } catch {
    throw new Error(`config: ${name} is not an absolute URL: ${url}`);
  }
  if (u.pathname !== '/' || u.search || u.hash || url.endsWith('/')) {
    throw new Error(`config: ${name} must be an origin without path or trailing "/": ${url}`);
  }
  return u;
}

export function resolveConfig(path, env = process.env) {
  const cfg = JSON.parse(readFileSync(path, 'utf8'));
  for (const [key, envName] of [
    ['backendUrl', 'ZOLAN_BACKEND_URL'],
    ['webSiteUrl', 'ZOLAN_WEB_SITE_URL'],
    ['repoUrl', 'ZOLAN_REPO_URL'],
  ]) {
    if (env[envName]) cfg.urls[key] = env[envName];
  }
  const backend = origin(cfg.urls.backendUrl, 'backendUrl');
  origin(cfg.urls.webSiteUrl, 'webSiteUrl');
  new URL(cfg.urls.repoUrl);
  const vars = {
    webSiteUrl: cfg.urls.webSiteUrl,
    repoUrl: cfg.urls.repoUrl,
    // The backend is admitted over secure web and wss whatever the build's scheme;
    // loopback http/ws for the test build is admitted by the loopback entries.
    'backend-https': `https://${backend.host}`,
    'backend-wss': `wss://${backend.host}`,
  };
  const expand = (s) => s.replace(/\{([a-zA-Z-]+)\}/g, (m, k) => (k in vars ? vars[k] : m));
  const sec = cfg.app.security;
  for (const d of Object.keys(sec.csp)) sec.csp[d] = sec.csp[d].map(expand);
  for (const cap of sec.capabilities) cap.openerScope = cap.openerScope.map(expand);
  return cfg;
}
