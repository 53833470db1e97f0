"""Whole dictations of the real program against the local service.

On X11 (Xvfb with openbox) the triggers are those an X11 user has: the page's
global shortcut, pressed with xdotool, and the tray's "Start Dictation"; the
text is pasted with xdotool into a GTK text field that had the focus. The
"ToggleDictation" call over D-Bus exists only under GNOME Wayland, so it runs
in a GNOME-Wayland environment whose paste goes through the fake desktop
portal. The microphone is the session's ALSA default device reading speech
from a FIFO fed in real time.

Screenshots of the overlay and the dialogs go to a temporary directory that
the suite prints at the end.
"""
import json
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rig  # noqa: E402
from zolan_e2e import Program, desktop_log, main  # noqa: E402

TEXT = " ".join(rig.WORDS)
STYLED = f"[Formal Email] {TEXT}"
PREFIXES = [" ".join(rig.WORDS[:n]) for n in range(1, len(rig.WORDS) + 1)]
# Rescued words carried ahead of a new dictation's words.
CARRIED = [f"{a} {b}" for a in PREFIXES for b in PREFIXES]
PORTAL_CANNOT_PASTE = ("This desktop's portal service cannot paste automatically: that needs xdg-desktop-portal 1.18 "
                       "or newer with a backend offering RemoteDesktop version 2 and Clipboard.")
OVERLAY_SIZE = (420, 176)
RECOVERY_SIZE = (500, 280)  # 540 x 280 asked, held to the window's 500 px maximum
MANUAL = ("Linux manual output protects your existing clipboard. Copy the transcript, switch to the target, "
          "and paste it manually.")
GNOME_WAYLAND = {"XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "GNOME"}


class Dictation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.private = rig.private_network()
        cls.desktop = rig.Desktop()
        cls.service, cls.mic, cls.target = cls.desktop.service, cls.desktop.mic, cls.desktop.target
        cls.tray_host, cls.screens = cls.desktop.tray_host, cls.desktop.screens
        cls.tokens = rig.sign_in(cls.service)

    @classmethod
    def tearDownClass(cls):
        cls.desktop.stop()

    def setUp(self):
        self.service.reset()
        self.target.focus()

    # ---- helpers -----------------------------------------------------------------

    def start(self, name="talvoro-zolan", scenario=None, env=None, tray=True, shortcut=True):
        rig.wait_shortcut_released()
        self.tray_host.mark()
        prog = Program(name, scenario=scenario, env=env)
        self.addCleanup(prog.__exit__)
        self.addCleanup(self.check_no_leaks, prog)
        tray_item = self.tray_host.next_item(prog) if tray else None
        prog.wait_for(r"^\[Morvex\] Window hidden on startup$")
        self.service.wait(lambda r: any(h["accepted"] for h in r["handshakes"]), "the page's speech connection",
                          program=prog)
        if shortcut:
            rig.wait_shortcut(prog)
        return prog, tray_item

    def assert_laid_out(self, prog, check, what, size, screenshot):
        """Once the view is laid out at `size` and its chip has slid in, nothing covers anything else or
        reaches past the card; a screenshot shows it."""
        rig.wait_settled_view(prog, check, what, size)
        self.screens.take(screenshot)
        clean = lambda v: check(v) and v["layout"]["overlaps"] == [] and v["layout"]["outside"] == []  # noqa: E731
        rig.wait_settled_view(prog, clean, f"{what} with nothing covered", size, timeout=5)

    def check_no_leaks(self, prog):
        if prog.proc.poll() is None:
            prog.stop()
        self.assertEqual(rig.leaks(prog.out + prog.err, rig.secrets_of(self.tokens)), [],
                         "a token or transcript word reached standard output, standard error or desktop.log")

    def listen_for(self, seconds):
        """Waits for audio to flow, then samples it; returns the bytes-per-second rate."""
        self.service.wait(lambda r: r["audioBytes"] > 0, "audio")
        return rig.audio_rate(rig.watch_audio(self.service, seconds))

    def assert_speech_session(self, rate):
        rec = self.service.record()
        self.assertEqual(rec["starts"], [{"sampleRate": 16000, "model": "nova-3", "language": "en", "persist": True,
                                          "source": "desktop"}])
        self.assertEqual(rec["nonBinaryAudio"], 0)
        self.assertGreater(rec["audioPackets"], 10)
        accepted = [h for h in rec["handshakes"] if h["accepted"]]
        self.assertTrue(accepted and all(h["auth"]["token"] == self.tokens["accessToken"] for h in accepted))
        # 16 kHz, 16-bit mono arrives as fast as it is spoken, not faster.
        self.assertAlmostEqual(rate / rig.PCM_BYTES_PER_SECOND, 1.0, delta=0.15)

    def fail_then_dictate_again(self, prog, trigger, screenshot):
        """A dictation the service drops, its words in the focused recovery view; then the next
        trigger from there, a whole new dictation and the trigger that ends it. Returns the rescued words."""
        self.service.script(failAfterBytes={"afterBytes": 3 * rig.WORD_BYTES, "action": "drop"})
        trigger()
        rig.wait_view(prog, lambda v: v["recovery"] is not None, "the recovery block")
        heard = self.service.record()["transcriptsSent"][-1]["transcript"]
        # The user's natural next press comes from the recovery view, which has the focus.
        deadline = time.monotonic() + 10
        while not rig.own_window_active():
            self.assertLess(time.monotonic(), deadline, "the recovery view never got the focus")
            time.sleep(0.05)

        self.service.reset()
        seen = len(rig.views(prog))
        trigger()
        texts = PREFIXES + CARRIED
        rig.wait_view(prog, lambda v: v["status"] == "Listening\u2026" and v["main"] == texts.index(heard)
                      and v["recovery"] is None, "the rescued words ahead of the new dictation", after=seen)
        self.service.wait(lambda r: len(r["transcriptsSent"]) >= len(rig.WORDS), "every word")
        rig.wait_view(prog, lambda v: v["main"] == texts.index(f"{heard} {TEXT}"), "both, in order")
        # Two lines of text and a warning chip still fit the card.
        self.service.control("act", {"action": "session_warning", "message": "Your session ends in one minute"})
        self.assert_laid_out(prog, lambda v: v["status"] == "Listening\u2026" and v["chip"], "the carried dictation",
                             OVERLAY_SIZE, screenshot)
        trigger()
        return heard

    # ---- X11 -------------------------------------------------------------------------

    def test_1_shortcut_dictation_pastes_into_the_focused_field(self):
        prog, tray = self.start()
        before = self.target.text()
        rig.press_shortcut()
        rig.wait_window(lambda g: g is not None and g[2:] == (420, 176), "shown at 420 x 176")
        rate = self.listen_for(1.2)
        self.mic.wait_loud()
        self.screens.take("overlay-listening", settle=0.1)
        self.service.wait(lambda r: len(r["transcriptsSent"]) >= len(rig.WORDS), "every word")
        rig.press_shortcut()

        self.target.wait_text(before + TEXT)
        self.assert_speech_session(rate)
        self.assertEqual(self.service.record()["stops"], 1)
        rig.wait_window(lambda g: g is None, "hidden after the paste")
        # The target may show the text before xdotool has returned and the line is printed.
        prog.wait_for(r"^\[TextInject\] X11 paste event sent; insertion unverified$", timeout=10)
        self.assertRegex(desktop_log(), r"\n\d+ \[FrontendDiag\] startDictation invoked\n")

        # The settings dialog, from the tray, in the same window.
        tray.click("Settings")
        rig.wait_window(lambda g: g is not None and g[2:] == (500, 600), "shown at 500 x 600")
        self.screens.take("settings-dialog", settle=1.0)

    def test_2_tray_dictation_with_a_selected_style(self):
        self.service.script(transformDelayMs=1500)
        prog, tray = self.start()
        before = self.target.text()
        rig.choose_style(prog, tray, "  Formal Email", "style-formal")
        tray.click("Start Dictation")
        self.service.wait(lambda r: len(r["transcriptsSent"]) >= len(rig.WORDS), "every word")
        tray.click("Start Dictation")
        self.service.wait(lambda r: r["transforms"], "the transform request")
        self.screens.take("overlay-processing", settle=0.3)

        self.target.wait_text(before + STYLED)
        transform = self.service.record()["transforms"]
        self.assertEqual([(t["styleId"], t["transcript"]) for t in transform], [("style-formal", TEXT)])

    def test_3_a_dropped_service_keeps_the_text_for_manual_recovery(self):
        self.service.script(failAfterBytes={"afterBytes": 3 * rig.WORD_BYTES, "action": "drop"})
        prog, _ = self.start("zolan-test-app", scenario=rig.observer_scenario(PREFIXES))
        before = self.target.text()
        rig.press_shortcut()
        view = rig.wait_view(prog, lambda v: v["recovery"] is not None, "the recovery block")
        heard = self.service.record()["transcriptsSent"][-1]["transcript"]
        self.assertEqual(view["main"], PREFIXES.index(heard), "the view offers every word the service sent")
        self.assertGreaterEqual(PREFIXES.index(heard), 2)
        self.assertEqual(view["recovery"], "Manual paste required")
        self.assertEqual(view["message"], "Speech connection lost: transport close")
        self.assertEqual(view["status"], "Transcript ready to copy")
        self.assertEqual(view["buttons"], ["Copy for manual paste", "Dismiss"])
        self.assert_laid_out(prog, lambda v: v["recovery"] is not None and v["chip"], "the recovery view", RECOVERY_SIZE,
                             "overlay-recovery")

        rig.click_button(prog, "Copy for manual paste")
        rig.wait_view(prog, lambda v: v["buttons"] == ["Copied", "Dismiss"], "the copy done")
        self.assertEqual(rig.clipboard(), heard)
        rig.click_button(prog, "Dismiss")
        rig.wait_window(lambda g: g is None, "hidden after dismissing")
        self.assertEqual(self.target.text(), before)

        # A start the service refuses leaves the overlay in its error state.
        self.service.script(failAfterBytes=None, start="error")
        time.sleep(0.6)
        self.target.focus()
        seen = len(rig.views(prog))
        rig.press_shortcut()
        view = rig.wait_view(prog, lambda v: v["status"] == "Dictation unavailable" and v["chip"], "the error state",
                             after=seen)
        self.assertEqual((view["tone"], view["chip"]), ("attention", "\u26a0\ufe0f Speech provider unavailable"))
        self.assert_laid_out(prog, lambda v: v["status"] == "Dictation unavailable" and v["chip"], "the error view",
                             OVERLAY_SIZE, "overlay-error")

    def test_3a_the_next_press_after_a_failure_pastes_the_rescued_words_and_the_new_ones(self):
        prog, _ = self.start("zolan-test-app", scenario=rig.observer_scenario(PREFIXES + CARRIED))
        before = self.target.text()
        heard = self.fail_then_dictate_again(prog, rig.press_shortcut, "overlay-carried")
        # Into the field the user was in before the failure, not into the overlay.
        self.target.wait_text(before + f"{heard} {TEXT}")
        rig.wait_window(lambda g: g is None, "hidden after the paste")
        prog.wait_for(r"^\[TextInject\] X11 paste event sent; insertion unverified$", timeout=10)
        self.assertNotIn("X11 could not verify restored window focus", "\n".join(prog.out))

    def test_4_without_xdotool_the_text_waits_in_the_manual_view(self):
        empty = tempfile.mkdtemp(prefix="zolan-no-xdotool-")
        prog, _ = self.start("zolan-test-app", scenario=rig.observer_scenario(PREFIXES), env={"PATH": empty})
        before = self.target.text()
        rig.press_shortcut()
        self.service.wait(lambda r: len(r["transcriptsSent"]) >= len(rig.WORDS), "every word")
        rig.press_shortcut()
        view = rig.wait_view(prog, lambda v: v["recovery"] is not None, "the manual view")
        self.assertEqual((view["main"], view["recovery"], view["message"]),
                         (len(PREFIXES) - 1, "Manual paste required", MANUAL))
        self.assertEqual(view["buttons"], ["Copy for manual paste", "Dismiss"])
        self.assertNotIn("inject_text_cmd", "\n".join(prog.out))
        time.sleep(0.3)
        self.assertEqual(self.target.text(), before)

    def test_4a_a_style_the_service_cannot_apply_is_said_beside_the_raw_text(self):
        self.service.script(words=["style", "formal", "email", *rig.WORDS], transform="error")
        empty = tempfile.mkdtemp(prefix="zolan-no-xdotool-")
        prog, _ = self.start("zolan-test-app", scenario=rig.observer_scenario(PREFIXES), env={"PATH": empty})
        rig.press_shortcut()
        self.service.wait(lambda r: len(r["transcriptsSent"]) >= len(rig.WORDS) + 3, "every word")
        rig.press_shortcut()
        view = rig.wait_view(prog, lambda v: v["recovery"] is not None, "the manual view")
        self.assertEqual([t["styleId"] for t in self.service.record()["transforms"]], ["style-formal"])
        self.assertEqual((view["main"], view["pills"]), (len(PREFIXES) - 1, ["Style not applied: this is the raw text"]))
        self.assert_laid_out(prog, lambda v: v["recovery"] is not None, "the manual view", RECOVERY_SIZE,
                             "overlay-style-not-applied")

    # ---- GNOME Wayland ------------------------------------------------------------------

    def portal(self, scenario=None):
        """The fake desktop portal for this test; answers the file it logs every call to."""
        calls = os.path.join(tempfile.mkdtemp(prefix="zolan-portal-"), "calls.jsonl")
        portal = rig.fake_portal(calls, scenario)
        self.addCleanup(portal.stdout.close)
        self.addCleanup(portal.wait)
        self.addCleanup(portal.terminate)
        return calls

    def portal_paste(self, calls):
        """The portal's log once a text has come through its transfer pipe, and the texts that did."""
        deadline = time.monotonic() + 15
        while True:
            with open(calls, encoding="utf-8") as f:
                log = [json.loads(line) for line in f]
            received = [c["data"] for c in log if c.get("event") == "received"]
            if received:
                return log, received
            self.assertLess(time.monotonic(), deadline, "no text reached the portal's transfer pipe")
            time.sleep(0.05)

    def test_5_toggle_over_dbus_pastes_through_the_portal(self):
        calls = self.portal()
        prog, _ = self.start(env=GNOME_WAYLAND, shortcut=False)
        rig.wait_toggle_service()
        rig.toggle_over_dbus()
        self.service.wait(lambda r: len(r["transcriptsSent"]) >= len(rig.WORDS), "every word")
        rig.toggle_over_dbus()
        _, received = self.portal_paste(calls)
        self.assertEqual(received, [TEXT])
        self.assertEqual(sum(l == "[GnomeDbus] ToggleDictation called via D-Bus" for l in prog.out), 2)
        self.assertEqual(self.service.record()["nonBinaryAudio"], 0)

    def test_5a_after_a_failure_the_portal_paste_lands_where_the_user_was(self):
        calls = self.portal({"log_focus": True})
        prog, _ = self.start("zolan-test-app", scenario=rig.observer_scenario(PREFIXES + CARRIED), env=GNOME_WAYLAND,
                             shortcut=False)
        rig.wait_toggle_service()
        heard = self.fail_then_dictate_again(prog, rig.toggle_over_dbus, "overlay-carried-gnome")
        log, received = self.portal_paste(calls)
        self.assertEqual(received, [f"{heard} {TEXT}"])
        # Our window gave the focus back before the keys were pressed: they go to the field.
        focus = {c["focus"] for c in log if c.get("event") == "keysym"}
        self.assertEqual(focus, {self.target.xid})

    def test_5b_a_portal_service_without_the_clipboard_portal_is_named_in_the_manual_view(self):
        # A portal older than 1.17, or a desktop backend without Clipboard: no paste can be prepared.
        self.portal({"no_clipboard": True})
        prog, _ = self.start("zolan-test-app", scenario=rig.observer_scenario(PREFIXES), env=GNOME_WAYLAND,
                             shortcut=False)
        rig.wait_toggle_service()
        rig.toggle_over_dbus()
        self.service.wait(lambda r: len(r["transcriptsSent"]) >= len(rig.WORDS), "every word")
        rig.toggle_over_dbus()
        view = rig.wait_settled_view(prog, lambda v: v["recovery"] is not None, "the manual view", RECOVERY_SIZE)
        self.assertEqual(view["main"], len(PREFIXES) - 1)
        # Said whole: why, and what would paste automatically.
        self.assertEqual((view["recovery"], view["message"], view["messageCut"]),
                         ("Manual paste required", PORTAL_CANNOT_PASTE, False))
        self.assert_laid_out(prog, lambda v: v["recovery"] is not None, "the manual view", RECOVERY_SIZE,
                             "overlay-portal-cannot-paste")

    # ---- dialogs --------------------------------------------------------------------------

    def test_6_signed_out_login_and_about_dialogs(self):
        rig.sign_out()
        self.tray_host.mark()
        prog = Program("talvoro-zolan")
        self.addCleanup(prog.__exit__)
        tray = self.tray_host.next_item(prog)
        prog.wait_for(r"^\[Morvex\] Window hidden on startup$")
        tray.click("Login to Talvoro")
        rig.wait_window(lambda g: g is not None and g[2:] == (500, 600), "shown for the sign-in")
        self.screens.take("login-dialog", settle=1.0)
        tray.click("About Talvoro Zolan")
        rig.wait_window(lambda g: g is not None and g[2:] == (400, 350), "shown for the about card")
        self.screens.take("about-dialog", settle=1.0)


if __name__ == "__main__":
    main()
