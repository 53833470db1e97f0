"""The real program under a headless session: start-up, page, policy, window,
single instance and exit."""
import os
import re
import shutil
import subprocess
import time
import unittest

from zolan_e2e import BINARY_DIR, Program, desktop_log, main

HERE = os.path.dirname(__file__)
CALLBACK = "talvoro://auth/callback?code=secret-code&state=secret-state"

# A later start's arguments as given: (arguments, count handed over with the
# program path, login callbacks among them). No option belongs to the
# application library, "--" included.
LATER_STARTS = [
    (["--minimized", CALLBACK], 3, 1),
    (["--", CALLBACK], 3, 1),
    (["--gapplication-service"], 2, 0),
    (["--help"], 2, 0),
    (["--help-gapplication", "--gapplication-app-id=com.example.other", CALLBACK], 4, 1),
]
FIRST_STARTS = [
    (["--", CALLBACK], 3, 1),
    (["--gapplication-service"], 2, 0),
]

SETUP_LINES = [
    r"^\[Diagnostics\] Session start pid=\d+ exe=\S+talvoro-zolan cwd=\S+ args=\[",
    r"^\[Morvex\] Setup starting\.\.\.$",
    r"^\[Morvex\] (Registered|Failed to register) Linux desktop deep-link scheme$",
    r"^\[Morvex\] (No user logged in|User logged in: .*|Failed to load auth state: .*)$",
    r"^\[TextInject\] Linux display=x11 output=capability-gated-paste$",
    r"^\[Morvex\] Startup received 2 argument\(s\)$",
    r"^\[Morvex\] Setup complete\. Press your hotkey to start dictation\.$",
]


def shortcut_grab():
    probe = os.path.join(BINARY_DIR, "tests", "bridge", "x_grab_probe")
    return subprocess.run([probe], capture_output=True, text=True).stdout.strip()


def visible_windows(name="Talvoro Zolan"):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], capture_output=True, text=True)
    return r.stdout.split()


class StartUp(unittest.TestCase):
    def assertSetupLines(self, prog):
        """The setup lines come in their order (other subsystems add lines in between)."""
        at = 0
        for pattern in SETUP_LINES:
            rx = re.compile(pattern)
            while at < len(prog.out) and not rx.search(prog.out[at]):
                at += 1
            self.assertLess(at, len(prog.out), f"{pattern} missing or out of order:\n" + "\n".join(prog.out))

    def test_setup_sequence_hidden_window_page_and_clean_exit(self):
        with Program("talvoro-zolan", args=["--minimized"]) as prog:
            prog.wait_for(r"^\[Morvex\] Window hidden on startup$")
            self.assertSetupLines(prog)
            self.assertEqual(visible_windows(), [])
            # The page ran and reached the native side over the bridge: it
            # registered the dictation shortcut, an X key grab.
            deadline = time.monotonic() + 20
            while shortcut_grab() != "taken":
                self.assertLess(time.monotonic(), deadline, "the page never registered its shortcut")
                time.sleep(0.05)
            self.assertEqual(prog.stop(), 0)

    def test_setup_completes_when_the_tray_cannot_be_created(self):
        # The tray's private directory is taken by a file: the icon cannot be written.
        blocker = os.path.join(os.environ["XDG_RUNTIME_DIR"], "com.talvoro.zolan")
        shutil.rmtree(blocker, ignore_errors=True)
        with open(blocker, "w") as f:
            f.write("not a directory")
        self.addCleanup(os.remove, blocker)
        with Program("talvoro-zolan", args=["--minimized"]) as prog:
            prog.wait_for(r"^\[Morvex\] Window hidden on startup$")
            prog.wait_for(r"^\[Morvex\] Failed to setup tray: Failed to create tray: ", stream="err")
            self.assertSetupLines(prog)
            self.assertNotIn("[Tray] System tray created with icon", prog.out)
            self.assertEqual(prog.stop(), 0)

    def test_later_starts_hand_over_every_argument_and_exit(self):
        with Program("talvoro-zolan") as first:
            first.wait_for(r"Setup complete")
            seconds = []
            for n, (args, count, callbacks) in enumerate(LATER_STARTS, start=1):
                second = subprocess.run([first.path, *args], capture_output=True, timeout=20)
                seconds.append(second)
                self.assertEqual((second.returncode, second.stderr), (0, b""), args)
                first.wait_for(r"^\[Morvex\] Single instance callback received", count=n)
                handed = [l for l in first.out if l.startswith("[Morvex] Single instance callback received")]
                self.assertEqual(handed[-1], f"[Morvex] Single instance callback received {count} argument(s)", args)
                self.assertEqual(len([l for l in first.out if l.startswith("[Morvex] Emitting")]),
                                 sum(c for _, _, c in LATER_STARTS[:n]), args)
            self.assertEqual(first.stop(), 0)
            everything = "\n".join(first.out + first.err) + desktop_log()
            everything += "".join(s.stdout.decode() + s.stderr.decode() for s in seconds)
            self.assertNotIn("secret-code", everything)

    def test_first_start_keeps_every_argument(self):
        for args, count, emitted in FIRST_STARTS:
            with Program("talvoro-zolan", args=args) as prog:
                prog.wait_for(r"Setup complete")
                self.assertIn(f"[Morvex] Startup received {count} argument(s)", prog.out, args)
                # Not taken for the only argument: the callback is queued and announced once.
                self.assertEqual(len([l for l in prog.out if l.startswith("[Morvex] Emitting")]), emitted, args)
                if emitted:
                    prog.wait_for(r"^\[Morvex\] Drained 1 pending auth deep-link URLs$")
                self.assertEqual(prog.stop(), 0, args)
                self.assertNotIn("secret-code", "\n".join(prog.out + prog.err) + desktop_log())


class Page(unittest.TestCase):
    def test_policy_window_limits_and_timers_while_hidden(self):
        with Program("zolan-test-app", scenario=os.path.join(HERE, "scenarios", "page_shell.js")) as prog:
            prog.wait_for(r'"check":"done"', timeout=30)
            checks = {v["check"]: v for v in prog.probe_logs() if isinstance(v, dict) and "check" in v}
            self.assertFalse(checks["inline-script"]["ran"])
            self.assertIn("script-src", " ".join(checks["inline-script"]["violations"]))
            self.assertIn("probe says hello", desktop_log())
            # Alongside the shown page's rate in the same run: throttled, the
            # hidden page would get about a quarter of it.
            ticks = checks["hidden-ticks"]
            self.assertGreater(ticks["shown"], 0)
            self.assertGreater(ticks["hidden"], ticks["shown"] / 2, ticks)
            self.assertEqual(checks["sizes"]["sizes"], [{"width": 500, "height": 700}, {"width": 300, "height": 100},
                                                        {"width": 420, "height": 176}])
            self.assertEqual(prog.stop(), 0)


if __name__ == "__main__":
    main()
