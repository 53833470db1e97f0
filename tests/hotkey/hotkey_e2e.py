"""The GNOME Wayland hotkey end to end: the real program, its page, real
gsettings (keyfile backend) and the session bus, with dbus-send running the
command the keybinding stores."""
import json
import os
import shlex
import shutil
import subprocess
import tempfile
import time
import unittest
from xml.etree import ElementTree

from gi.repository import GLib

from zolan_e2e import Program, main

SCENARIO = os.environ["ZOLAN_HOTKEY_SCENARIO"]
GNOME_WAYLAND = {"XDG_CURRENT_DESKTOP": "GNOME", "XDG_SESSION_TYPE": "wayland"}
OURS = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/talvoro/"
ENTRY = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:" + OURS
MEDIA_KEYS = "org.gnome.settings-daemon.plugins.media-keys"
COMMAND = ("dbus-send --session --type=method_call --dest=com.talvoro.zolan /com/talvoro/Zolan "
           "com.talvoro.zolan.ToggleDictation")
WARNING = ("Talvoro could not safely reset its GNOME shortcut. Remove the old custom shortcut in GNOME Settings "
           "before continuing.")


def gsettings(*args):
    return subprocess.run(["gsettings", *args], check=True, capture_output=True, text=True).stdout.strip()


def read(schema, key, type_="s"):
    return GLib.Variant.parse(GLib.VariantType(type_), gsettings("get", schema, key)).unpack()


def paths():
    return read(MEDIA_KEYS, "custom-keybindings", "as")


def reset_settings():
    gsettings("reset", MEDIA_KEYS, "custom-keybindings")
    for key in ("name", "command", "binding"):
        gsettings("reset", ENTRY, key)


def call(method="ToggleDictation"):
    return subprocess.run(["dbus-send", "--session", "--print-reply", "--type=method_call", "--dest=com.talvoro.zolan",
                           "/com/talvoro/Zolan", "com.talvoro.zolan." + method], capture_output=True, text=True)


def events(prog, name):
    return [e for e in prog.probe_logs() if isinstance(e, dict) and e.get("event") == name]


def logged(prog, key, timeout=20):
    return prog.probe_entry(key, timeout)[key]


class GnomeWayland(unittest.TestCase):
    def setUp(self):
        reset_settings()

    def test_stored_command_toggles_dictation_through_the_page(self):
        # A keybinding left over from an earlier run, after someone else's.
        gsettings("set", MEDIA_KEYS, "custom-keybindings", str(["/foreign/", OURS]))
        gsettings("set", ENTRY, "binding", "<Super>x")
        with Program("zolan-test-app", scenario=SCENARIO, env=GNOME_WAYLAND) as prog:
            self.assertEqual(logged(prog, "backend"), {"ok": True, "value": "gnome-wayland"})
            self.assertEqual(logged(prog, "register"), {"ok": True, "value": None})
            self.assertEqual(logged(prog, "registered"), {"ok": True, "value": True})
            self.assertEqual(read(ENTRY, "binding"), "<Control><Alt>space")
            self.assertEqual(read(ENTRY, "command"), COMMAND)
            self.assertEqual(read(ENTRY, "name"), "Talvoro Dictation")
            # The stale entry went at start-up; ours is back once, after the foreign one.
            self.assertEqual(paths(), ["/foreign/", OURS])

            xml = subprocess.run(["gdbus", "introspect", "--session", "--xml", "-d", "com.talvoro.zolan",
                                  "-o", "/com/talvoro/Zolan"], check=True, capture_output=True, text=True).stdout
            iface = ElementTree.fromstring(xml).find("interface[@name='com.talvoro.zolan']")
            self.assertEqual([(c.tag, c.get("name")) for c in iface], [("method", "ToggleDictation")])

            # The keybinding's own command, run as GNOME runs it.
            subprocess.run(shlex.split(read(ENTRY, "command")), check=True)
            prog.wait_for(r'"event":"toggle-dictation"')
            prog.wait_for(r"^\[GnomeDbus\] ToggleDictation called via D-Bus$")
            # The first event made the page register again: same service, no second one.
            self.assertEqual(logged(prog, "second"), {"ok": True, "value": None})

            other = call("Other")
            self.assertNotEqual(other.returncode, 0)
            self.assertIn("org.freedesktop.DBus.Error.UnknownMethod", other.stderr)

            subprocess.run(shlex.split(COMMAND), check=True)
            self.assertEqual(logged(prog, "unregister"), {"ok": True, "value": None})
            self.assertEqual(paths(), ["/foreign/"])
            self.assertEqual(read(ENTRY, "binding"), "")

            # Unregistering leaves the service serving.
            self.assertEqual(call().returncode, 0)
            prog.wait_for(r'"event":"toggle-dictation"', count=3)
            time.sleep(0.5)
            self.assertEqual(len(events(prog, "toggle-dictation")), 3)
            self.assertEqual(sum(l == "[GnomeDbus] ToggleDictation called via D-Bus" for l in prog.out), 3)
            self.assertEqual(events(prog, "platform-warning"), [])
            self.assertNotIn("[Hotkey]", "\n".join(prog.out + prog.err))

    def test_the_saved_shortcut_is_the_binding_written_at_start(self):
        # Every gsettings run of the program goes through a wrapper that notes its arguments.
        work = tempfile.mkdtemp(prefix="zolan-gsettings-")
        runs = os.path.join(work, "runs")
        wrapper = os.path.join(work, "gsettings")
        with open(wrapper, "w", encoding="utf-8") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{runs}"\nexec {shutil.which("gsettings")} "$@"\n')
        os.chmod(wrapper, 0o755)
        env = dict(GNOME_WAYLAND, PATH=work + os.pathsep + os.environ["PATH"])
        for version in (1, 3):
            with self.subTest(audioDevicePreferenceVersion=version):
                reset_settings()
                open(runs, "w").close()
                # The page's stored settings, in place before the page's own script runs.
                record = {"hotkey": "ctrl_shift_v", "audioDevicePreferenceVersion": version, "hotkeyPreferenceVersion": 1}
                scenario = os.path.join(work, f"stored-{version}.js")
                with open(scenario, "w", encoding="utf-8") as f:
                    f.write(f"localStorage.setItem('talvoro-settings-v2', {json.dumps(json.dumps(record))});\n")
                with Program("zolan-test-app", scenario=scenario, env=env):
                    deadline = time.monotonic() + 20
                    while read(ENTRY, "binding") != "<Control><Shift>v":
                        self.assertLess(time.monotonic(), deadline, f"the keybinding stayed {read(ENTRY, 'binding')!r}")
                        time.sleep(0.1)
                    with open(runs, encoding="utf-8") as f:
                        written = [line.split()[-1] for line in f if line.startswith("set ") and " binding " in line]
                    self.assertEqual(written, ["<Control><Shift>v"])

    def test_failed_start_up_removal_warns_the_page_later(self):
        with tempfile.TemporaryDirectory() as empty:
            # The warning comes 750 ms after the setup whether or not the page
            # listens by then: it is watched on the native side.
            env = dict(GNOME_WAYLAND, PATH=empty, ZOLAN_TEST_WATCH="platform-warning")
            with Program("zolan-test-app", scenario=SCENARIO, env=env) as prog:
                line = prog.wait_for(r"^\[Hotkey\] Failed to remove stale GNOME shortcut: (.*)$", stream="err")
                self.assertTrue(line.group(1).startswith("gsettings custom-keybinding list read failed to start: "),
                                line.group(1))
                prog.wait_for(r'^\[TestProbe\] \{"watched"')
                watched = [e for e in prog.probe_logs() if isinstance(e, dict) and "watched" in e]
                self.assertEqual([(e["watched"], e["payload"]) for e in watched],
                                 [("platform-warning", {"message": WARNING, "type": "wayland"})])
                self.assertGreaterEqual(watched[0]["afterStartupMs"], 750)
                # The failure reaches the page as the command's error, before GNOME's settings are written.
                # The page's own registration runs beside this one: of the two, the one that starts the
                # service second may get the race error instead.
                register = logged(prog, "register")
                self.assertFalse(register["ok"])
                failure = "gsettings custom-keybinding list read failed to start: "
                if not register["error"].startswith(failure):
                    self.assertEqual(register["error"], "D-Bus service initialization raced with another request")
                    prog.wait_for(r"^\[FrontendDiag\] Global hotkey registration failed message=.*: " + failure)


class ElsewhereTest(unittest.TestCase):
    def test_nothing_is_served_or_written(self):
        reset_settings()
        before = (paths(), read(ENTRY, "binding"))
        with Program("zolan-test-app", scenario=SCENARIO, env={"XDG_CURRENT_DESKTOP": "GNOME",
                                                               "XDG_SESSION_TYPE": "x11"}) as prog:
            prog.wait_for(r"^\[Hotkey\] Using Morvex global-shortcut backend$")
            self.assertEqual(logged(prog, "backend"), {"ok": True, "value": "plugin"})
            self.assertEqual(logged(prog, "register"),
                             {"ok": False, "error": "GNOME Wayland shortcut backend is not active"})
            self.assertEqual(logged(prog, "registered"), {"ok": True, "value": False})
            answer = call()
            self.assertNotEqual(answer.returncode, 0)
            time.sleep(0.3)
            self.assertEqual(events(prog, "toggle-dictation"), [])
        self.assertEqual((paths(), read(ENTRY, "binding")), before)


if __name__ == "__main__":
    main()
