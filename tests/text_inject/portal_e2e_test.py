"""The Wayland paste through the real program: the page's commands reach the
portal client, the session is reused, and the exit closes it."""
import json
import os
import subprocess
import tempfile
import unittest

from zolan_e2e import Program, SOURCE_DIR, desktop_log, main

FAKE = os.path.join(SOURCE_DIR, "tests", "fixtures", "portal", "fake_portal.py")
SCENARIO = os.path.join(SOURCE_DIR, "tests", "text_inject", "portal_scenario.js")


class WaylandPaste(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.calls = os.path.join(self.dir.name, "calls.jsonl")
        self.fake = subprocess.Popen(["/usr/bin/python3", FAKE, "{}", self.calls], stdout=subprocess.PIPE)
        self.assertEqual(self.fake.stdout.readline().strip(), b"ready")

    def tearDown(self):
        self.fake.terminate()
        self.fake.wait()
        self.dir.cleanup()

    def log(self):
        with open(self.calls, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def test_prepare_paste_and_exit(self):
        with Program("zolan-test-app", scenario=SCENARIO, env={"XDG_SESSION_TYPE": "wayland"}) as prog:
            self.assertEqual(prog.wait_exit(30), 0)
        logs = prog.probe_logs()
        ready = {"ok": True, "value": {"available": True, "backend": "xdg-remote-desktop", "reason": None}}
        self.assertEqual(logs[0], ready)
        self.assertEqual(logs[1], ready)
        self.assertEqual(logs[2]["value"]["savedTargetPaste"], False)
        self.assertEqual(logs[3], {"ok": True, "value": None})
        restore = "Wayland cannot restore an arbitrary saved target; keep the destination field focused."
        self.assertEqual(logs[4], {"ok": False, "error": restore})

        calls = self.log()
        names = [c["call"] for c in calls if "call" in c]
        self.assertEqual(names.count("CreateSession"), 1)
        self.assertEqual([c["data"] for c in calls if c.get("event") == "received"], ["h\u00e9llo"])
        # The exit closed the session.
        self.assertEqual(names[-1], "Close")

        # Bytes on standard output, characters in the log; never the text itself.
        out = "\n".join(prog.out)
        self.assertIn("[Morvex] inject_text_cmd called with text length: 8, method: clipboard, "
                      "restore_focus: Some(false)", out)
        self.assertIn("[Morvex] inject_text_cmd failed: " + restore, out)
        log = desktop_log()
        self.assertIn("[Morvex] inject_text_cmd invoked length=7 method=clipboard restore_focus=Some(false)", log)
        self.assertIn("[Morvex] inject_text_cmd invoked length=1 method=clipboard restore_focus=None", log)
        self.assertIn("[Morvex] inject_text_cmd paste event completed; external insertion unverified", log)
        self.assertIn("[Morvex] inject_text_cmd failed=" + restore, log)
        self.assertNotIn("h\u00e9llo", out + log)


if __name__ == "__main__":
    main()
