"""Without a Secret Service on the bus (ZOLAN_SESSION_KEYRING=0): the exact
failure texts, the delayed "auth:storage-error" as the page sees it, and the
store file still working."""
import json
import os
import unittest

from zolan_e2e import Program, main

HERE = os.path.dirname(os.path.abspath(__file__))
SETUP_FAILURE = ("Could not initialize OS credential store: "
                 "The name org.freedesktop.secrets was not provided by any .service files")


class NoSecretService(unittest.TestCase):
    def test_failures_reach_the_page_unchanged(self):
        with Program("zolan-test-app", scenario=os.path.join(HERE, "scenarios", "storage_error.js"),
                     env={"ZOLAN_TEST_WATCH": "auth:storage-error"}) as prog:
            prog.wait_for(r"^\[Morvex\] Failed to load auth state: " + SETUP_FAILURE.replace(".", r"\.") + "$")
            prog.wait_for(r'^\[TestProbe\] \{"answers"')
            prog.wait_for(r'^\[TestProbe\] \{"watched"')
            self.assertEqual(prog.stop(), 0, "\n".join(prog.out + prog.err))
            logs = prog.probe_logs()

        events = [l for l in logs if "watched" in l]
        self.assertEqual([{k: e[k] for k in ("watched", "payload")} for e in events],
                         [{"watched": "auth:storage-error",
                           "payload": {"message": "Talvoro could not access the OS credential store: " + SETUP_FAILURE}}])
        # Emitted after a delay, not during the setup.
        self.assertGreaterEqual(events[0]["afterStartupMs"], 750)
        answers = [l["answers"] for l in logs if "answers" in l][0]
        # The set-up is not retried: every keyring call answers the same text.
        self.assertEqual(answers["save_tokens"], {"ok": False, "error": SETUP_FAILURE})
        self.assertEqual(answers["save_user"], {"ok": True, "value": None})
        # Logout clears the store file and memory, then reports the keyring.
        self.assertEqual(answers["logout"], {"ok": False, "error": SETUP_FAILURE})
        self.assertIsNone(answers["state"]["value"]["user"])
        self.assertIn("[Auth] Auth data cleared", prog.out)
        store = os.path.join(os.environ["XDG_DATA_HOME"], "com.talvoro.zolan", "auth.json")
        with open(store, encoding="utf-8") as f:
            self.assertEqual(json.load(f), {})


if __name__ == "__main__":
    main()
