"""The page's global shortcut under Xvfb: a real key grab, pressed with xdotool."""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scenarios import scenario  # noqa: E402
from zolan_e2e import BINARY_DIR, Program, main  # noqa: E402

SHORTCUT = """
  const ipc = window.__ZOLAN_IPC__;
  const settle = (cmd, args) => probe.settle('plugin:global-shortcut|' + cmd, args);
  let releases = 0;
  const channel = ipc.register(async (m) => {
    probe.log({ message: m });
    if (m.state !== 'Released' || ++releases !== 2) return;
    // Late repeats would arrive in this pause; then the page lets the shortcut go.
    await new Promise((r) => setTimeout(r, 500));
    probe.log({ step: 'unregister', result: await settle('unregister', { shortcuts: ['ctrl+ALT+space'] }) });
    probe.log({ step: 'after', result: await settle('is_registered', { shortcut: 'Ctrl+Alt+Space' }) });
  });
  probe.log({ step: 'register', result: await settle('register', { shortcuts: ['Ctrl+Alt+Space'], handler: channel }) });
  probe.log({ step: 'again', result: await settle('register', { shortcuts: ['ctrl+alt+space'], handler: channel }) });
  probe.log({ step: 'registered', result: await settle('is_registered', { shortcut: 'Ctrl+Alt+Space' }) });
  probe.log({ step: 'ready' });
"""


def grab_probe():
    return subprocess.run([os.path.join(BINARY_DIR, "tests", "bridge", "x_grab_probe")],
                          capture_output=True, text=True, check=True).stdout.strip()


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


class GlobalShortcut(unittest.TestCase):
    def test_held_key_gives_one_press_and_one_release_and_unregister_frees_it(self):
        prog = Program("zolan-test-app", scenario=scenario("shortcut", SHORTCUT))
        self.addCleanup(prog.__exit__)
        prog.wait_for(r'"step":"ready"')
        steps = {l["step"]: l.get("result") for l in prog.probe_logs() if "step" in l}
        self.assertEqual(steps["register"], {"ok": True, "value": None})
        self.assertEqual(steps["again"], {"ok": False, "error": 'Shortcut "ctrl+alt+space" is already registered'})
        self.assertEqual(steps["registered"], {"ok": True, "value": True})
        self.assertEqual(grab_probe(), "taken")

        # Held long enough for the server's auto-repeat to fire many times; with
        # Num Lock on, the grab of the lock variant must still catch it.
        xdotool("keydown", "ctrl+alt+space")
        time.sleep(1.2)
        xdotool("keyup", "ctrl+alt+space")
        xdotool("key", "Num_Lock")
        xdotool("key", "ctrl+alt+space")
        xdotool("key", "Num_Lock")
        prog.wait_for(r'"step":"after"')
        self.assertEqual(grab_probe(), "free")
        xdotool("key", "ctrl+alt+space")
        time.sleep(0.5)
        prog.stop()

        steps = {l["step"]: l.get("result") for l in prog.probe_logs() if "step" in l}
        self.assertEqual(steps["unregister"], {"ok": True, "value": None})
        self.assertEqual(steps["after"], {"ok": True, "value": False})
        messages = [l["message"] for l in prog.probe_logs() if "message" in l]
        self.assertEqual([m["state"] for m in messages], ["Pressed", "Released", "Pressed", "Released"])
        self.assertTrue(all(m["shortcut"] == "Ctrl+Alt+Space" and m["id"] == messages[0]["id"] for m in messages))


if __name__ == "__main__":
    main()
