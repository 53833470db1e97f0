"""The web view's policy and its documents, in the real page of the real program:
nothing leaves the app's own origin, listeners belong to the document that
made them, and only the app's own page may call the bridge."""
import http.server
import json
import os
import tempfile
import threading
import unittest

from zolan_e2e import Program, desktop_log, main

# Runs in every top-level document the web view shows (scenario scripts are
# injected like the bridge shim); `location` tells it which step it is in.
SCENARIO = r"""
(async () => {
  await probe.ready();
  const ipc = window.__ZOLAN_IPC__;
  const step = location.protocol === 'about:' ? 'blank' : new URLSearchParams(location.search).get('step') || 'first';
  const pause = () => new Promise((r) => setTimeout(r, 0));

  // Listeners under callback ids 1..64, as an earlier page would hold them.
  const listenAsAnEarlierPage = async () => {
    for (let handler = 1; handler <= 64; handler++)
      await probe.invoke('plugin:event|listen', { event: 'test:for-the-old-page', target: { kind: 'Any' }, handler });
  };
  // One callback of this page hears an event of its own; the old page's
  // event, emitted first, must not reach it whatever its id.
  const check = async (label) => {
    const heard = [];
    let done;
    const finished = new Promise((r) => { done = r; });
    const callback = ipc.register((m) => { heard.push(m.event); if (m.event === 'test:mine') done(); });
    await probe.invoke('plugin:event|listen', { event: 'test:mine', target: { kind: 'Any' }, handler: callback });
    await probe.invoke('plugin:event|emit', { event: 'test:for-the-old-page', payload: null });
    await probe.invoke('plugin:event|emit', { event: 'test:mine', payload: null });
    await finished;
    await probe.log({ step: label, callback, heard });
    await probe.invoke('plugin:event|emit', { event: 'test:documents', payload: label });
  };
  const go = (url) => { location.href = url; };

  if (SCRIPT === 'documents') {
    if (step === 'first') {
      await listenAsAnEarlierPage();
      history.replaceState(null, '', '?step=reloaded');
      location.reload();
    } else if (step === 'reloaded') {
      await check('reloaded');
      await listenAsAnEarlierPage();
      go('/index.html?step=navigated');
    } else if (step === 'navigated') {
      await check('navigated');
      await probe.log({ step: 'done' });
    }
    return;
  }

  if (SCRIPT === 'policy') {
    // A navigation that the policy let through would unload this page first;
    // the message leaves before the page goes.
    window.addEventListener('beforeunload', () => {
      ipc.invoke('plugin:event|emit', JSON.stringify({ event: 'test:log', payload: { step: 'left' } }));
    });
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
    // The web view decides on a navigation before it answers a bridge call
    // made after the navigation began (one connection, in order); a
    // navigation set by script begins on the next turn of the event loop.
    const decided = async () => {
      await pause();
      await pause();
      await probe.invoke('get_cursor_coordinate_space_cmd');
    };
    const link = (path, target) => {
      const a = document.createElement('a');
      a.href = SERVER + path;
      if (target) a.target = target;
      document.body.appendChild(a);
      a.click();
    };
    const element = (tag, props) => document.body.appendChild(Object.assign(document.createElement(tag), props));
    let opened = null;
    const probes = [
      () => link('/plain-link'),
      () => link('/blank-target-link', '_blank'),
      () => { opened = window.open(SERVER + '/window-open'); },
      () => element('iframe', { src: SERVER + '/iframe' }),
      () => element('iframe', { src: 'data:text/html,<img src="' + SERVER + '/data-frame">' }),
      () => element('form', { action: SERVER + '/form', method: 'post' }).submit(),
      () => go(SERVER + '/location'),
      () => go('data:text/html,<img src="' + SERVER + '/data-url">'),
    ];
    for (const run of probes) {
      run();
      await decided();
    }
    await probe.log({ step: 'probed', opened: opened === null ? null : 'window', violations });
    // The one request the policy admits: the page's own fetch to a loopback port.
    await fetch(SERVER + '/sentinel', { mode: 'no-cors' }).catch(() => {});
    await probe.log({ step: 'done' });
    return;
  }

  if (SCRIPT === 'other-document') {
    if (step === 'first') {
      go('about:blank');
    } else if (step === 'blank') {
      // Not the app's page: every call is refused; the answers travel back in the URL.
      const answers = [];
      for (const [cmd, args] of CALLS) answers.push(await probe.settle(cmd, args));
      go(APP + '/index.html?step=back#' + encodeURIComponent(JSON.stringify(answers)));
    } else if (step === 'back') {
      await probe.log({ step: 'back', answers: JSON.parse(decodeURIComponent(location.hash.slice(1))) });
      await probe.log({ step: 'done' });
    }
  }
})().catch((e) => probe.log({ crashed: String(e) }));
"""

MARK = "from-a-page-that-is-not-ours"
CALLS = [
    ["diagnostic_log_cmd", {"message": MARK}],
    ["get_auth_state_cmd", {}],
    ["plugin:event|emit", {"event": "test:log", "payload": MARK}],
    ["plugin:event|listen", {"event": "toggle-dictation", "target": {"kind": "Any"}, "handler": 1}],
    ["plugin:window|show", {"label": "main"}],
]


def scenario(script, **values):
    consts = {"SCRIPT": script, **values}
    fd, path = tempfile.mkstemp(prefix="zolan-web-view-", suffix=".js")
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write("".join(f"const {k} = {json.dumps(v)};\n" for k, v in consts.items()) + SCENARIO)
    return path


class RecordingServer:
    """A loopback web server that answers every request and records its path."""

    def __init__(self):
        self.paths = []
        self.lock = threading.Lock()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def handle_one(self):
                with outer.lock:
                    outer.paths.append(self.path)
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()
                self.wfile.write(b"<p>loopback</p>")

            do_GET = do_POST = do_HEAD = handle_one

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def recorded(self):
        with self.lock:
            return list(self.paths)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class WebView(unittest.TestCase):
    def run_scenario(self, script, **values):
        prog = Program("zolan-test-app", scenario=scenario(script, **values))
        self.addCleanup(prog.__exit__)
        prog.wait_for(r'"step":"done"', timeout=60)
        logs = prog.probe_logs()
        self.assertEqual([l for l in logs if "crashed" in l], [])
        return prog, {l["step"]: l for l in logs if isinstance(l, dict) and "step" in l}, logs

    def test_listeners_belong_to_their_document(self):
        prog, steps, logs = self.run_scenario("documents")
        documents = {l["label"]: l["documents"] for l in logs if isinstance(l, dict) and "documents" in l}
        for step in ("reloaded", "navigated"):
            # The callback's id is one the earlier page listened under.
            self.assertLessEqual(steps[step]["callback"], 64, step)
            self.assertEqual(steps[step]["heard"], ["test:mine"], step)
            # Only the current page holds listeners: the earlier ones were dropped.
            self.assertEqual(documents[step], 1, step)
        self.assertEqual(prog.stop(), 0)

    def test_nothing_leaves_the_app_origin(self):
        server = RecordingServer()
        self.addCleanup(server.close)
        prog, steps, _ = self.run_scenario("policy", SERVER=server.origin)
        self.assertNotIn("left", steps, "a navigation unloaded the page")
        # The server saw the page's one fetch, which the policy admits, and nothing else.
        self.assertEqual(server.recorded(), ["/sentinel"])
        self.assertIsNone(steps["probed"]["opened"])
        self.assertIn("frame-src", steps["probed"]["violations"])
        self.assertIn("form-action", steps["probed"]["violations"])
        self.assertEqual(prog.stop(), 0)

    def test_only_the_app_page_may_call_the_bridge(self):
        prog, steps, logs = self.run_scenario("other-document", CALLS=CALLS, APP="zolan://localhost")
        answers = steps["back"]["answers"]
        self.assertEqual(answers, [{"ok": False, "error": f"Command {cmd} not allowed by ACL"} for cmd, _ in CALLS])
        self.assertNotIn(MARK, desktop_log())
        self.assertNotIn(MARK, "\n".join(prog.out))
        self.assertEqual(prog.stop(), 0)


if __name__ == "__main__":
    main()
