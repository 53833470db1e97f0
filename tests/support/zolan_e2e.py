"""Helpers for end-to-end suites of the real binary (run under scripts/session).

    prog = Program("talvoro-zolan")            # or Program("zolan-test-app", scenario="x.js")
    prog.wait_for(r"Setup complete")           # regex over stdout lines, with a time limit
    prog.stop()                                # SIGTERM, then wait; returns the exit code
"""
import json
import os
import re
import signal
import subprocess
import threading
import time
import unittest

BINARY_DIR = os.environ.get("ZOLAN_BINARY_DIR", "")
SOURCE_DIR = os.environ.get("ZOLAN_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(__file__))))


def binary(name):
    for sub in ("src", "tests/support"):
        path = os.path.join(BINARY_DIR, sub, name)
        if os.path.exists(path):
            return path
    raise FileNotFoundError(name)


def build_config():
    """The build's resolved configuration (config/app.json with the build's URL overrides)."""
    with open(os.path.join(BINARY_DIR, "generated", "app.resolved.json"), encoding="utf-8") as f:
        return json.load(f)


def log_path():
    return os.path.join(os.environ["HOME"], "Library", "Logs", "com.talvoro.zolan", "desktop.log")


def desktop_log():
    try:
        with open(log_path(), encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class Program:
    """A child process whose stdout and stderr lines are collected as they come."""

    def __init__(self, name="talvoro-zolan", args=(), scenario=None, env=None, cwd=None):
        full_env = dict(os.environ)
        if scenario:
            full_env["ZOLAN_TEST_SCENARIO"] = scenario
        if env:
            full_env.update(env)
        self.path = binary(name) if "/" not in name else name
        self.proc = subprocess.Popen([self.path, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=full_env, cwd=cwd)
        self.out, self.err = [], []
        self._cond = threading.Condition()
        self._threads = [threading.Thread(target=self._pump, args=(s, l), daemon=True)
                         for s, l in ((self.proc.stdout, self.out), (self.proc.stderr, self.err))]
        for t in self._threads:
            t.start()

    def _pump(self, stream, lines):
        for raw in iter(stream.readline, b""):
            with self._cond:
                lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    def wait_for(self, pattern, timeout=20, stream="out", count=1):
        """Waits until `count` lines match; returns the matches (re.Match)."""
        regex = re.compile(pattern)
        lines = self.out if stream == "out" else self.err
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                found = [m for m in (regex.search(l) for l in lines) if m]
                if len(found) >= count:
                    return found[:count] if count > 1 else found[0]
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and all(not t.is_alive() for t in self._threads)):
                    raise AssertionError(f"no line matching {pattern!r} after {timeout}s; stdout:\n"
                                         + "\n".join(self.out) + "\nstderr:\n" + "\n".join(self.err))
                self._cond.wait(min(left, 0.1))

    def probe_logs(self):
        """Values the scenario logged with probe.log(), in order."""
        return [json.loads(l[len("[TestProbe] "):]) for l in list(self.out) if l.startswith("[TestProbe] ")]

    def probe_entry(self, key, timeout=30):
        """The first object the scenario logged with `key` among its keys, once it has come."""
        self.wait_for(r'^\[TestProbe\] \{"%s":' % re.escape(key), timeout)
        return next(e for e in self.probe_logs() if isinstance(e, dict) and key in e)

    def rss(self):
        """The program's resident memory in bytes."""
        with open(f"/proc/{self.proc.pid}/status", encoding="ascii") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
        raise AssertionError("no VmRSS")

    def wait_exit(self, timeout=15):
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise AssertionError("program did not exit; stdout:\n" + "\n".join(self.out))
        for t in self._threads:
            t.join(2)
        self._close()
        return code

    def _close(self):
        for stream in (self.proc.stdout, self.proc.stderr):
            if stream and not stream.closed:
                stream.close()

    def stop(self, timeout=15):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        return self.wait_exit(timeout)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for t in self._threads:
            t.join(2)
        self._close()


def main():
    unittest.main(verbosity=2)
