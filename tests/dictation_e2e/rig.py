"""The pieces of a whole dictation under scripts/session, shared by the
end-to-end suite and bench/dictation:

- the local stand-in for the maker's service on the port the test build's page
  was built against, in a network namespace of its own where possible;
- a signed-in account in the session's real keyring and store file;
- a microphone: the session's default ALSA capture device reading a FIFO that
  is fed with speech in real time (a plain file would be read at once);
- a GTK text field that has the keyboard focus, to paste into;
- a tray host (the StatusNotifierWatcher stand-in) and a dbusmenu client;
- all of these at once for a suite (Desktop);
- the page observer for zolan-test-app runs, and screenshots of the window.
"""
import fcntl
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from zolan_e2e import BINARY_DIR, SOURCE_DIR, Program, desktop_log  # noqa: E402

PYTHON = "/usr/bin/python3"
SERVICE_PORT = 47831
SERVICE_URL = f"http://127.0.0.1:{SERVICE_PORT}"
SERVICE = os.path.join(SOURCE_DIR, "tools", "standin", "server.mjs")
PASTE_TARGET = os.path.join(SOURCE_DIR, "tests", "text_inject", "paste_target.py")
SN_WATCHER = os.path.join(SOURCE_DIR, "tests", "tray", "fake_sn_watcher.py")
FAKE_PORTAL = os.path.join(SOURCE_DIR, "tests", "fixtures", "portal", "fake_portal.py")
GRAB_PROBE = os.path.join(BINARY_DIR, "tests", "bridge", "x_grab_probe")
WINDOW_TITLE = "Talvoro Zolan"
SHORTCUT = "ctrl+alt+space"  # the Linux default, "ctrl_alt_space"

# What the service "hears": one word per WORD_BYTES of 16 kHz 16-bit audio
# received, 250 ms each. Words unlikely to appear in any log line, so their
# absence from the output means something.
WORDS = ["quartz", "meadow", "lantern", "orbit", "velvet", "harbor"]
WORD_BYTES = 8000
PCM_BYTES_PER_SECOND = 16000 * 2


# ---- network -------------------------------------------------------------------

def _loopback_up():
    """Brings "lo" up in a fresh network namespace (SIOCGIFFLAGS / SIOCSIFFLAGS)."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        ifreq = struct.pack("16sH", b"lo", 0)
        flags = struct.unpack("16sH", fcntl.ioctl(s, 0x8913, ifreq)[:18])[1]
        fcntl.ioctl(s, 0x8914, struct.pack("16sH", b"lo", flags | 0x1))


def private_network():
    """Re-runs the calling script in a network namespace of its own when it can.

    The page of the test build talks to 127.0.0.1:47831 and nothing else, so
    two suites (or a suite and the benchmark) running at once would share one
    service. As root, `unshare -n` gives this process its own loopback; the
    session's bus and X server are reached through socket files and keep
    working. Without root the suite runs on the shared loopback.
    """
    if os.environ.get("ZOLAN_PRIVATE_NETWORK") == "1":
        _loopback_up()
        return True
    if os.geteuid() != 0 or subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode != 0:
        return False
    os.environ["ZOLAN_PRIVATE_NETWORK"] = "1"
    sys.stdout.flush()
    os.execvp("unshare", ["unshare", "-n", sys.executable, *sys.argv])
    return True  # not reached


# ---- the service ------------------------------------------------------------------

class Service:
    """tools/standin on the build's backend port, scripted over its control API."""

    def __init__(self):
        self.proc = Program(shutil.which("node") or "/usr/bin/node", args=[SERVICE, "--port", str(SERVICE_PORT)])
        self.proc.wait_for(r"^\[FakeService\] ready port=", timeout=20)

    def control(self, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(SERVICE_URL + "/__control/" + path, data=data,
                                     method="GET" if body is None else "POST",
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=5) as r:
            return json.loads(r.read() or b"null")

    def reset(self, **script):
        self.control("reset", {})
        self.control("script", {"words": WORDS, "bytesPerWord": WORD_BYTES, **script})

    def script(self, **patch):
        self.control("script", patch)

    def record(self):
        return self.control("record")

    def wait(self, check, what, timeout=15, program=None):
        """The record once check(record) holds; a failure shows the record and what `program`, the
        program it waits on, printed."""
        deadline = time.monotonic() + timeout
        while True:
            rec = self.record()
            if check(rec):
                return rec
            if time.monotonic() > deadline:
                raise AssertionError(f"service never saw {what}; record: {json.dumps(rec)[:2000]}" +
                                     ("" if program is None else printed(program)))
            time.sleep(0.05)

    def stop(self):
        self.proc.stop()


# ---- the account ------------------------------------------------------------------

KEYRING_SCHEMA = "com.talvoro.zolan.Credential"
KEYRING_SERVICE = "com.talvoro.desktop.auth"
USER = {"id": "user-1", "email": "tester@example.com", "name": "Test User", "profileImage": None}


def store_secret(account, secret):
    subprocess.run(["secret-tool", "store", "--label", f"{KEYRING_SERVICE} {account}", "xdg:schema", KEYRING_SCHEMA,
                    "service", KEYRING_SERVICE, "account", account], input=secret.encode(), check=True)


def sign_in(service):
    """A signed-in account as the program stores one; returns the token pair."""
    tokens = service.control("tokens", {"expiresInSec": 3600})
    store_secret("access-token", tokens["accessToken"])
    store_secret("refresh-token", tokens["refreshToken"])
    data_dir = os.path.join(os.environ["XDG_DATA_HOME"], "com.talvoro.zolan")
    os.makedirs(data_dir, exist_ok=True)
    with open(os.path.join(data_dir, "auth.json"), "w", encoding="utf-8") as f:
        json.dump({"user": USER}, f)
    return tokens


def sign_out():
    for account in ("access-token", "refresh-token"):
        subprocess.run(["secret-tool", "clear", "xdg:schema", KEYRING_SCHEMA, "service", KEYRING_SERVICE,
                        "account", account], check=False)
    path = os.path.join(os.environ["XDG_DATA_HOME"], "com.talvoro.zolan", "auth.json")
    if os.path.exists(path):
        os.remove(path)


# ---- the microphone -----------------------------------------------------------------

SPEECH_RATE = 48000 * 2 * 2  # the session's speech file: 48 kHz stereo S16_LE
# The capture reads one 20 ms period per call and takes whatever one read()
# of the FIFO returns as a whole period, so the feed writes exactly one
# period per write, every 20 ms.
FEED_CHUNK = SPEECH_RATE // 50


class Microphone:
    """The default capture device, reading a FIFO fed with speech (then more speech) in real time."""

    def __init__(self):
        home = os.environ["HOME"]
        self.path = os.path.join(home, "microphone.fifo")
        if os.path.exists(self.path):
            os.remove(self.path)
        os.mkfifo(self.path, 0o600)
        # Held open read-write: ALSA's opens never wait for a writer and its
        # closes never break the pipe. A one-page pipe keeps at most one stale
        # period for the next capture while nobody reads.
        self.fd = os.open(self.path, os.O_RDWR | os.O_NONBLOCK)
        fcntl.fcntl(self.fd, 1031, 4096)  # F_SETPIPE_SZ
        with open(os.path.join(os.environ["ZOLAN_SESSION_FIXTURES"], "speech48k-stereo.raw"), "rb") as f:
            self.speech = f.read()
        # The file plugin hands over the FIFO's bytes in whatever format the
        # program asks for, and the program prefers float: the integer-only
        # "linear" plugin below it leaves 16-bit as the only choice, and the
        # plug over "null" pins the speech file's rate and channels.
        with open(os.path.join(home, ".asoundrc"), "w", encoding="utf-8") as f:
            f.write(f"""pcm.!default {{
  type file
  slave.pcm {{
    type linear
    slave.format S16_LE
    slave.pcm {{
      type multi
      slaves.a {{ pcm {{ type plug slave {{ pcm "null" rate 48000 channels 2 format S16_LE }} }} channels 2 }}
      bindings {{ 0 {{ slave a channel 0 }} 1 {{ slave a channel 1 }} }}
    }}
  }}
  file "/dev/null"
  infile "{self.path}"
  format "raw"
  hint {{ show on description "Test mic|IOIDInput" }}
}}
""")
        self.stopping = False
        self.quiet = False  # True: the microphone hears nothing (digital silence) until set False
        self.loud_since = None  # when the speech fed now got loud (a -30 dBFS mean square), or None
        self.thread = threading.Thread(target=self._feed, daemon=True)
        self.thread.start()

    def _feed(self):
        period = FEED_CHUNK / SPEECH_RATE
        due = time.monotonic()
        pos = 0
        while not self.stopping:
            if pos + FEED_CHUNK > len(self.speech):
                pos = 0
            chunk = bytes(FEED_CHUNK) if self.quiet else self.speech[pos:pos + FEED_CHUNK]
            samples = memoryview(chunk).cast("h")
            loud = sum(x * x for x in samples[::16]) / (len(samples) / 16) > (32768 * 0.0316) ** 2
            self.loud_since = (self.loud_since or time.monotonic()) if loud else None
            try:
                os.write(self.fd, chunk)
            except BlockingIOError:
                pass  # nobody is capturing: this period is gone, as it would be from a real microphone
            pos += FEED_CHUNK
            due += period
            delay = due - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            else:
                due = time.monotonic()

    def wait_loud(self, seconds=0.15, timeout=5):
        """Waits until speech has been loud for `seconds` (so a level display shows it)."""
        deadline = time.monotonic() + timeout
        while True:
            since = self.loud_since
            if since is not None and time.monotonic() - since >= seconds:
                return
            if time.monotonic() > deadline:
                raise AssertionError("the speech never got loud")
            time.sleep(0.01)

    def close(self):
        self.stopping = True
        self.thread.join(2)
        os.close(self.fd)


# ---- the desktop ----------------------------------------------------------------------

def xdotool(*args, capture=False):
    r = subprocess.run(["xdotool", *args], capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError(f"xdotool {' '.join(args)} failed ({r.returncode}): {r.stderr.strip()}")
    return r.stdout.strip() if capture else None


class PasteTarget:
    """A GTK window whose text field had the keyboard focus; its text after every change."""

    def __init__(self, title="Paste target"):
        self.proc = Program(PYTHON, args=[PASTE_TARGET, title])
        self.xid = self.proc.wait_for(r"^ready (\d+)$").group(1)

    def focus(self):
        xdotool("windowactivate", "--sync", self.xid)
        deadline = time.monotonic() + 5
        while xdotool("getactivewindow", capture=True) != self.xid:
            if time.monotonic() > deadline:
                raise AssertionError("the paste target did not get the focus")
            time.sleep(0.02)

    def texts(self):
        return [json.loads(l)["text"] for l in list(self.proc.out) if l.startswith("{")]

    def text(self):
        t = self.texts()
        return t[-1] if t else ""

    def wait_text(self, expected, timeout=15):
        deadline = time.monotonic() + timeout
        while self.text() != expected:
            if time.monotonic() > deadline:
                raise AssertionError(f"the field holds {self.text()!r}, not {expected!r}")
            time.sleep(0.02)

    def stop(self):
        self.proc.stop()


def _shortcut_probe():
    """"taken" or "free": whether another X client holds the dictation shortcut (x_grab_probe's check
    never gets in the way of a program registering it)."""
    return subprocess.run([GRAB_PROBE], capture_output=True, text=True).stdout.strip()


def shortcut_grabbed():
    return _shortcut_probe() == "taken"


def wait_shortcut(program, timeout=15):
    """Waits until `program`'s page holds the dictation shortcut."""
    until(shortcut_grabbed, "the page's shortcut", timeout, program=program)


def wait_shortcut_released(timeout=15):
    """Before a program starts: the X server has let go of the grab of a program that ended (it does so
    once it has seen the connection close), so the new page's registration cannot meet it."""
    until(lambda: _shortcut_probe() == "free", "the previous program's shortcut let go", timeout)


def press_shortcut():
    """Presses the dictation shortcut; returns the wall-clock time (ms) just before."""
    at = time.time() * 1000
    xdotool("key", SHORTCUT)
    return at


def clipboard():
    return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True,
                          timeout=5).stdout


def copy_to_clipboard(text):
    """Puts `text` on the clipboard, as a user's copy does (xclip serves it until the next copy)."""
    subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=text.encode(), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=5)
    until(lambda: clipboard() == text, "the copied text on the clipboard", timeout=5)


def window_geometry():
    """(x, y, width, height) of the program's visible window, or None."""
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{WINDOW_TITLE}$"],
                       capture_output=True, text=True)
    ids = r.stdout.split()
    if not ids:
        return None
    info = subprocess.run(["xwininfo", "-id", ids[-1]], capture_output=True, text=True).stdout
    value = lambda key: int(re.search(rf"{key}:\s+(-?\d+)", info).group(1))  # noqa: E731
    return value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height")


def own_window_active():
    """Whether the program's own window has the keyboard focus."""
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{WINDOW_TITLE}$"], capture_output=True, text=True)
    active = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout.strip()
    return active != "" and active in r.stdout.split()


def printed(program):
    """What `program` (a zolan_e2e.Program) printed and the end of desktop.log, for a failure's message.
    The page observer's view lines are left out: the waits that read them show the last ones."""
    out = [l for l in list(program.out) if not l.startswith('[TestProbe] {"view"')]
    log = desktop_log().splitlines()[-40:]
    return ("; stdout:\n" + "\n".join(out) + "\nstderr:\n" + "\n".join(list(program.err)) +
            "\ndesktop.log (end):\n" + "\n".join(log))


def until(check, what, timeout=15, every=0.05, program=None):
    """The first true value of check(), polled until `timeout` seconds have passed. With the `program`
    it waits on, a program that ends first fails at once, and either failure shows what it printed."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        ended = program is not None and program.proc.poll() is not None
        if ended or time.monotonic() > deadline:
            why = f"the program ended ({program.proc.returncode})" if ended else f"none in {timeout} s"
            raise AssertionError(f"never {what}: {why}" + ("" if program is None else printed(program)))
        time.sleep(every)


def wait_window(check, what, timeout=10):
    deadline = time.monotonic() + timeout
    while True:
        g = window_geometry()
        if check(g):
            return g
        if time.monotonic() > deadline:
            raise AssertionError(f"window never {what}; geometry {g}")
        time.sleep(0.05)


class Screenshots:
    """PNGs of the program's window, in a temporary directory outside the repository."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="zolan-screenshots-")
        self.taken = []

    def take(self, name, settle=0.4):
        time.sleep(settle)  # let the page paint and the compositor catch up
        g = window_geometry()
        if g is None:
            raise AssertionError(f"no visible window for screenshot {name}")
        x, y, w, h = g
        path = os.path.join(self.dir, name + ".png")
        subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage", path], check=True)
        self.taken.append(path)
        return path


# ---- the tray ---------------------------------------------------------------------------

class TrayHost:
    """The StatusNotifierWatcher stand-in; every program that starts registers its item with it."""

    def __init__(self):
        self.proc = Program(PYTHON, args=[SN_WATCHER])
        self.proc.wait_for(r'"ready"')
        self.mark()

    def _registrations(self):
        return [json.loads(l) for l in list(self.proc.out) if l.startswith('{"service"')]

    def mark(self):
        """Registrations so far belong to programs started before now."""
        self.known = len(self._registrations())

    def next_item(self, program=None, timeout=15):
        """The menu of the first item registered since the last mark (call mark() before starting).
        With the `program` (a zolan_e2e.Program) that should register it, a program that ends first
        fails at once, and either failure shows what it printed."""
        until(lambda: len(self._registrations()) > self.known, "a tray item registered", timeout, program=program)
        item = self._registrations()[self.known]
        self.mark()
        return Tray(item["service"], item["path"])

    def stop(self):
        self.proc.stop()


class TrayHostSuite(unittest.TestCase):
    """A suite whose programs all register their tray items with one TrayHost, `tray_host`."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tray_host = TrayHost()

    @classmethod
    def tearDownClass(cls):
        cls.tray_host.stop()
        super().tearDownClass()


class Tray:
    """One indicator's menu over dbusmenu, clicked as a tray host would."""

    def __init__(self, service, path):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.service = service
        props = self._call(path, "org.freedesktop.DBus.Properties", "Get",
                           GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), "(v)")
        self.menu = props[0]

    def _call(self, path, iface, method, args, reply):
        return self.bus.call_sync(self.service, path, iface, method, args,
                                  GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, 5000,
                                  None).unpack()

    def _find(self, label, nodes):
        for node_id, props, children in nodes:
            if props.get("label") == label:
                return node_id
            found = self._find(label, children)
            if found is not None:
                return found
        return None

    def _layout(self):
        _, root = self._call(self.menu, "com.canonical.dbusmenu", "GetLayout",
                             GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        return root[2]

    def labels(self):
        """Every item's label, submenus included, in menu order."""
        out = []

        def walk(nodes):
            for _, props, children in nodes:
                if "label" in props:
                    out.append(props["label"])
                walk(children)

        walk(self._layout())
        return out

    def click(self, label, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            node = self._find(label, self._layout())
            if node is not None:
                at = time.time() * 1000
                try:
                    self._call(self.menu, "com.canonical.dbusmenu", "Event",
                               GLib.Variant("(isvu)", (node, "clicked", GLib.Variant("i", 0), 0)), None)
                    return at
                except GLib.Error as e:
                    # The program rebuilt its menu after our read (it does after every
                    # account change): the item has a new id, read the menu again.
                    if "does not refer to a menu item" not in e.message:
                        raise
            if time.monotonic() > deadline:
                raise AssertionError(f"no tray item {label!r}")
            time.sleep(0.05)


def choose_style(program, tray, label, style_id):
    """Chooses a writing style in the tray menu; returns once `program` holds it. A dictation's stop
    reads the style from the program then, whenever the page's own copy (the overlay's label, read
    again on "style:changed") catches up."""
    held = r'^\[Auth\] Selected style: Some\(%s\)$' % re.escape(json.dumps(style_id))
    before = sum(1 for l in list(program.out) if re.search(held, l))
    tray.click(label)
    program.wait_for(held, count=before + 1)


# ---- the whole desktop of a suite ----------------------------------------------------------------

class Desktop:
    """The service, a microphone, a focused paste target, a tray host and a screenshot folder."""

    def __init__(self):
        self.service = Service()
        self.service.reset()
        self.mic = Microphone()
        self.target = PasteTarget()
        self.tray_host = TrayHost()
        self.screens = Screenshots()

    def stop(self):
        for stop in (self.tray_host.stop, self.target.stop, self.mic.close, self.service.stop):
            stop()
        print(f"\nscreenshots: {self.screens.dir}" + "".join(f"\n  {p}" for p in self.screens.taken), flush=True)


# ---- the page, seen from inside (zolan-test-app) ---------------------------------------------

OBSERVER = """(async () => {
  await probe.ready();
  // Logs what the overlay shows whenever it changes: its own texts, and for the
  // main text only its index among EXPECTED (never the text itself), with the
  // centre of every button so the suite can click it like a user, and which of
  // its parts cover one another or reach past the card.
  const PARTS = {
    status: '.top-row', pills: '.meta-row', text: '.transcript-container', recovery: '.transcript-recovery',
    hint: '.overlay-guidance', chip: '.connection-error', mic: '.mic-warning', controls: '.overlay-controls',
  };
  // The two chips share a place by design: the connection chip lies over the microphone one.
  const STACKED = 'chip/mic';
  const layout = (card) => {
    const box = card.getBoundingClientRect();
    const parts = Object.entries(PARTS)
      .map(([name, sel]) => [name, card.querySelector(sel)?.getBoundingClientRect()])
      .filter(([, r]) => r && r.width > 0 && r.height > 0);
    const overlaps = [];
    for (let i = 0; i < parts.length; i++) {
      for (let j = i + 1; j < parts.length; j++) {
        const [a, p] = parts[i], [b, q] = parts[j];
        const apart = p.right <= q.left + 0.5 || q.right <= p.left + 0.5 || p.bottom <= q.top + 0.5 || q.bottom <= p.top + 0.5;
        if (!apart && `${a}/${b}` !== STACKED) overlaps.push(`${a}/${b}`);
      }
    }
    const outside = parts
      .filter(([, r]) => r.left < box.left - 0.5 || r.right > box.right + 0.5 || r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5)
      .map(([name]) => name);
    return { overlaps, outside, size: [innerWidth, innerHeight] };
  };
  let last = '';
  const look = () => {
    const card = document.querySelector('.overlay-container');
    if (!card) return null;
    const text = (s) => document.querySelector(s)?.textContent ?? null;
    const buttons = [...card.querySelectorAll('button')];
    return {
      status: text('.status-text-compact'),
      tone: card.dataset.tone,
      main: EXPECTED.indexOf(text('.transcript-text') ?? ''),
      mainIsStatus: text('.transcript-text') === text('.status-text-compact'),
      recovery: text('.transcript-recovery strong'),
      message: text('.transcript-recovery span'),
      // The message runs past its box (the view shows it cut).
      messageCut: (() => {
        const m = document.querySelector('.transcript-recovery span');
        return m ? m.scrollWidth > m.clientWidth || m.scrollHeight > m.clientHeight : null;
      })(),
      chip: text('.connection-error'),
      buttons: buttons.map((b) => b.textContent),
      centres: buttons.map((b) => {
        const r = b.getBoundingClientRect();
        return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
      }),
      // The dialogs drawn, not those set aside behind the overlay.
      dialogs: [...document.querySelectorAll('.login-dialog, .settings-dialog, .about-dialog')]
        .filter((d) => !d.closest('[hidden]'))
        .map((d) => d.className),
      language: document.getElementById('settings-language')?.value ?? null,
      pills: [...card.querySelectorAll('.meta-pill')].map((p) => p.textContent),
      layout: layout(card),
    };
  };
  setInterval(() => {
    const seen = JSON.stringify(look());
    if (seen === last) return;
    last = seen;
    probe.log({ view: JSON.parse(seen) });
  }, 50);
})().catch((e) => probe.log({ crashed: String(e) }));
"""


# When the main line changes and when the page is hidden or shown, on the
# page's own clock as it happens: {"timeline": <index in EXPECTED, or "hidden"
# or "visible">, "at": ms}.
TIMELINE = """(async () => {
  await probe.ready();
  const mark = (what) => probe.log({ timeline: what, at: Date.now() });
  document.addEventListener('visibilitychange', () => mark(document.visibilityState));
  let last = null;
  new MutationObserver(() => {
    const i = EXPECTED.indexOf(document.querySelector('.transcript-text')?.textContent ?? '');
    if (i !== last) mark((last = i));
  }).observe(document.documentElement, { subtree: true, childList: true, characterData: true });
})().catch((e) => probe.log({ crashed: String(e) }));
"""


def observer_scenario(expected, *extra):
    """A scenario file for zolan-test-app; `expected` are the texts the main line may be matched against,
    `extra` more scripts to run in the page (TIMELINE, or a scenario's own)."""
    fd, path = tempfile.mkstemp(prefix="zolan-observer-", suffix=".js")
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(f"const EXPECTED = {json.dumps(expected)};\n" + OBSERVER + "".join(extra))
    return path


def timeline(prog):
    """[(what, at)] of the TIMELINE script, in order."""
    return [(l["timeline"], l["at"]) for l in prog.probe_logs() if isinstance(l, dict) and "timeline" in l]


def views(prog):
    return [l["view"] for l in prog.probe_logs() if isinstance(l, dict) and "view" in l and l["view"]]


def wait_view(prog, check, what, timeout=15, after=0):
    """The latest view from the `after`-th on that passes `check`."""
    deadline = time.monotonic() + timeout
    while True:
        for v in reversed(views(prog)[after:]):
            if check(v):
                return v
        if time.monotonic() > deadline:
            raise AssertionError(f"the overlay never showed {what}; last views: {views(prog)[-5:]}" + printed(prog))
        time.sleep(0.05)


def wait_settled_view(prog, check, what, size, timeout=15):
    """The view that passes `check` once the page is laid out at `size` (the window's new size reached it)."""
    return wait_view(prog, lambda v: check(v) and v["layout"]["size"] == list(size), f"{what} at {size}", timeout)


def click_button(prog, label):
    """Clicks an overlay button with the pointer, at the centre the page reported."""
    v = views(prog)[-1]
    x0, y0, _, _ = window_geometry()
    cx, cy = v["centres"][v["buttons"].index(label)]
    xdotool("mousemove", "--sync", str(x0 + cx), str(y0 + cy))
    xdotool("click", "1")


# ---- output checks -------------------------------------------------------------------------------

def secrets_of(tokens):
    access = tokens["accessToken"]
    return [access, access.split(".")[2], tokens["refreshToken"]]


def leaks(outputs, secrets, words=WORDS):
    """The secrets and words found in any of the outputs (program lines and desktop.log)."""
    text = "\n".join(outputs) + "\n" + desktop_log()
    found = [s for s in secrets if s in text]
    found += [w for w in words if re.search(rf"\b{re.escape(w)}\b", text, re.IGNORECASE)]
    return found


def log_times(pattern):
    """Wall-clock times (ms) of the desktop.log lines matching `pattern`."""
    out = []
    for line in desktop_log().splitlines():
        stamp, _, message = line.partition(" ")
        if re.search(pattern, message) and stamp.isdigit():
            out.append(int(stamp))
    return out


def audio_rate(samples):
    """Bytes per second between the first and the last (time, bytes) sample with audio arriving."""
    moving = [(t, b) for t, b in samples if b > 0]
    if len(moving) < 2 or moving[-1][0] <= moving[0][0]:
        return 0.0
    (t0, b0), (t1, b1) = moving[0], moving[-1]
    return (b1 - b0) / (t1 - t0)


def watch_audio(service, seconds):
    """Samples the service's received audio bytes for `seconds`; returns [(monotonic time, bytes)]."""
    samples = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        samples.append((time.monotonic(), service.record()["audioBytes"]))
        time.sleep(0.1)
    return samples


def fake_portal(calls_file, scenario=None):
    proc = subprocess.Popen([PYTHON, FAKE_PORTAL, json.dumps(scenario or {}), calls_file], stdout=subprocess.PIPE)
    if proc.stdout.readline().strip() != b"ready":
        raise AssertionError("the fake portal did not start")
    return proc


def wait_toggle_service(timeout=15):
    """Waits until the program serves ToggleDictation at /com/talvoro/Zolan (after its GNOME registration)."""
    deadline = time.monotonic() + timeout
    while True:
        r = subprocess.run(["gdbus", "introspect", "--session", "-d", "com.talvoro.zolan", "-o", "/com/talvoro/Zolan"],
                           capture_output=True, text=True)
        if "ToggleDictation" in r.stdout:
            return
        if time.monotonic() > deadline:
            raise AssertionError("the toggle service never appeared")
        time.sleep(0.05)


def toggle_over_dbus():
    at = time.time() * 1000
    subprocess.run(["dbus-send", "--session", "--type=method_call", "--dest=com.talvoro.zolan", "/com/talvoro/Zolan",
                    "com.talvoro.zolan.ToggleDictation"], check=True)
    return at

