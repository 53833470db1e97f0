"""Microphones whose open never returns, in the real program: ALSA's file
plugin opens its infile with a blocking open(), so a FIFO that has no writer
holds whoever opens the device for good, as "default" and as a PCM chosen by
name. Starts fail with a plain text once their bound has passed, listing
leaves such a device out, a stop cuts a pending start short, and the tray,
the keybinding's D-Bus call, SIGTERM and the tray's Quit all answer while an
open is pending. Under GNOME on Wayland so that the ToggleDictation service
exists."""
import os
import signal
import subprocess
import sys

from zolan_e2e import Program, main

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "dictation_e2e"))
import rig  # noqa: E402

SCENARIO = os.environ["ZOLAN_STUCK_SCENARIO"]
GNOME_WAYLAND = {"XDG_CURRENT_DESKTOP": "GNOME", "XDG_SESSION_TYPE": "wayland"}
TOGGLE = ["dbus-send", "--session", "--print-reply", "--type=method_call", "--dest=com.talvoro.zolan",
          "/com/talvoro/Zolan", "com.talvoro.zolan.ToggleDictation"]
STUCK = ("default", "stuckmic", "stuckmic2", "stuckmic3")
INVOKED = r"^\[Morvex\] start_audio_capture command invoked$"


def stuck_pcm(name, fifo):
    key = "pcm.!default" if name == "default" else f"pcm.{name}"
    return (f'{key} {{ type file slave.pcm "null" file "/dev/null" infile "{fifo}" format "raw"'
            f' hint {{ show on description "{name}|IOIDInput" }} }}\n')


def rejected(text):
    return {"ok": False, "error": text}


class StuckDevice(rig.TrayHostSuite):
    @classmethod
    def setUpClass(cls):
        home = os.environ["HOME"]
        config = 'pcm.silence { type null hint { show on description "Silence|IOIDInput" } }\n'
        for name in STUCK:
            fifo = os.path.join(home, f"{name}.fifo")
            os.mkfifo(fifo)  # nobody ever writes to it
            config += stuck_pcm(name, fifo)
        with open(os.path.join(home, ".asoundrc"), "w", encoding="utf-8") as f:
            f.write(config)
        super().setUpClass()

    def start(self):
        self.tray_host.mark()
        prog = Program("zolan-test-app", scenario=SCENARIO, env=GNOME_WAYLAND)
        self.addCleanup(prog.__exit__)
        return prog, self.tray_host.next_item(prog)

    def test_starts_fail_plainly_and_everything_else_answers(self):
        prog, tray = self.start()
        self.assertEqual(prog.probe_entry("register")["register"], {"ok": True, "value": None})
        listed = prog.probe_entry("list")["list"]["value"]
        names = [d["name"] for d in listed]
        # The stuck default is left out; the others have not been opened yet.
        self.assertNotIn("default", names)
        self.assertTrue({"stuckmic", "stuckmic2", "stuckmic3", "silence"} <= set(names), names)
        self.assertEqual([d for d in listed if d["is_default"]], [])

        # While the chosen device's open is pending, the UI thread serves the
        # tray and the keybinding's call reaches the page.
        prog.wait_for(INVOKED)
        tray.click("About Talvoro Zolan")
        prog.wait_for(r"^\[Tray\] About clicked - showing about dialog$")
        toggle = subprocess.run(TOGGLE, capture_output=True, text=True, timeout=30)
        self.assertEqual(toggle.returncode, 0, toggle.stderr)
        prog.wait_for(r'"event":"toggle-dictation"')

        self.assertEqual(prog.probe_entry("named")["named"], rejected("Device 'stuckmic' did not open in 3 s"))
        self.assertEqual(prog.probe_entry("default")["default"], rejected("Device 'default' did not open in 3 s"))
        # Its open still has not returned: the next start says so without waiting for it again.
        self.assertEqual(prog.probe_entry("again")["again"], rejected("Device 'default' did not open in 3 s"))
        # The stuck opens hold nothing else up.
        self.assertEqual(prog.probe_entry("working")["working"], {"ok": True, "value": "silence"})
        self.assertEqual(prog.probe_entry("stopped")["stopped"], {"ok": True, "value": None})
        self.assertEqual(prog.probe_entry("cut")["cut"], {
            "start": rejected("Device 'stuckmic2' was still opening when capture was stopped"),
            "stop": {"ok": True, "value": None}})

        # SIGTERM while the last start waits for its device ends the program.
        prog.wait_for(INVOKED, count=6)
        prog.proc.send_signal(signal.SIGTERM)
        self.assertEqual(prog.wait_exit(15), 0, "\n".join(prog.out + prog.err))
        self.assertIn("[Morvex] start_audio_capture failed: Device 'stuckmic' did not open in 3 s", prog.out)

    def test_the_trays_quit_ends_the_program_while_an_open_is_pending(self):
        prog, tray = self.start()
        prog.probe_entry("select")
        prog.wait_for(INVOKED)
        tray.click("Quit")
        self.assertEqual(prog.wait_exit(15), 0, "\n".join(prog.out + prog.err))


if __name__ == "__main__":
    main()
