"""A keyring whose login collection is locked (Secret Service Lock over
D-Bus) in front of the real program and the real gnome-keyring: a locked
entry is not a missing one. Headless nobody can answer the unlock prompt
(gnome-keyring dismisses it at once), so loading, saving and signing out
fail with the credential-store error, the tokens stay where they were, and a
sign-out from the tray tells the user it did not complete. With the real
gcr prompter on the session's display, a typed password lets the sign-out
complete, and a prompt nobody answers fails it once its bound has passed."""
import os
import subprocess
import sys
import threading
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from zolan_e2e import Program, main  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "dictation_e2e"))
import rig  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SIGN_IN = os.path.join(HERE, "scenarios", "sign_in.js")
LOCKED = os.path.join(HERE, "scenarios", "locked_keyring.js")
SECRETS = "org.freedesktop.secrets"
LOGIN = "/org/freedesktop/secrets/collection/login"
ACCOUNTS = ("access-token", "refresh-token")
STILL_LOCKED = "Could not access OS credential store: The keyring is locked and was not unlocked"
UNANSWERED = ("Could not access OS credential store: The keyring is locked and its unlock prompt was not answered"
              " in 30 s")


def bus():
    """One connection for the whole suite: a Secret Service session belongs to the connection that opened it."""
    if not hasattr(bus, "connection"):
        bus.connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    return bus.connection


def secret_service(method, args):
    return bus().call_sync(SECRETS, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", method, args, None,
                           Gio.DBusCallFlags.NONE, 10000, None).unpack()


def lock():
    secret_service("Lock", GLib.Variant("(ao)", ([LOGIN],)))


def unlock():
    """With the session's password, through gnome-keyring's own interface, so no prompt is needed."""
    _, session = secret_service("OpenSession", GLib.Variant("(sv)", ("plain", GLib.Variant("s", ""))))
    bus().call_sync(SECRETS, "/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                  "UnlockWithMasterPassword",
                  GLib.Variant("(o(oayays))", (LOGIN, (session, b"", b"pw", "text/plain"))), None,
                  Gio.DBusCallFlags.NONE, 10000, None)


def bus_owner():
    return bus().call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                           GLib.Variant("(s)", (SECRETS,)), None, Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]


def stored():
    """Which tokens the (unlocked) keyring holds."""
    found = []
    for account in ACCOUNTS:
        r = subprocess.run(["secret-tool", "lookup", "service", "com.talvoro.desktop.auth", "account", account],
                           capture_output=True, text=True, timeout=30)
        if r.stdout:
            found.append(account)
    return found


def wait_unlocked():
    deadline = time.monotonic() + 30
    while True:
        locked = bus().call_sync(SECRETS, LOGIN, "org.freedesktop.DBus.Properties", "Get",
                                 GLib.Variant("(ss)", ("org.freedesktop.Secret.Collection", "Locked")), None,
                                 Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]
        if not locked:
            return
        if time.monotonic() > deadline:
            raise AssertionError("the login collection stayed locked")
        time.sleep(0.05)


def prompts():
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "gcr-prompter"], capture_output=True,
                       text=True)
    return r.stdout.split()


class LockedKeyring(rig.TrayHostSuite):
    def sign_in(self):
        unlock()
        with Program("zolan-test-app", scenario=SIGN_IN) as prog:
            self.assertEqual(prog.wait_exit(30), 0, "\n".join(prog.out + prog.err))
        self.assertEqual(stored(), list(ACCOUNTS))

    def signed_in_program(self):
        """The program started while the keyring is open, with the collection locked once it is up."""
        self.tray_host.mark()
        prog = Program("zolan-test-app", scenario=LOCKED, env={"ZOLAN_TEST_WATCH": "auth:storage-error"})
        self.addCleanup(prog.__exit__)
        tray = self.tray_host.next_item(prog)
        prog.wait_for(r"^\[Auth\] Loaded auth state, logged in: true$")
        prog.wait_for(r'^\[TestProbe\] "listening"$')
        lock()
        return prog, tray

    def test_1_headless_every_keyring_call_fails_and_the_tokens_stay(self):
        self.sign_in()
        prog, tray = self.signed_in_program()
        tray.click("Logout")
        prog.wait_for(r'^\[TestProbe\] \{"event":"auth:logged-out"')
        self.assertEqual(prog.probe_entry("shown")["shown"], "Sign-out did not complete: " + STILL_LOCKED)
        prog.wait_for(r"^\[Tray\] Failed to clear auth: " + STILL_LOCKED + "$", stream="err")
        # The account is gone from this run, as a sign-out leaves it, but the keyring has said so.
        prog.wait_for(r"^\[Auth\] Auth data cleared$")

        tray.click("About Talvoro Zolan")
        self.assertEqual(prog.probe_entry("answers")["answers"], {
            "logout": {"ok": False, "error": STILL_LOCKED},
            "saveTokens": {"ok": False, "error": STILL_LOCKED},
            "loggedIn": {"ok": True, "value": False}})
        self.assertEqual(prog.stop(), 0)

        # A start with the keyring locked says why it is signed out.
        with Program("zolan-test-app", env={"ZOLAN_TEST_WATCH": "auth:storage-error"}) as start:
            start.wait_for(r"^\[Morvex\] Failed to load auth state: " + STILL_LOCKED + "$")
            self.assertEqual(start.probe_entry("watched")["payload"],
                             {"message": "Talvoro could not access the OS credential store: " + STILL_LOCKED})
            self.assertEqual(start.stop(), 0)

        unlock()
        self.assertEqual(stored(), list(ACCOUNTS))

    def test_2_desktop_prompt_answered_or_left_alone(self):
        # From here on the keyring's prompter can show its dialog on the session's display.
        subprocess.run(["dbus-update-activation-environment", "DISPLAY=" + os.environ["DISPLAY"]], check=True)

        self.sign_in()
        prog, tray = self.signed_in_program()
        typist = threading.Thread(target=self.answer_prompt, daemon=True)
        typist.start()
        tray.click("Logout")
        prog.wait_for(r'^\[TestProbe\] \{"event":"auth:logged-out"')
        typist.join(30)
        self.assertEqual(stored(), [])  # the typed password left the keyring open
        # The sign-out completed: nothing said otherwise before the next menu choice.
        tray.click("About Talvoro Zolan")
        self.assertEqual(prog.probe_entry("answers")["answers"]["logout"], {"ok": True, "value": None})
        self.assertEqual([e for e in prog.probe_logs() if isinstance(e, dict) and "watched" in e], [])
        self.assertEqual(prog.stop(), 0)

        # A prompt nobody answers: the sign-out fails once the bound has
        # passed, and the dialog stays for its user (dismissing it would end
        # gnome-keyring 42).
        self.sign_in()
        prog, tray = self.signed_in_program()
        owner = bus_owner()
        tray.click("Settings")
        self.wait_for_prompt()
        answers = prog.probe_entry("answers", timeout=90)["answers"]
        self.assertEqual(answers, {"logout": {"ok": False, "error": UNANSWERED},
                                   "loggedIn": {"ok": True, "value": False}})
        self.assertEqual(bus_owner(), owner)
        # Answered late, the dialog only unlocks the keyring: the sign-out was reported as failed and did not happen.
        self.answer_prompt()
        wait_unlocked()
        self.assertEqual(stored(), list(ACCOUNTS))
        self.assertEqual(prog.stop(), 0)

    def wait_for_prompt(self):
        subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--class", "gcr-prompter"], check=True,
                       capture_output=True, timeout=30)

    def answer_prompt(self):
        self.wait_for_prompt()
        window = prompts()[0]
        # Typed into the focused dialog: GTK ignores keys sent to a window directly.
        subprocess.run(["xdotool", "windowactivate", "--sync", window], check=True, timeout=30)
        subprocess.run(["xdotool", "type", "--delay", "20", "pw"], check=True, timeout=30)
        subprocess.run(["xdotool", "key", "Return"], check=True, timeout=30)


if __name__ == "__main__":
    main()
