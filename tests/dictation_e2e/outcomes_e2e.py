"""What a dictation ends in, and what the user is told on the way, in the real
program on X11 against the local service: a style the service cannot apply,
a speech channel that will not take the account, a dialog open when the
dictation starts, no window to paste into, a huge clipboard, and the
program's own paste left on the clipboard.

The page is observed from inside (rig.OBSERVER, rig.TIMELINE); screenshots go
to a temporary directory printed at the end.
"""
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rig  # noqa: E402
from zolan_e2e import Program, main  # noqa: E402

TEXT = " ".join(rig.WORDS)
PREFIXES = [" ".join(rig.WORDS[:n]) for n in range(1, len(rig.WORDS) + 1)]
STYLE_FAILED = "Style failed, inserting raw text..."
STYLE_UNAVAILABLE = "Style unavailable, inserting raw text..."
NO_TARGET = "Not pasted: no other window had the focus. Ready to copy."
OVERLAY_SIZE = (420, 176)
RECOVERY_SIZE = (500, 280)  # 540 x 280 asked, held to the window's 500 px maximum
SETTINGS_SIZE = (500, 600)
NOTICE_MS = 1500

# What a settings record needs to switch "rewrite when context is detected" on; the rest are defaults.
AUTO_CONTEXT = """localStorage.setItem('talvoro-settings-v2', JSON.stringify({
  autoTransformOnContext: true, audioDevicePreferenceVersion: 3, hotkeyPreferenceVersion: 1 }));
"""
# Changes the language in the settings dialog once it is drawn: an edit not saved yet.
EDIT_SETTINGS = """(async () => {
  await probe.ready();
  const edit = setInterval(() => {
    const select = document.getElementById('settings-language');
    if (!select || select.closest('[hidden]')) return;
    clearInterval(edit);
    const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;
    set.call(select, 'de');
    select.dispatchEvent(new Event('change', { bubbles: true }));
  }, 50);
})();
"""
KEYRING_LOOKUP = ["secret-tool", "lookup", "xdg:schema", rig.KEYRING_SCHEMA, "service", rig.KEYRING_SERVICE,
                  "account", "access-token"]


class Outcomes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        rig.private_network()
        cls.desktop = rig.Desktop()
        cls.service, cls.mic, cls.target = cls.desktop.service, cls.desktop.mic, cls.desktop.target
        cls.tray_host, cls.screens = cls.desktop.tray_host, cls.desktop.screens

    @classmethod
    def tearDownClass(cls):
        cls.desktop.stop()

    def setUp(self):
        self.service.reset()
        self.tokens = rig.sign_in(self.service)
        self.target.focus()

    # ---- helpers -----------------------------------------------------------------

    def start(self, expected, *scripts, connected=True):
        """zolan-test-app with the observer; waits for its speech connection (unless told not to) and shortcut."""
        rig.wait_shortcut_released()
        self.tray_host.mark()
        handshakes = len(self.service.record()["handshakes"])
        prog = Program("zolan-test-app", scenario=rig.observer_scenario(expected, rig.TIMELINE, *scripts))
        self.addCleanup(prog.__exit__)
        self.addCleanup(self.check_no_leaks, prog, self.tokens)
        tray = self.tray_host.next_item(prog)
        prog.wait_for(r"^\[Morvex\] Window hidden on startup$")
        if connected:
            self.service.wait(lambda r: any(h["accepted"] for h in r["handshakes"][handshakes:]),
                              "the page's speech connection", program=prog)
        rig.wait_shortcut(prog)
        return prog, tray

    def check_no_leaks(self, prog, tokens):
        if prog.proc.poll() is None:
            prog.stop()
        self.assertEqual(rig.leaks(prog.out + prog.err, rig.secrets_of(tokens)), [],
                         "a token or transcript word reached standard output, standard error or desktop.log")

    def dictate(self, words):
        """One dictation with the shortcut: press, every word heard, press again. Returns the presses' times."""
        self.service.script(words=words)
        heard = len(self.service.record()["transcriptsSent"])
        started = rig.press_shortcut()
        self.service.wait(lambda r: len(r["transcriptsSent"]) >= heard + len(words), "every word")
        return started, rig.press_shortcut()

    def wait_settled(self, geometry, what):
        return rig.wait_window(lambda g: g is not None and g == geometry, what)

    def pasted(self, before, text):
        """Waits for `text` in the field after `before`, the window hidden and the toggle debounce past."""
        self.target.wait_text(before + text)
        rig.wait_window(lambda g: g is None, "hidden after the paste")
        time.sleep(0.6)

    # ---- a style that does not come through -------------------------------------------

    def test_a_style_not_applied_is_said_long_enough_to_be_read_before_the_raw_text_is_pasted(self):
        # "style formal email ...", the transform failing after a while; "as summary ..." with no such style.
        cases = [
            ("failed", ["style", "formal", "email", *rig.WORDS], {"transform": "error", "transformDelayMs": 300},
             STYLE_FAILED),
            ("unavailable", ["as", "summary", *rig.WORDS], {}, STYLE_UNAVAILABLE),
        ]
        expected = PREFIXES + [STYLE_FAILED, STYLE_UNAVAILABLE]
        prog, _ = self.start(expected)
        for name, words, script, notice in cases:
            with self.subTest(name):
                self.service.script(**script)
                before = self.target.text()
                seen = len(rig.timeline(prog))
                self.dictate(words)
                rig.wait_view(prog, lambda v: v["main"] == expected.index(notice), notice)
                self.screens.take(f"style-{name}", settle=0.2)
                self.pasted(before, TEXT)
                events = rig.timeline(prog)[seen:]
                shown = next(at for what, at in events if what == expected.index(notice))
                hidden = next(at for what, at in events if what == "hidden" and at >= shown)
                self.assertGreaterEqual(hidden - shown, NOTICE_MS, f"{notice!r} was on screen {hidden - shown} ms")
        self.assertEqual([t["styleId"] for t in self.service.record()["transforms"]], ["style-formal"])

    # ---- a speech channel that will not take the account --------------------------------

    def test_b_a_refusal_the_token_refresh_cannot_mend_signs_out_and_asks_for_a_login(self):
        # The refresh renews the token, or (answering 401) leaves the stored one, still valid, as it was.
        for refresh in ("ok", "401"):
            with self.subTest(refresh=refresh):
                self.service.reset()
                self.tokens = rig.sign_in(self.service)
                self.service.script(refuseEveryHandshake="Unauthorized", refresh=refresh)
                prog, tray = self.start(PREFIXES, connected=False)
                try:
                    rig.until(lambda: "Login to Talvoro" in tray.labels(), "the signed-out tray menu", program=prog)
                    stored = subprocess.run(KEYRING_LOOKUP, capture_output=True, text=True).stdout
                    self.assertEqual(stored, "", "the tokens were not removed from the keyring")
                    rec = self.service.record()
                    self.assertEqual(rec["refreshes"], 1)
                    handshakes = len(rec["handshakes"])

                    rig.press_shortcut()
                    rig.wait_window(lambda g: g is not None and g[2:] == (420, 650), "shown for the sign-in")
                    rig.wait_view(prog, lambda v: v["dialogs"] == ["login-dialog"], "the login dialog")
                    self.screens.take(f"signed-out-login-{refresh}", settle=0.5)
                    time.sleep(1.0)  # nothing more is tried meanwhile
                    rec = self.service.record()
                    self.assertEqual((rec["refreshes"], len(rec["handshakes"])), (1, handshakes))
                finally:
                    prog.stop()  # one program at a time: a second start would hand over to it

    # ---- a dialog open when the dictation starts ----------------------------------------

    def test_c_settings_open_at_the_start_are_set_aside_and_the_manual_view_says_why_nothing_was_pasted(self):
        prog, tray = self.start(PREFIXES + [NO_TARGET], EDIT_SETTINGS)
        tray.click("Settings")
        settings = rig.wait_window(lambda g: g is not None and g[2:] == SETTINGS_SIZE, "shown for the settings")
        rig.wait_view(prog, lambda v: v["language"] == "de", "the unsaved edit")
        # The user is in the settings and presses the shortcut there.
        own = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{rig.WINDOW_TITLE}$"],
                             capture_output=True, text=True).stdout.split()[-1]
        rig.xdotool("windowactivate", "--sync", own)
        rig.until(rig.own_window_active, "the settings window with the focus", program=prog)

        self.service.script(words=rig.WORDS)
        rig.press_shortcut()
        listening = rig.wait_view(prog, lambda v: v["status"] == "Listening\u2026", "the overlay listening")
        self.assertEqual(listening["dialogs"], [])
        # Where the page placed the overlay, the window is (not where the settings were).
        placed = re.findall(r"Overlay placement .* position=(-?\d+),(-?\d+) ", rig.desktop_log())[-1]
        want = (int(placed[0]), int(placed[1]), *OVERLAY_SIZE)
        self.assertNotEqual(want[:2], settings[:2])
        self.wait_settled(want, "at the overlay's place and size")
        self.screens.take("settings-aside-listening", settle=0.3)
        self.service.wait(lambda r: len(r["transcriptsSent"]) >= len(rig.WORDS), "every word")
        rig.press_shortcut()

        # No other window had the focus: the words wait in the manual view, over the settings.
        view = rig.wait_settled_view(prog, lambda v: v["recovery"] is not None, "the manual view", RECOVERY_SIZE)
        self.assertIn("No X11 window was saved as the paste target.", rig.desktop_log())
        self.assertEqual((view["dialogs"], view["main"], view["status"]), ([], len(PREFIXES) - 1, "Transcript ready to copy"))
        # Why, in full: the view shows the whole message on its line.
        self.assertEqual((view["recovery"], view["message"], view["messageCut"]), ("Manual paste required", NO_TARGET, False))
        self.screens.take("settings-aside-recovery")
        rig.click_button(prog, "Dismiss")
        back = rig.wait_view(prog, lambda v: v["dialogs"] == ["settings-dialog"], "the settings back")
        self.assertEqual(back["language"], "de")
        self.wait_settled(settings, "back at the settings' size and place")
        self.screens.take("settings-back", settle=0.5)

    def test_c2_settings_open_while_dictating_into_another_window_come_back_without_its_focus(self):
        prog, tray = self.start(PREFIXES, EDIT_SETTINGS)
        tray.click("Settings")
        settings = rig.wait_window(lambda g: g is not None and g[2:] == SETTINGS_SIZE, "shown for the settings")
        rig.wait_view(prog, lambda v: v["language"] == "de", "the unsaved edit")
        # The user goes back to the field, the settings still open, and dictates there.
        self.target.focus()
        before = self.target.text()
        self.dictate(rig.WORDS)
        self.target.wait_text(before + TEXT)
        back = rig.wait_view(prog, lambda v: v["dialogs"] == ["settings-dialog"], "the settings back")
        self.assertEqual(back["language"], "de")
        self.wait_settled(settings, "back at the settings' size and place")
        self.assertEqual(rig.xdotool("getactivewindow", capture=True), self.target.xid,
                         "the settings took the focus from the field the text went to")
        self.screens.take("settings-back-after-paste", settle=0.5)

    # ---- the clipboard ---------------------------------------------------------------------

    def test_e_a_megabyte_on_one_line_of_the_clipboard_costs_a_start_and_a_stop_nothing(self):
        # One line, a sentence repeated, with " on " in it.
        huge = ("Please check the report on the server before Friday and mention it. " * 15000)[:1_000_000]
        short = "Please check the report on the server before Friday and mention it."

        def start_ms():
            starts = len([e for e in self.service.record()["timeline"] if e["event"] == "flux:start"])
            before = self.target.text()
            pressed, _ = self.dictate(rig.WORDS)
            at = [e["at"] for e in self.service.record()["timeline"] if e["event"] == "flux:start"][starts]
            # The copied text is context: the default style reworks the words.
            self.pasted(before, f"[Formal Email] {TEXT}")
            return at - pressed

        # The start reads the clipboard when "rewrite when context is detected" is on.
        prog, _ = self.start(PREFIXES, AUTO_CONTEXT)
        costs = {}
        for name, text in (("short", short), ("huge", huge)):
            rig.copy_to_clipboard(text)
            costs[name] = start_ms()
        sent = self.service.record()["transforms"][-1]["contextText"]
        self.assertEqual(sent, huge[:1200])
        # Measured against the same start with a short clipboard: a difference, not a figure.
        self.assertLess(costs["huge"] - costs["short"], 1000, costs)
        prog.stop()

        # The stop reads it for "reply to this ..." with a selected style.
        prog, tray = self.start(PREFIXES)
        rig.choose_style(prog, tray, "  Formal Email", "style-formal")
        stops = {}
        for name, text in (("short", short), ("huge", huge)):
            rig.copy_to_clipboard(text)
            before = self.target.text()
            _, stopped = self.dictate(["reply", "to", "this", *rig.WORDS])
            self.target.wait_text(before + f"[Formal Email] {TEXT}")
            stops[name] = time.time() * 1000 - stopped
            self.pasted(before, f"[Formal Email] {TEXT}")
        self.assertEqual(self.service.record()["transforms"][-1]["contextText"], huge[:1200])
        self.assertLess(stops["huge"] - stops["short"], 1000, stops)

    def test_f_the_programs_own_paste_is_never_taken_as_the_next_reply_context(self):
        words = "please send the quarterly report to the whole group today".split()
        said = " ".join(words)
        rig.copy_to_clipboard("no context")
        prog, _ = self.start(PREFIXES, AUTO_CONTEXT)
        before = self.target.text()
        for n in (1, 2):
            self.dictate(words)
            self.pasted(before, said * n)
        self.assertEqual(rig.clipboard(), said)
        self.assertEqual(self.service.record()["transforms"], [])

        # What the user copies next is context as before.
        copied = "Hi Dana, could you send me the figures for the quarterly review before Friday? Thanks"
        rig.copy_to_clipboard(copied)
        self.dictate(words)
        self.pasted(before, said * 2 + f"[Formal Email] {said}")
        [transform] = self.service.record()["transforms"]
        self.assertIn("Dana", transform["contextText"])


if __name__ == "__main__":
    main()
