"""The real page calls commands through the real bridge and hears native events."""
import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scenarios import scenario  # noqa: E402
from zolan_e2e import Program, build_config, main  # noqa: E402

# The web site's origin as this build was configured (scripts/run-tests lets it move).
SITE = build_config()["urls"]["webSiteUrl"]
LOGIN = SITE + "/auth/desktop-login?state=$(touch${IFS}pwned);`id`&code_challenge=x'y\"z"
LINK = SITE + "/auth/desktop-login?state=from-a-link"
HOSTILE = "talvoro://auth/callback?state=');window.__pwned=1;//\"</script>\u2028\\u0022&code=k"

# [label, command, args] run in order by the page; expected answers below.
CASES = [
    ["unknown: last character", "show_overlaz", {}],
    ["unknown: without _cmd", "start_mouse_hook", {}],
    ["unknown: event name", "deep-link-received", {}],
    ["missing key", "set_audio_device_cmd", {}],
    ["wrong type", "diagnostic_log_cmd", {"message": ["x"]}],
    ["coordinate space", "get_cursor_coordinate_space_cmd", {"ignored": True}],
    ["hotkey backend", "get_hotkey_backend_cmd", {}],
    ["acl", "plugin:window|set_always_on_top", {"label": "main", "value": True}],
    ["acl: unknown component", "plugin:shell|open", {"path": "/bin/sh"}],
    ["open: trailing slash", "plugin:opener|open_url", {"url": SITE + "/"}],
    ["open: no query", "plugin:opener|open_url", {"url": SITE + "/auth/desktop-login"}],
    ["open: case", "plugin:opener|open_url", {"url": SITE.upper()}],
    ["open: with program", "plugin:opener|open_url", {"url": SITE, "with": "sh"}],
    ["open: no url", "plugin:opener|open_url", {}],
    ["emit: bad name", "plugin:event|emit", {"event": "bad name!", "payload": None}],
    ["shortcut: bad accelerator", "plugin:global-shortcut|is_registered", {"shortcut": "Ctrl+Hyper"}],
    ["monitors", "plugin:window|available_monitors", {}],
    ["primary", "plugin:window|primary_monitor", {}],
    ["clipboard write", "plugin:clipboard-manager|write_text", {"label": None, "text": "héllo ');//"}],
    ["clipboard read", "plugin:clipboard-manager|read_text", {}],
    ["autostart before", "is_autostart_enabled_cmd", {}],
    ["autostart enable", "enable_autostart_cmd", {}],
    ["autostart after", "is_autostart_enabled_cmd", {}],
    ["login dialog", "show_login_dialog", {}],
    ["open: login page", "plugin:opener|open_url", {"url": LOGIN}],
]
MONITOR = {"name": "screen", "size": {"width": 1280, "height": 800}, "position": {"x": 0, "y": 0},
           "workArea": {"position": {"x": 0, "y": 0}, "size": {"width": 1280, "height": 800}}, "scaleFactor": 1.0}
EXPECTED = {
    "unknown: last character": {"ok": False, "error": "Command show_overlaz not found"},
    "unknown: without _cmd": {"ok": False, "error": "Command start_mouse_hook not found"},
    "unknown: event name": {"ok": False, "error": "Command deep-link-received not found"},
    "missing key": {"ok": False, "error": "command set_audio_device_cmd missing required key deviceName"},
    "wrong type": {"ok": False, "error": "invalid args `message` for command `diagnostic_log_cmd`: "
                                         "invalid type: sequence, expected a string"},
    "coordinate space": {"ok": True, "value": "physical"},
    "hotkey backend": {"ok": True, "value": "plugin"},
    "acl": {"ok": False, "error": "Command plugin:window|set_always_on_top not allowed by ACL"},
    "acl: unknown component": {"ok": False, "error": "Command plugin:shell|open not allowed by ACL"},
    "open: trailing slash": {"ok": False, "error": f"Not allowed to open url {SITE}/"},
    "open: no query": {"ok": False, "error": f"Not allowed to open url {SITE}/auth/desktop-login"},
    "open: case": {"ok": False, "error": f"Not allowed to open url {SITE.upper()}"},
    "open: with program": {"ok": False, "error": f"Not allowed to open url {SITE}"},
    "open: no url": {"ok": False, "error": "command open_url missing required key url"},
    "emit: bad name": {"ok": False, "error": "invalid args `event` for command `emit`: Event name must include "
                                             "only alphanumeric characters, `-`, `/`, `:` and `_`."},
    "shortcut: bad accelerator": {"ok": False, "error": 'Invalid shortcut "Ctrl+Hyper": unknown key "Hyper"'},
    "clipboard write": {"ok": True, "value": None},
    "clipboard read": {"ok": True, "value": "héllo ');//"},
    "autostart before": {"ok": True, "value": False},
    "autostart enable": {"ok": True, "value": None},
    "autostart after": {"ok": True, "value": True},
    "login dialog": {"ok": True, "value": None},
    "open: login page": {"ok": True, "value": None},
}

COMMANDS = """
  await probe.listen('auth:show-login-dialog');
  await probe.listen('test:hostile');
  for (const [label, cmd, args] of CASES) probe.log({ label, result: await probe.settle(cmd, args) });
  // The page's own emit reaches page listeners, payload as data.
  await probe.invoke('plugin:event|emit', { event: 'test:hostile', payload: { text: HOSTILE } });
  // Sizes are clamped to the window's limits (the resize lands asynchronously).
  await probe.invoke('plugin:window|set_size', { label: 'main', value: { Logical: { width: 1000, height: 50 } } });
  let size;
  for (let i = 0; i < 40; i++) {
    size = await probe.invoke('plugin:window|outer_size', { label: 'main' });
    if (size.width === 500) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  probe.log({ label: 'clamped size', result: size });
  // A link the page's own code did not handle opens through the opener.
  const a = document.createElement('a');
  a.href = LINK;
  a.target = '_blank';
  document.body.appendChild(a);
  a.click();
  probe.log({ label: 'done', pwned: window.__pwned === undefined ? null : window.__pwned });
"""

HOSTILE_WATCH = """
  const ipc = window.__ZOLAN_IPC__;
  const id = ipc.register((m) => probe.log({ label: 'event', intact: m.payload.urls[0] === HOSTILE, urls: m.payload.urls.length,
                                             pwned: window.__pwned === undefined ? null : window.__pwned }));
  await probe.invoke('plugin:event|listen', { event: 'deep-link-received', target: { kind: 'Any' }, handler: id });
  probe.log({ label: 'listening' });
"""


def install_fake_browser():
    """A default handler for http(s) that records the argument vector it was started with."""
    data = os.environ["XDG_DATA_HOME"]
    record = os.path.join(os.environ["ZOLAN_SESSION_ROOT"], "browser-argv.json")
    script = os.path.join(data, "fake-browser")
    with open(script, "w") as f:
        f.write(f"#!/usr/bin/python3\nimport json, sys\nopen({record!r}, 'a').write(json.dumps(sys.argv[1:]) + '\\n')\n")
    os.chmod(script, 0o755)
    apps = os.path.join(data, "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "fake-browser.desktop"), "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName=Fake browser\nExec={script} %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    for scheme in ("http", "https"):
        subprocess.run(["gio", "mime", f"x-scheme-handler/{scheme}", "fake-browser.desktop"],
                       check=True, stdout=subprocess.DEVNULL)
    return record


def read_records(path, count, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path) as f:
                lines = [json.loads(l) for l in f if l.strip()]
            if len(lines) >= count:
                return lines
        time.sleep(0.05)
    return []


class PageBridge(unittest.TestCase):
    def test_commands_and_events_through_the_real_page(self):
        record = install_fake_browser()
        prog = Program("zolan-test-app", scenario=scenario("commands", COMMANDS, CASES=CASES, HOSTILE=HOSTILE, LINK=LINK))
        self.addCleanup(prog.__exit__)
        prog.wait_for(r'"label":"done"')
        clipboard = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True).stdout
        launched = read_records(record, 2)
        prog.stop()

        results = {l["label"]: l for l in prog.probe_logs() if "label" in l}
        for label, expected in EXPECTED.items():
            self.assertEqual(results[label]["result"], expected, label)
        self.assertEqual(results["monitors"]["result"], {"ok": True, "value": [MONITOR]})
        self.assertEqual(results["primary"]["result"], {"ok": True, "value": MONITOR})
        self.assertEqual(results["clamped size"]["result"], {"width": 500, "height": 100})
        self.assertEqual(clipboard, "héllo ');//")

        events = [l for l in prog.probe_logs() if "event" in l]
        self.assertIn({"event": "auth:show-login-dialog", "payload": None}, events)
        self.assertIn({"event": "test:hostile", "payload": {"text": HOSTILE}}, events)
        self.assertIsNone(results["done"]["pwned"])

        # Launched through GIO with the URL as one argument: no shell ran it.
        self.assertEqual(launched, [[LOGIN], [LINK]])
        self.assertFalse(os.path.exists(os.path.join(os.getcwd(), "pwned")))

        entry = os.path.join(os.environ["XDG_CONFIG_HOME"], "autostart", "com.talvoro.zolan.desktop")
        with open(entry) as f:
            self.assertIn('" --minimized\n', f.read())

    def test_callback_that_tries_to_break_out_of_a_script_arrives_as_data(self):
        prog = Program("zolan-test-app", scenario=scenario("hostile", HOSTILE_WATCH, HOSTILE=HOSTILE))
        self.addCleanup(prog.__exit__)
        prog.wait_for(r'"label":"listening"')
        later = Program("talvoro-zolan", args=[HOSTILE])
        self.assertEqual(later.wait_exit(), 0)
        prog.wait_for(r'"label":"event"')
        prog.stop()
        event = [l for l in prog.probe_logs() if l.get("label") == "event"][0]
        self.assertEqual(event, {"label": "event", "intact": True, "urls": 1, "pwned": None})


if __name__ == "__main__":
    main()
