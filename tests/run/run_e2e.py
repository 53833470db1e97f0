"""`make run`'s script end to end, on the test build (whose origins are the
local stand-in's): scripts/run starts the stand-in and the program; the tray's
"Login to Talvoro" and the page's sign-in button open the stand-in's
desktop-login page in the session's browser (fake_browser.py, the default
handler for http and https), which presses the page's button and hands the
talvoro:// callback to the desktop; the tray then shows the user and the
styles; a dictation from the real-rate microphone is pasted into a real X11
field; quitting ends the program, the stand-in and the script. Started
without a graphical session, the program says what it needs and the script
fails with it; a port of the stand-in that another program holds is named in
one line, and nothing starts.
"""
import base64
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "dictation_e2e"))
import rig  # noqa: E402
from fake_browser import fetch  # noqa: E402
from zolan_e2e import BINARY_DIR, SOURCE_DIR, Program, build_config, main  # noqa: E402

RUN = os.path.join(SOURCE_DIR, "scripts", "run")
FAKE_BROWSER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_browser.py")
PROBE_APP = "tests/support/zolan-test-app"
# The build's loopback origins: the stand-in answers on their ports.
SITE = build_config()["urls"]["webSiteUrl"]
PORTS = tuple(int(url.rsplit(":", 1)[1]) for url in (build_config()["urls"]["backendUrl"], SITE))
# The stand-in's fixed words and its test user.
TEXT = "hello world"
EMAIL = "tester@example.com"
NO_DISPLAY = ("Talvoro Zolan is a desktop program and needs a graphical session: "
              "neither DISPLAY nor WAYLAND_DISPLAY is set.")

# The overlay observer, plus the sign-in button's centre and the page's size.
LOGIN_WATCH = """
(async () => {
  await probe.ready();
  let last = '';
  setInterval(() => {
    const b = document.querySelector('.login-browser-btn');
    let seen = null;
    if (b) {
      const r = b.getBoundingClientRect();
      seen = JSON.stringify({ login: { text: b.textContent, viewport: [innerWidth, innerHeight],
                                       centre: [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)] } });
    }
    if (seen === last) return;
    last = seen;
    if (seen) probe.log(JSON.parse(seen));
  }, 50);
})();
"""


def scenario():
    fd, path = tempfile.mkstemp(prefix="zolan-run-", suffix=".js")
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(f"const EXPECTED = {json.dumps(['hello', TEXT])};\n" + rig.OBSERVER + LOGIN_WATCH)
    return path


def install_fake_browser():
    """The session's default http(s) handler; returns the file it logs to."""
    log = os.path.join(os.environ["ZOLAN_SESSION_ROOT"], "browser.jsonl")
    apps = os.path.join(os.environ["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "fake-browser.desktop"), "w", encoding="utf-8") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Fake browser\n"
                f'Exec="{rig.PYTHON}" "{FAKE_BROWSER}" "{log}" %u\n'
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    for scheme in ("http", "https"):
        subprocess.run(["gio", "mime", f"x-scheme-handler/{scheme}", "fake-browser.desktop"], check=True,
                       stdout=subprocess.DEVNULL)
    return log


def browser_log(path):
    try:
        with open(path, encoding="utf-8") as f:
            return [json.loads(l) for l in f if l.strip()]
    except FileNotFoundError:
        return []


def listening(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def children(pid, name):
    """Pids of `pid`'s children whose command is `name`."""
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8") as f:
                stat = f.read()
        except (FileNotFoundError, ProcessLookupError):
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        if ppid == pid and comm == name:
            found.append(int(entry))
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class MakeRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Its own loopback where it can be had: the stand-in takes the fixed ports.
        cls.private = rig.private_network()
        cls.mic = rig.Microphone()
        cls.target = rig.PasteTarget()
        cls.tray_host = rig.TrayHost()

    @classmethod
    def tearDownClass(cls):
        for stop in (cls.tray_host.stop, cls.target.stop, cls.mic.close):
            stop()

    def test_sign_in_dictation_and_paste_against_the_stand_in(self):
        browser = install_fake_browser()
        self.tray_host.mark()
        # A test build may have its ports moved; the script then starts the stand-in on them when asked.
        run = Program(RUN, args=[BINARY_DIR, PROBE_APP], scenario=scenario(), env={"ZOLAN_RUN_STANDIN": "1"})
        self.addCleanup(run.__exit__)
        # The script ends the program and the stand-in on SIGTERM; killed, it would leave both behind.
        self.addCleanup(lambda: run.proc.poll() is None and run.stop(timeout=30))
        run.wait_for(r"^\[FakeService\] ready port=%d site-port=%d$" % PORTS)
        tray = self.tray_host.next_item(run)
        run.wait_for(r"^\[Morvex\] Window hidden on startup$")
        standin = children(run.proc.pid, "node")
        self.assertEqual(len(standin), 1, "one stand-in, started by the script")

        # Signing in as a user does: the tray's login, the page's button, the browser.
        tray.click("Login to Talvoro")
        rig.wait_window(lambda g: g is not None and g[2:] == (500, 600), "shown for the sign-in")
        login = rig.until(lambda: next((l["login"] for l in reversed(run.probe_logs()) if "login" in l
                                    and l["login"]["viewport"] == [500, 600]), None), "laid out the sign-in button",
                          program=run)
        self.assertEqual(login["text"], "Sign in with Google")
        x0, y0, _, _ = rig.window_geometry()
        rig.xdotool("mousemove", "--sync", str(x0 + login["centre"][0]), str(y0 + login["centre"][1]))
        rig.xdotool("click", "1")

        # The user first, then the styles: the page stores them one after the other.
        signed_in = {f"Logged in as: {EMAIL}", "Select Style", "\u2713 No Style (Raw Text)", "  Formal Email", "  Polish"}

        def menu_signed_in():
            labels = tray.labels()
            return labels if signed_in <= set(labels) else None

        labels = rig.until(menu_signed_in, "showed the signed-in user and the styles in the tray", timeout=30,
                           program=run)
        self.assertNotIn("Login to Talvoro", labels)
        self.assertNotIn("  Internal", labels, "a hidden style")
        rig.wait_window(lambda g: g is None, "hidden after the sign-in")

        seen = browser_log(browser)
        opened = seen[0]["opened"]
        self.assertTrue(opened.startswith(SITE + "/auth/desktop-login?state="), opened)
        query = dict(p.split("=", 1) for p in opened.split("?", 1)[1].split("&"))
        self.assertEqual(sorted(query), ["code_challenge", "state"])
        self.assertEqual(seen[1], {"status": 200, "heading": "Local stand-in: sign in as a test user",
                                   "buttons": ["Sign in as Test User"]})
        self.assertEqual(seen[2]["status"], 303)
        callback = seen[-1]["handed_to_desktop"]
        self.assertRegex(callback, rf"^talvoro://auth/callback\?code=[0-9a-f]{{64}}&state={query['state']}$")
        self.assertEqual(seen[-1]["gio"], 0)

        # A dictation with the shortcut, into the focused field.
        rig.wait_shortcut(run)
        self.target.focus()
        before = self.target.text()
        rig.press_shortcut()
        rig.wait_view(run, lambda v: v["main"] == 1, "the stand-in's words", timeout=20)
        # Some 2 s of speech streamed, well past the page's guard against a double press.
        run.wait_for(r"^\[FrontendDiag\] Audio packet count=200$")
        rig.press_shortcut()
        self.target.wait_text(before + TEXT)
        rig.wait_window(lambda g: g is None, "hidden after the paste")

        # Quitting ends the program, then the stand-in, then the script with the program's status.
        tray.click("Quit")
        status = run.proc.wait(timeout=20)
        left = [pid for pid in standin if alive(pid)]
        for pid in left:  # it would hold the script's output open
            os.kill(pid, signal.SIGKILL)
        self.assertEqual(left, [], "the stand-in outlived the program")
        self.assertEqual(status, 0)
        if self.private:
            self.assertEqual([p for p in PORTS if listening(p)], [])

    def test_without_a_graphical_session_the_program_says_what_it_needs(self):
        base = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        program = os.path.join(BINARY_DIR, "src", "talvoro-zolan")
        # [what, command, expected status]: a failed start fails through the script too.
        starts = [("the program", [program], 1), ("scripts/run", [RUN, BINARY_DIR], 1)]
        for unset, env in (("unset", base), ("empty", {**base, "DISPLAY": "", "WAYLAND_DISPLAY": ""})):
            for what, command, status in starts:
                with self.subTest(what=what, display=unset):
                    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=30)
                    self.assertEqual((done.returncode, done.stdout, done.stderr), (status, "", NO_DISPLAY + "\n"))
        if self.private:
            self.assertEqual([p for p in PORTS if listening(p)], [], "a stand-in started without a session")

    def test_a_port_of_the_stand_in_held_elsewhere_is_named_and_nothing_starts(self):
        backend, site = PORTS
        for held, named in (([backend], f"port {backend} on 127.0.0.1 is"), ([site], f"port {site} on 127.0.0.1 is"),
                            ([backend, site], f"ports {backend} and {site} on 127.0.0.1 are")):
            with self.subTest(held=held):
                holders = []
                try:
                    for port in held:
                        holders.append(socket.socket())
                        try:
                            holders[-1].bind(("127.0.0.1", port))
                        except OSError:
                            self.skipTest(f"port {port} is held by another suite on this shared loopback")
                        holders[-1].listen()
                    done = subprocess.run([RUN, BINARY_DIR, PROBE_APP], env={**os.environ, "ZOLAN_RUN_STANDIN": "1"},
                                          capture_output=True, text=True, timeout=60)
                finally:
                    for holder in holders:
                        holder.close()
                self.assertEqual((done.returncode, done.stdout, done.stderr), (1, "", (
                    f"run: {named} in use, so the local stand-in cannot listen there: stop the program that holds it "
                    "(another `make run`?), or run against a real service: "
                    "make run BACKEND_URL=https://… WEB_SITE_URL=https://…\n")))


def b64url(data):
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


def post_json(url, body):
    return fetch(url, json.dumps(body).encode(), {"Content-Type": "application/json"})


class StandInSignIn(unittest.TestCase):
    """The stand-in as `make run` starts it: a code from its page is bound to the PKCE challenge."""

    @classmethod
    def setUpClass(cls):
        cls.proc = Program(shutil.which("node") or "/usr/bin/node",
                           args=[rig.SERVICE, "--port", "0", "--site-port", "0", "--no-control"])
        ready = cls.proc.wait_for(r"^\[FakeService\] ready port=(\d+) site-port=(\d+)$")
        cls.backend, cls.site = (f"http://127.0.0.1:{p}" for p in ready.groups())

    @classmethod
    def tearDownClass(cls):
        cls.proc.stop()

    def attempt(self):
        verifier = b64url(os.urandom(32))
        return verifier, {"state": b64url(os.urandom(32)), "code_challenge": b64url(hashlib.sha256(verifier.encode()).digest())}

    def code_for(self, attempt):
        status, location, _ = fetch(self.site + "/auth/desktop-login", urllib.parse.urlencode(attempt).encode())
        self.assertEqual(status, 303)
        m = re.fullmatch(r"talvoro://auth/callback\?code=([0-9a-f]{64})&state=(.+)", location)
        self.assertIsNotNone(m, location)
        self.assertEqual(m.group(2), attempt["state"])
        return m.group(1)

    def exchange(self, code, verifier):
        return post_json(self.backend + "/auth/desktop/exchange", {"code": code, "codeVerifier": verifier})

    def test_the_exchange_takes_only_the_verifier_of_the_challenge(self):
        verifier, attempt = self.attempt()
        status, _, page = fetch(self.site + "/auth/desktop-login?" + urllib.parse.urlencode(attempt))
        self.assertEqual(status, 200)
        self.assertIn("<h1>Local stand-in: sign in as a test user</h1>", page)
        self.assertEqual(page.count("<button"), 1)

        # A wrong proof is refused and burns the code: the right one cannot follow.
        code = self.code_for(attempt)
        self.assertEqual(self.exchange(code, b64url(os.urandom(32)))[0], 401)
        self.assertEqual(self.exchange(code, verifier)[0], 401)

        code = self.code_for(attempt)
        status, _, body = self.exchange(code, verifier)
        self.assertEqual(status, 200)
        reply = json.loads(body)
        self.assertEqual(reply["user"]["email"], EMAIL)
        self.assertGreaterEqual(len(reply["tokens"]["accessToken"]), 10)
        self.assertEqual(self.exchange(code, verifier)[0], 401, "a code is used once")

    def test_a_link_without_a_well_formed_attempt_gets_no_code(self):
        _, good = self.attempt()
        cases = [
            ("no challenge", {"state": good["state"]}),
            ("no state", {"code_challenge": good["code_challenge"]}),
            ("short state", {**good, "state": good["state"][:42]}),
            ("markup in the state", {**good, "state": '"><script>x</script>' + good["state"][:23]}),
        ]
        for what, query in cases:
            with self.subTest(what):
                status, _, page = fetch(self.site + "/auth/desktop-login?" + urllib.parse.urlencode(query))
                self.assertEqual(status, 400)
                self.assertNotIn("<script>", page)
                status, location, _ = fetch(self.site + "/auth/desktop-login", urllib.parse.urlencode(query).encode())
                self.assertEqual((status, location), (400, None))

    def test_the_control_api_is_off(self):
        self.assertEqual(post_json(self.backend + "/__control/code", {})[0], 404)


if __name__ == "__main__":
    main()
