"""Two headless sessions started at once, each in a network namespace of its
own (as the suites with a private loopback run): each one's X clients reach
their own session's X server, also from a further network namespace, where
only the socket file in /tmp/.X11-unix leads to a server. Run by root and by
an unprivileged user (who can have no mount namespace of their own)."""
import json
import os
import subprocess
import tempfile
import unittest

from zolan_e2e import SOURCE_DIR, main

SESSION = os.path.join(SOURCE_DIR, "scripts", "session")
MIC = os.path.join(SOURCE_DIR, "scripts", "session-mic.py")
PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "root_window_probe.py")
PYTHON = "/usr/bin/python3"
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]


def can(command):
    return subprocess.run(command, capture_output=True).returncode == 0


class SessionsInTheirOwnNetworks(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0 or not can(["unshare", "-n", "true"]):
            self.skipTest("starting sessions in network namespaces of their own needs root")

    def sessions(self, user):
        """Runs the probe in two sessions at once; returns what each saw, by name."""
        meeting = tempfile.mkdtemp(prefix="zolan-sessions-")
        os.chmod(meeting, 0o777)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "ZOLAN_SESSION_ROOT")}
        env.update(ZOLAN_SESSION_X="1", ZOLAN_SESSION_KEYRING="0")
        names = ("first", "second")
        procs = {name: subprocess.Popen(["unshare", "-n", *user, SESSION, PYTHON, PROBE, meeting, name, peer],
                                        env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                 for name, peer in zip(names, reversed(names))}
        seen = {}
        for name, proc in procs.items():
            out, err = proc.communicate(timeout=240)
            self.assertEqual(proc.returncode, 0, f"{name}: {err}")
            seen[name] = json.loads(out.strip().splitlines()[-1])
        for entry in os.listdir(meeting):
            os.unlink(os.path.join(meeting, entry))
        os.rmdir(meeting)
        return seen

    def test_each_session_reaches_only_its_own_x_server(self):
        for who, user in (("root", []), ("unprivileged", NOBODY)):
            with self.subTest(who):
                if user and not can([*user, "unshare", "-r", "-n", "true"]):
                    self.skipTest("this machine gives an unprivileged user no namespaces of their own")
                seen = self.sessions(user)
                for name, saw in seen.items():
                    self.assertEqual((saw["here"], saw["other_network"], saw["socket_file_is_own_server"]),
                                     (name, name, True), f"{name} session: {saw}")

    def test_a_lock_file_left_by_a_server_that_is_gone(self):
        """Root reclaims such a display; a user who may not remove the lock (it is root's, in sticky
        /tmp) passes over it, as over a lock file of another form. Each run has a /tmp of its own, so no
        other suite's display is touched; the session's scripts are copied into it, as the tree itself
        may be under /tmp."""
        plant = ('set -e; exec 3<"$0" 4<"$1"; shift; mount -t tmpfs -o mode=1777 zolan-tmp /tmp; '
                 'mkdir /tmp/scripts; cat <&3 >/tmp/scripts/session; cat <&4 >/tmp/scripts/session-mic.py; '
                 'chmod 755 /tmp/scripts /tmp/scripts/session; '
                 'true & dead=$!; wait $dead; printf "%10d\\n" $dead >/tmp/.X0-lock; : >/tmp/.X1-lock; '
                 'exec "$@"')
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "ZOLAN_SESSION_ROOT")}
        env.update(ZOLAN_SESSION_X="1", ZOLAN_SESSION_KEYRING="0")
        for who, user, display in (("root", [], ":0"), ("unprivileged", NOBODY, ":2")):
            with self.subTest(who):
                proc = subprocess.run(["unshare", "-m", "-n", "/bin/sh", "-c", plant, SESSION, MIC, *user,
                                       "/tmp/scripts/session", "/bin/sh", "-c", 'echo "$DISPLAY"'],
                                      env=env, capture_output=True, text=True, timeout=240)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(proc.stdout.strip().splitlines()[-1], display)

    def test_a_mark_outlives_every_client_of_the_server(self):
        """The server never starts afresh when its last client leaves: with the window manager's
        connection closed too (as before it connects, on a loaded machine), a mark that a client set
        before leaving is still there."""
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "ZOLAN_SESSION_ROOT")}
        env.update(ZOLAN_SESSION_X="1", ZOLAN_SESSION_KEYRING="0")
        command = ('wm=$(xprop -root _NET_SUPPORTING_WM_CHECK | sed -n "s/.*window id # //p"); xkill -id "$wm"; '
                   'xprop -root -f ZOLAN_SESSION_MARK 8s -set ZOLAN_SESSION_MARK kept; xprop -root ZOLAN_SESSION_MARK')
        done = subprocess.run(["unshare", "-n", SESSION, "/bin/sh", "-c", command], env=env, capture_output=True,
                              text=True, timeout=240)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.strip().splitlines()[-1], 'ZOLAN_SESSION_MARK(STRING) = "kept"')


if __name__ == "__main__":
    main()
