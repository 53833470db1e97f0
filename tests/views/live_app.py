"""A signed-in zolan-test-app whose real page a suite drives, in the world
that tests/dictation_e2e/rig.py builds: the local service, the account in the
keyring, the microphone FIFO, the paste target and the tray host.

    class Suite(ViewsCase):                  # one world for the suite's tests
        def test_x(self):
            app = self.start(theme="light")  # a program, closed after the test
            app.dictate()                    # the shortcut, until the overlay listens
            app.read(look.rows(), "listening", "light")   # [mismatch, ...]
            pic, box = app.picture(".waveform-svg")         # its pixels on the screen

Every read is of the page standing still: what WebKit computes once no
transition or animation moves it, where the pointer is once the page has the
element under it, the screen once it shows a frame drawn after the motion.
"""
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "dictation_e2e"))

import look  # noqa: E402
import rig  # noqa: E402
from page_driver import PageDriver, grab_marked  # noqa: E402
from zolan_e2e import Program  # noqa: E402

# The page takes a press of its shortcut within this long (on its clock) of
# the one before for a key bounce and ignores it.
TOGGLE_DEBOUNCE_MS = 500

# What the page stores once the user has saved: the two version marks keep
# the stored microphone and shortcut as they are.
STORED = {"audioDevicePreferenceVersion": 3, "hotkeyPreferenceVersion": 1}


class ViewsCase(unittest.TestCase):
    """Tests that share one world and start a program each."""

    @classmethod
    def setUpClass(cls):
        rig.private_network()
        cls.world = rig.Desktop()
        rig.sign_in(cls.world.service)

    @classmethod
    def tearDownClass(cls):
        cls.world.stop()

    def setUp(self):
        self.world.service.reset()
        self.world.mic.quiet = False

    def start(self, **settings):
        app = LiveApp(self.world, settings=settings)
        self.addCleanup(app.close)
        return app


class LiveApp:
    def __init__(self, world, settings=None, env=None):
        self.world = world
        self.driver = PageDriver(settings={**STORED, **(settings or {})})
        self.answered_at = None  # the page's clock when it showed what the last press did
        world.tray_host.mark()
        self.prog = Program("zolan-test-app", scenario=self.driver.scenario, env=env)
        self.tray = world.tray_host.next_item(self.prog)
        self.prog.wait_for(r"^\[Morvex\] Window hidden on startup$")
        world.service.wait(lambda r: any(h["accepted"] for h in r["handshakes"]), "the page's speech connection",
                           program=self.prog)
        rig.wait_shortcut(self.prog)
        self.do("wait", selector=".status-text-compact", text="Ready")

    def do(self, action, **args):
        return self.driver.do(action, **args)

    def close(self):
        if self.driver is None:
            return
        self.prog.__exit__()
        self.driver.close()
        self.driver = None

    # ---- as the user does it ---------------------------------------------------------

    def press_shortcut(self, shows):
        """Presses the shortcut; returns once `shows` matches (the page has acted on the press).

        The page counts its debounce from the press it last acted on, which it
        did before it showed the answer: so a press waits, on the page's clock,
        until the debounce has passed since then."""
        if self.answered_at is not None:
            self.do("clock", at=self.answered_at + TOGGLE_DEBOUNCE_MS)
        rig.press_shortcut()
        self.answered_at = self.do("wait", selector=shows)

    def dictate(self):
        """Starts a dictation with the shortcut; returns once the overlay listens."""
        self.world.target.focus()
        self.press_shortcut(".mic-listening")

    def stop(self):
        """Stops the dictation with the shortcut; returns once it is over (the idle microphone shows)."""
        self.press_shortcut(".mic-idle")

    def choose_style(self, label):
        """Chooses a writing style in the tray menu; returns once the page has read it again."""
        chosen = sum(1 for line in list(self.prog.out) if line.startswith("[Tray] Menu event: style_"))
        self.tray.click(label)
        self.prog.wait_for(r"^\[Tray\] Menu event: style_", count=chosen + 1)

    def open_settings(self):
        self.tray.click("Settings")
        self.do("wait", selector=".settings-dialog")

    def close_settings(self):
        self.do("click", selector=".btn-cancel")
        self.do("wait", selector=".settings-dialog", gone=True)

    def save_settings(self):
        self.do("click", selector=".btn-save")
        self.do("wait", selector=".settings-dialog", gone=True)

    def open_about(self):
        """As the tray's About item does (the signed-in menu has none): the window at 400 x 350, then the event."""
        self.do("invoke", cmd="plugin:window|set_size", args={"label": "main", "value": {"Logical": {"width": 400, "height": 350}}})
        self.do("invoke", cmd="plugin:window|show", args={"label": "main"})
        self.do("invoke", cmd="plugin:event|emit", args={"event": "about:open-requested", "payload": None})
        self.do("wait", selector=".about-dialog")

    def window(self):
        """The window's (x, y, width, height) on the screen, once the page is laid out at that size."""
        def laid_out():
            g = rig.window_geometry()
            size = self.do("viewport")
            return g if g is not None and (size["width"], size["height"]) == g[2:] else None
        return rig.until(laid_out, "the page laid out at the window's size")

    def point_at(self, selector, text=None, timeout=20):
        """Moves the pointer over the element's centre; returns once the page has the element under it.
        Where the layout moves the element away before the page sees the pointer, it points again."""
        deadline = time.monotonic() + timeout
        while True:
            x0, y0, _, _ = self.window()
            found = self.do("rects", selector=selector, text=text, reveal=True)
            if not found:
                raise AssertionError(f"nothing to point at: {selector}")
            r = found[0]
            move_pointer(int(x0 + r["x"] + r["width"] / 2), int(y0 + r["y"] + r["height"] / 2))
            if self.do("hovered", selector=selector, text=text):
                return
            if time.monotonic() > deadline:
                raise AssertionError(f"the page never had {selector} under the pointer")

    def point_away(self):
        """Moves the pointer off the window; returns once the page has nothing under it."""
        move_pointer(0, 0)
        self.do("unhovered")

    def picture(self, selector, timeout=30):
        """The element's pixels as the screen shows them once nothing moves in the page (the pointer away),
        and its box in the page."""
        self.point_away()
        deadline = time.monotonic() + timeout
        while True:
            self.window()
            mark = self.do("mark", selector=selector)
            pic = grab_marked(rig.window_geometry, mark, timeout=max(1.0, deadline - time.monotonic()))
            if pic is not None:
                return pic, mark["box"]
            if time.monotonic() > deadline:
                raise AssertionError(f"the window kept changing its size under {selector}")

    # ---- what the page computes ---------------------------------------------------------

    def computed(self, selector, props, text=None):
        """{property: computed value} of the first match, or None."""
        return self.do("styles", rows=[{"selector": selector, "text": text, "props": list(props)}])[0]

    def hovered_style(self, row, props, timeout=30):
        """{property: computed value} of the row's element with the pointer over it."""
        deadline = time.monotonic() + timeout
        while True:
            self.point_at(row.selector, row.text)
            got = self.do("styles", rows=[{"selector": row.selector, "text": row.text, "pseudo": row.pseudo,
                                           "props": list(props), "hover": True}])[0]
            if not (isinstance(got, dict) and got.get("unhovered")):
                return got
            if time.monotonic() > deadline:
                raise AssertionError(f"{row.selector} never stayed under the pointer")

    def read(self, rows, view, theme):
        """Mismatches between the rows of `view` and what the page computes: [(selector, property, expected, actual)]."""
        wanted = [r for r in rows if r.view == view]
        out = []
        self.point_away()
        plain = [r for r in wanted if not r.hover]
        values = self.do("styles", rows=[{"selector": r.selector, "text": r.text, "pseudo": r.pseudo,
                                          "props": list(look.longhands(r.expected(theme)))} for r in plain])
        pairs = list(zip(plain, values))
        for r in (r for r in wanted if r.hover):
            pairs.append((r, self.hovered_style(r, look.longhands(r.expected(theme)))))
            self.point_away()
        for row, got in pairs:
            for prop, want in look.longhands(row.expected(theme)).items():
                actual = None if got is None else got.get(prop)
                if not look.matches(prop, want, actual):
                    out.append((row.selector + (row.pseudo or "") + (":hover" if row.hover else ""), prop, want, actual))
        return out


def move_pointer(x, y):
    # xdotool's --sync waits for the pointer to move, forever when it is already there.
    where = rig.xdotool("getmouselocation", "--shell", capture=True)
    if f"X={x}\nY={y}\n" not in where + "\n":
        rig.xdotool("mousemove", "--sync", str(x), str(y))


def hold_shortcut(keysym, *modifiers):
    """Another X client holding a key grab (the way another program takes a shortcut); returns what lets it go."""
    script = (
        "import ctypes, sys\n"
        "x = ctypes.cdll.LoadLibrary('libX11.so.6')\n"
        "x.XOpenDisplay.restype = ctypes.c_void_p\n"
        "x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]\n"
        "x.XDefaultRootWindow.restype = ctypes.c_ulong\n"
        "x.XStringToKeysym.argtypes = [ctypes.c_char_p]\n"
        "x.XStringToKeysym.restype = ctypes.c_ulong\n"
        "x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]\n"
        "x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,"
        " ctypes.c_int, ctypes.c_int]\n"
        "x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]\n"
        "d = x.XOpenDisplay(None)\n"
        "code = x.XKeysymToKeycode(d, x.XStringToKeysym(sys.argv[1].encode()))\n"
        "x.XGrabKey(d, code, int(sys.argv[2]), x.XDefaultRootWindow(d), 0, 1, 1)\n"
        "x.XSync(d, 0)\n"
        "print('held', flush=True)\n"
        "sys.stdin.read()\n"
    )
    masks = {"shift": 1, "ctrl": 4, "alt": 8}
    proc = subprocess.Popen([rig.PYTHON, "-c", script, keysym, str(sum(masks[m] for m in modifiers))],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    if proc.stdout.readline().strip() != b"held":
        raise AssertionError("the other program could not take the shortcut")

    def release():
        proc.stdin.close()
        proc.wait(5)
        proc.stdout.close()
    return release
