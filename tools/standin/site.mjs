// The stand-in's web site: the desktop-login page that the program's sign-in
// opens in the system browser, and nothing of the real site beyond it.
//
//   GET  /auth/desktop-login?state=…&code_challenge=…   a page with one button
//   POST /auth/desktop-login (the button's form)          303 to
//        talvoro://auth/callback?code=…&state=…, the code bound to the challenge
//   GET  /                                                 says what this is
//
// It checks no password: the button signs in as the stand-in's test user.
import http from 'node:http';

// What the program's attempt sends: base64url of 32 random bytes (state) and
// of a SHA-256 digest (challenge), both 43 characters. Anything else is
// refused, so the values below are never echoed unchecked.
const ATTEMPT_VALUE = /^[A-Za-z0-9_-]{43}$/;
const CALLBACK = 'talvoro://auth/callback';
const MAX_FORM_BYTES = 4096;

const HEADERS = {
  'Content-Type': 'text/html; charset=utf-8',
  'Cache-Control': 'no-store',
  'Referrer-Policy': 'no-referrer',
  // No script at all; the form may post only here, and its answer may lead only to the program.
  'Content-Security-Policy': "default-src 'none'; style-src 'unsafe-inline'; form-action 'self' talvoro:; frame-ancestors 'none'",
};

const escapeHtml = (s) =>
  String(s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);

function page(title, body) {
  return `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${escapeHtml(title)}</title>
<style>body{font-family:system-ui,sans-serif;max-width:34rem;margin:4rem auto;padding:0 1rem;line-height:1.5}
button{font:inherit;padding:.6rem 1.2rem;cursor:pointer}</style>
</head>
<body>
${body}
</body>
</html>
`;
}

function attemptOf(params) {
  const state = params.get('state') ?? '';
  const challenge = params.get('code_challenge') ?? '';
  return ATTEMPT_VALUE.test(state) && ATTEMPT_VALUE.test(challenge) ? { state, challenge } : null;
}

const BAD_ATTEMPT = page(
  'Local stand-in: sign-in link not recognised',
  `<h1>Local stand-in: sign-in link not recognised</h1>
<p>This page needs the <code>state</code> and <code>code_challenge</code> that Talvoro Zolan puts in the link it
opens. Start the sign-in again from the program.</p>`,
);

function loginPage({ state, challenge }) {
  return page(
    'Local stand-in: sign in as a test user',
    `<h1>Local stand-in: sign in as a test user</h1>
<p>This is not the Talvoro web site: it is the local stand-in that <code>make run</code> started on this machine.
It checks no password. The button signs Talvoro Zolan in as Test User (tester@example.com).</p>
<form method="post" action="/auth/desktop-login">
<input type="hidden" name="state" value="${escapeHtml(state)}">
<input type="hidden" name="code_challenge" value="${escapeHtml(challenge)}">
<button type="submit">Sign in as Test User</button>
</form>`,
  );
}

async function readForm(req) {
  let size = 0;
  const chunks = [];
  for await (const c of req) {
    size += c.length;
    if (size > MAX_FORM_BYTES) return null;
    chunks.push(c);
  }
  return new URLSearchParams(Buffer.concat(chunks).toString('utf8'));
}

/** Starts the site; `issueCode(challenge)` gives a one-time code bound to that PKCE challenge. */
export async function startSite({ port = 0, host = '127.0.0.1', issueCode }) {
  const reply = (res, status, html, extra = {}) => {
    res.writeHead(status, { ...HEADERS, ...extra });
    res.end(html);
  };
  const server = http.createServer(async (req, res) => {
    try {
      const url = new URL(req.url, 'http://localhost');
      if (url.pathname === '/' && req.method === 'GET') {
        return reply(
          res,
          200,
          page(
            'Local stand-in for the Talvoro web site',
            `<h1>Local stand-in for the Talvoro web site</h1>
<p>Started by <code>make run</code>. It serves only the desktop sign-in of Talvoro Zolan.</p>`,
          ),
        );
      }
      if (url.pathname !== '/auth/desktop-login') return reply(res, 404, page('Not found', '<h1>Not found</h1>'));
      if (req.method === 'GET') {
        const attempt = attemptOf(url.searchParams);
        return attempt ? reply(res, 200, loginPage(attempt)) : reply(res, 400, BAD_ATTEMPT);
      }
      if (req.method !== 'POST') return reply(res, 405, page('Not allowed', '<h1>Not allowed</h1>'), { Allow: 'GET, POST' });
      const form = await readForm(req);
      const attempt = form && attemptOf(form);
      if (!attempt) return reply(res, 400, BAD_ATTEMPT);
      const callback = `${CALLBACK}?${new URLSearchParams({ code: issueCode(attempt.challenge), state: attempt.state })}`;
      return reply(
        res,
        303,
        page(
          'Local stand-in: signed in',
          `<h1>Signed in</h1><p>Your browser now hands the sign-in to Talvoro Zolan. If nothing happens,
<a href="${escapeHtml(callback)}">open Talvoro Zolan</a>.</p>`,
        ),
        { Location: callback },
      );
    } catch {
      if (!res.headersSent) reply(res, 500, page('Error', '<h1>Error</h1>'));
      else res.destroy();
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => resolve());
  });
  const actualPort = server.address().port;
  return {
    port: actualPort,
    url: `http://${host}:${actualPort}`,
    close: () => new Promise((r) => server.close(() => r())),
  };
}
