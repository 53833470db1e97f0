"""A session ends only the processes it started. One of them that has already
gone may have passed its pid on (the kernel hands pids out again, soon on a
busy machine), and the new holder is left alone. Run in a pid namespace of its
own, where the pid can be handed on on purpose: the session's bus daemon is
stopped and the next process is given its pid."""
import os
import subprocess
import tempfile
import unittest

from zolan_e2e import SOURCE_DIR, main

SESSION = os.path.join(SOURCE_DIR, "scripts", "session")
HAND_ON = r'''
bus=$(cat "$ZOLAN_SESSION_ROOT/bus.pid")
kill "$bus"
while [ -e "/proc/$bus" ]; do sleep 0.01; done
echo $((bus - 1)) > /proc/sys/kernel/ns_last_pid
sh -c 'trap "echo signalled > \"$0.signalled\"; exit" TERM INT HUP; echo $$ > "$0.pid"
       while :; do sleep 0.05; done' "$1/heir" &
while [ ! -s "$1/heir.pid" ]; do sleep 0.01; done
echo "$bus" > "$1/bus"
'''


class SessionEnd(unittest.TestCase):
    def test_a_pid_handed_on_is_not_signalled(self):
        if os.geteuid() != 0 or subprocess.run(["unshare", "-p", "-f", "--mount-proc", "true"]).returncode != 0:
            self.skipTest("a pid namespace of its own needs root")
        env = {k: v for k, v in os.environ.items() if k != "ZOLAN_SESSION_ROOT"}
        env.update(ZOLAN_SESSION_X="0", ZOLAN_SESSION_KEYRING="0")
        with tempfile.TemporaryDirectory() as d:
            done = subprocess.run(["unshare", "-p", "-f", "--mount-proc", SESSION, "/bin/sh", "-c", HAND_ON, "sh", d],
                                  env=env, capture_output=True, text=True, timeout=120)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(os.path.join(d, "bus")) as bus, open(os.path.join(d, "heir.pid")) as heir:
                self.assertEqual(heir.read(), bus.read(), "the pid was not handed on")
            # The session's end left it alone; the namespace's end killed it without a word.
            self.assertFalse(os.path.exists(os.path.join(d, "heir.signalled")))


if __name__ == "__main__":
    main()
