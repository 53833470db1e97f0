"""The three roads of a login callback, in the real program under the session runner."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scenarios import CALLBACK_WATCH, scenario  # noqa: E402
from zolan_e2e import Program, binary, desktop_log, main  # noqa: E402

SECRET = "c0de-7f3a9b"
CALLBACK = f"talvoro://auth/callback?code={SECRET}&state=s-1"
CAPITALS = f"TALVORO://auth/callback?code={SECRET}&state=s-1"
PERCENT = f"talvoro://auth/callback?code={SECRET}%&state=s-1"
EMITTING = r"^\[Morvex\] Emitting 1 desktop auth callback\(s\)$"


def open_uris(*uris):
    """The running instance's Open road (org.freedesktop.Application.Open)."""
    subprocess.run(["gdbus", "call", "--session", "--dest", "com.talvoro.zolan",
                    "--object-path", "/com/talvoro/zolan", "--method", "org.freedesktop.Application.Open",
                    "[" + ",".join(f"'{u}'" for u in uris) + "]", "{}"],
                   check=True, stdout=subprocess.DEVNULL)


class DeepLinkRoads(unittest.TestCase):
    def start(self, *args, expected=CALLBACK):
        prog = Program("zolan-test-app", args=args, scenario=scenario("watch", CALLBACK_WATCH, EXPECTED=expected))
        self.addCleanup(prog.__exit__)
        return prog

    def drains(self, prog):
        prog.wait_for(r'"drain":"second"')
        return {d["drain"]: d for d in prog.probe_logs() if "drain" in d}

    def assertNoSecret(self, *progs):
        for prog in progs:
            self.assertNotIn(SECRET, "\n".join(prog.out + prog.err))
        self.assertNotIn(SECRET, desktop_log())

    def emitting_lines(self, prog):
        return [l for l in prog.out if l.startswith("[Morvex] Emitting")]

    def test_first_start_with_only_the_callback_queues_it_twice(self):
        prog = self.start(CALLBACK)
        d = self.drains(prog)
        self.assertEqual((d["first"]["count"], d["first"]["match"]), (2, True))
        self.assertEqual(d["second"]["count"], 0)
        self.assertEqual(self.emitting_lines(prog), ["[Morvex] Emitting 1 desktop auth callback(s)"] * 2)
        self.assertEqual(sum(l == "[Morvex] Drained 2 pending auth deep-link URLs" for l in prog.out), 1)
        prog.stop()
        self.assertNoSecret(prog)

    def test_callback_beside_another_argument_is_queued_once(self):
        prog = self.start("--minimized", CALLBACK)
        d = self.drains(prog)
        self.assertEqual((d["first"]["count"], d["first"]["match"]), (1, True))
        self.assertEqual(len(self.emitting_lines(prog)), 1)
        prog.stop()
        self.assertNoSecret(prog)

    def test_capital_scheme(self):
        # Only argument: the deep-link component records it normalised (kept once);
        # the raw argument is not a callback.
        prog = self.start(CAPITALS)
        d = self.drains(prog)
        self.assertEqual((d["first"]["count"], d["first"]["match"]), (1, True))
        prog.stop()
        prog = self.start("--minimized", CAPITALS)
        d = self.drains(prog)
        self.assertEqual(d["first"]["count"], 0)
        self.assertEqual(self.emitting_lines(prog), [])
        prog.stop()
        self.assertNoSecret(prog)

    def test_later_start_forwards_to_the_running_page(self):
        prog = self.start()
        d = self.drains(prog)
        self.assertEqual(d["first"]["count"], 0)
        later = Program("talvoro-zolan", args=["--minimized", CALLBACK])
        self.assertEqual(later.wait_exit(), 0)
        prog.wait_for(r"^\[Morvex\] Single instance callback received 3 argument\(s\)$")
        prog.wait_for(r'"drain":"after-event"')
        events = [l for l in prog.probe_logs() if "event" in l]
        self.assertEqual(events, [{"event": "deep-link-received", "count": 1, "match": True}])
        self.assertEqual([l for l in prog.probe_logs() if l.get("drain") == "after-event"][0]["count"], 0)
        # A later start with the capital scheme hands over a raw argument: dropped.
        later_caps = Program("talvoro-zolan", args=[CAPITALS])
        self.assertEqual(later_caps.wait_exit(), 0)
        prog.wait_for(r"^\[Morvex\] Single instance callback received 2 argument\(s\)$")
        prog.stop()
        self.assertEqual(len(self.emitting_lines(prog)), 1)
        self.assertNoSecret(prog, later, later_caps)

    def test_running_instance_open_normalises_the_scheme(self):
        prog = self.start()
        self.drains(prog)
        # Links that are no URL (or have no text form) are counted in the log;
        # the callback beside them still goes through.
        open_uris("talvoro:/.//x", CAPITALS, "https:/.//example.org")
        prog.wait_for(r'"drain":"after-event"')
        open_uris(CAPITALS, "https://talvoro.example/")
        prog.wait_for(r'"drain":"after-event"', count=2)
        prog.stop()
        events = [l for l in prog.probe_logs() if "event" in l]
        self.assertEqual(events, [{"event": "deep-link-received", "count": 1, "match": True}] * 2)
        self.assertEqual(len(self.emitting_lines(prog)), 2)
        ignored = "[Morvex] Ignored 2 opened link(s) that are not valid URLs"
        self.assertEqual(prog.out.count(ignored), 1)
        self.assertIn(" " + ignored + "\n", desktop_log())
        self.assertNoSecret(prog)

    def test_stray_percent_sign_reaches_the_page_by_every_road(self):
        prog = self.start(PERCENT, expected=PERCENT)
        d = self.drains(prog)
        self.assertEqual((d["first"]["count"], d["first"]["match"]), (2, True))
        later = Program("talvoro-zolan", args=[PERCENT])
        self.assertEqual(later.wait_exit(), 0)
        prog.wait_for(r'"drain":"after-event"')
        open_uris(PERCENT)
        prog.wait_for(r'"drain":"after-event"', count=2)
        prog.stop()
        events = [l for l in prog.probe_logs() if "event" in l]
        self.assertEqual(events, [{"event": "deep-link-received", "count": 1, "match": True}] * 2)
        self.assertFalse([l for l in prog.out if l.startswith("[Morvex] Ignored")])
        self.assertNoSecret(prog, later)

    def test_link_without_a_text_form_does_not_stop_the_program(self):
        # Each parses as a URL whose host is empty and whose path begins with "//".
        for url in ("talvoro:/.//x", "x:/.//y", "https:/.//example.org"):
            with self.subTest(url=url):
                prog = Program("talvoro-zolan", args=[url])
                self.addCleanup(prog.__exit__)
                prog.wait_for(r"^\[Morvex\] Setup complete\.")
                self.assertEqual(self.emitting_lines(prog), [])
                self.assertEqual(prog.stop(), 0, "\n".join(prog.err))
                self.assertFalse([l for l in prog.err if "CRITICAL" in l], "\n".join(prog.err))

    def test_scheme_registered_with_the_desktop_reaches_the_page(self):
        prog = self.start()
        self.drains(prog)
        prog.wait_for(r"^\[Morvex\] Registered Linux desktop deep-link scheme$")
        entry = os.path.join(os.environ["XDG_DATA_HOME"], "applications", "com.talvoro.zolan.desktop")
        with open(entry, encoding="utf-8") as f:
            text = f.read()
        self.assertIn(f'\nExec="{binary("zolan-test-app")}" %u\n', text)
        self.assertIn("\nNoDisplay=true\n", text)
        self.assertIn("\nMimeType=x-scheme-handler/talvoro;\n", text)
        mime = subprocess.run(["gio", "mime", "x-scheme-handler/talvoro"], capture_output=True, text=True).stdout
        self.assertIn("Default application for “x-scheme-handler/talvoro”: com.talvoro.zolan.desktop", mime)
        # The desktop's own road: GIO starts the registered handler, which forwards to us.
        subprocess.run(["gio", "open", CALLBACK], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        prog.wait_for(r'"drain":"after-event"')
        prog.stop()
        self.assertIn({"event": "deep-link-received", "count": 1, "match": True}, prog.probe_logs())
        self.assertNoSecret(prog)


if __name__ == "__main__":
    main()
