"""A sign-in survives a restart of the program: tokens in the session's
gnome-keyring, the user in the store file, and neither token in any output."""
import os
import subprocess
import unittest

from zolan_e2e import Program, desktop_log, main

HERE = os.path.dirname(os.path.abspath(__file__))
SCENARIO = os.path.join(HERE, "scenarios", "sign_in.js")
TOKEN_PARTS = ("tok-A", "0f3c", "tok-R", "9b1d")


class Restart(unittest.TestCase):
    def run_once(self):
        with Program("zolan-test-app", scenario=SCENARIO) as prog:
            self.assertEqual(prog.wait_exit(30), 0, "\n".join(prog.out + prog.err))
            return prog

    def test_restart_keeps_the_sign_in(self):
        first = self.run_once()
        self.assertIn("[Morvex] No user logged in", first.out)
        self.assertIn({"saved": [True, True]}, first.probe_logs())

        second = self.run_once()
        self.assertIn("[Auth] Loaded auth state, logged in: true", second.out)
        self.assertIn('[Morvex] User logged in: Some("restart@example.com")', second.out)
        self.assertEqual(second.probe_logs()[-1], {
            "logged_in": True, "tokens_match": True,
            "user": {"id": "u-1", "email": "restart@example.com", "name": "Rea", "profileImage": None}})

        secret = subprocess.run(["secret-tool", "lookup", "service", "com.talvoro.desktop.auth",
                                 "account", "access-token"], capture_output=True, text=True, check=True).stdout
        self.assertEqual(secret, " tok-A 0f3c ")
        store = os.path.join(os.environ["XDG_DATA_HOME"], "com.talvoro.zolan", "auth.json")
        with open(store, encoding="utf-8") as f:
            written = f.read()
        everything = "\n".join(first.out + first.err + second.out + second.err) + desktop_log() + written
        for part in TOKEN_PARTS:
            self.assertNotIn(part, everything)


if __name__ == "__main__":
    main()
