"""Capture from ALSA's "null" device in the real program, through the real
event hand-off to the page: the device delivers audio as fast as it is read,
and the program must stay answerable and small. Under GNOME on Wayland so
that the ToggleDictation service exists."""
import os
import signal
import subprocess
import sys
import time

from zolan_e2e import Program, main

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "dictation_e2e"))
import rig  # noqa: E402

SCENARIO = os.environ["ZOLAN_UNPACED_SCENARIO"]
GNOME_WAYLAND = {"XDG_CURRENT_DESKTOP": "GNOME", "XDG_SESSION_TYPE": "wayland"}
TOGGLE = ["dbus-send", "--session", "--print-reply", "--type=method_call", "--dest=com.talvoro.zolan",
          "/com/talvoro/Zolan", "com.talvoro.zolan.ToggleDictation"]
MIB = 1024 * 1024
# The program idles at a few hundred MiB (WebKit, Mesa's software GL); the
# fault this guards against grew by about 100 MiB a second.
RSS_BOUND = 600 * MIB
# Bounds on what takes milliseconds when things work and for ever when they
# do not, generous for a loaded machine.
STOP_BOUND_MS = 1000
EXIT_BOUND_S = 3



class NullDevice(rig.TrayHostSuite):
    def test_capture_stays_paced_answerable_and_small(self):
        self.tray_host.mark()
        with Program("zolan-test-app", scenario=SCENARIO, env=GNOME_WAYLAND) as prog:
            tray = self.tray_host.next_item(prog)
            self.assertEqual(prog.probe_entry("register")["register"], {"ok": True, "value": None})
            self.assertEqual(prog.probe_entry("device")["device"], {"ok": True, "value": None})
            self.assertEqual(prog.probe_entry("start")["start"], {"ok": True, "value": "null"})
            started = time.monotonic()
            prog.wait_for(r"^\[Audio\] Stream started$")

            time.sleep(max(0.0, started + 10 - time.monotonic()))
            after_10s = prog.rss()
            print(f"\nresident memory 10 s into capture: {after_10s / MIB:.0f} MiB", flush=True)
            self.assertLess(after_10s, RSS_BOUND)

            # The tray's menu is served and its clicks handled on the UI thread:
            # both answer during capture.
            tray.click("About Talvoro Zolan")
            prog.wait_for(r"^\[Tray\] About clicked - showing about dialog$")

            # The keybinding's call during capture is answered and reaches the page.
            toggle = subprocess.run(TOGGLE, capture_output=True, text=True, timeout=30)
            self.assertEqual(toggle.returncode, 0, toggle.stderr)
            prog.wait_for(r"^\[GnomeDbus\] ToggleDictation called via D-Bus$")
            prog.wait_for(r'"event":"toggle-dictation"')

            stop = prog.probe_entry("stop")
            print(f"stop answered in {stop['answeredMs']:.1f} ms; {stop['captured']}", flush=True)
            self.assertEqual(stop["stop"], {"ok": True, "value": None})
            self.assertLess(stop["answeredMs"], STOP_BOUND_MS)
            # Paced: no more audio than real time allows (a hundredth over, and
            # the two device buffers read at once at the start).
            captured = stop["captured"]
            self.assertGreater(captured["packets"], 0)
            self.assertLessEqual(captured["samples"] / 16000, captured["ms"] / 1000 * 1.01 + 0.25)

            # Capturing again, SIGTERM ends the program through its normal exit.
            self.assertEqual(prog.probe_entry("restart")["restart"], {"ok": True, "value": "null"})
            prog.wait_for(r'^\[TestProbe\] "flowing again"$')
            asked = time.monotonic()
            prog.proc.send_signal(signal.SIGTERM)
            code = prog.wait_exit(30)
            took = time.monotonic() - asked
            print(f"exit {code} {took * 1000:.0f} ms after SIGTERM", flush=True)
            self.assertEqual(code, 0)
            self.assertLess(took, EXIT_BOUND_S)


if __name__ == "__main__":
    main()
