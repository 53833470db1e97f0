"""Every view of the real page in WebKitGTK, in the dark and the light theme,
against the look each class must have (look.py): the overlay at rest, while
listening (with each level display, the warning chips and a style), while
processing, with the recovery block; the settings dialog on both tabs with
each form of the document-context block; the about and sign-in dialogs.

What is compared is what WebKit computes (getComputedStyle), so a rule that a
more specific one outranks, or a value the engine draws its own way, shows.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from live_app import ViewsCase  # noqa: E402  (puts the dictation rig on the path)
import look  # noqa: E402
import rig  # noqa: E402
from zolan_e2e import main  # noqa: E402

NO_STORE = {"ragEmbeddingProvider": "gemini", "isGeminiFileSearch": True, "hasGeminiStore": False,
            "geminiFileSearchStoreName": None, "ragStatus": "ready"}
TRADITIONAL = {"ragEmbeddingProvider": "openai", "isGeminiFileSearch": False, "hasGeminiStore": False,
               "ragStatus": "ready"}


class Look(ViewsCase):
    rows = look.rows()

    def walk(self, theme):
        """Opens every view as a user would and collects what differs from the rows."""
        app = self.start(theme=theme)
        service = self.world.service
        seen = set()
        mismatches = []

        def read(view):
            seen.add(view)
            mismatches.extend((view, *m) for m in app.read(self.rows, view, theme))

        read("ready")

        # Listening with a style, then the two warning chips.
        app.choose_style("  Formal Email")
        app.dictate()
        app.do("wait", selector=".style-label")
        read("listening")
        service.control("act", {"action": "session_warning", "message": "Your session ends in one minute"})
        self.world.mic.quiet = True
        app.do("wait", selector=".connection-error")
        app.do("wait", selector=".mic-warning")
        read("chips")
        self.world.mic.quiet = False
        app.stop()
        # The styled text is pasted; the card keeps the dictation's model.
        read("styled")
        app.choose_style("  No Style (Raw Text)")

        # The service drops the dictation: its words wait in the recovery block.
        service.script(failAfterBytes={"afterBytes": 2 * rig.WORD_BYTES, "action": "drop"})
        app.press_shortcut(".transcript-recovery")
        read("recovery")
        app.do("click", selector=".recovery-dismiss")
        app.do("wait", selector=".transcript-recovery", gone=True)
        service.script(failAfterBytes=None)

        # Settings, both tabs; the keyboard's focus ring.
        app.open_settings()
        read("settings")
        rig.xdotool("key", "Tab")
        app.do("wait", selector=":focus-visible")
        read("focus")
        app.do("click", selector=".settings-tab", text="Advanced")
        read("advanced")
        app.do("click", selector=".checkbox-label input")
        app.do("wait", selector=".rag-gemini-mode")
        read("rag-gemini")
        app.close_settings()
        for view, config, shown in (("rag-no-store", NO_STORE, ".rag-config-link"),
                                    ("rag-traditional", TRADITIONAL, ".rag-traditional-mode"),
                                    ("rag-error", "error", ".rag-error"),
                                    ("rag-loading", "hang", ".rag-config-loading")):
            service.script(ragConfig=config)
            app.open_settings()
            app.do("click", selector=".settings-tab", text="Advanced")
            app.do("click", selector=".checkbox-label input")
            app.do("wait", selector=shown)
            read(view)
            app.close_settings()
        service.reset()

        # The other two level displays, chosen and saved in the dialog.
        for style, label in (("waveform", "Waveform"), ("simple", "Simple Bar")):
            app.open_settings()
            app.do("click", selector=".settings-tab", text="Advanced")
            app.do("click", selector=".visualizer-option", text=label)
            app.save_settings()
            app.dictate()
            read(style)
            app.stop()

        app.open_about()
        read("about")
        app.do("click", selector=".about-close-btn")

        # Near the end, as it leaves a transform hanging: processing a styled dictation.
        service.script(transform="hang")
        app.choose_style("  Formal Email")
        app.dictate()
        app.press_shortcut(".mic-processing")
        read("processing")

        # Last, as it signs the page out: the keyring fails, the sign-in dialog
        # shows why (and the card asks for a sign-in).
        app.do("invoke", cmd="show_login_dialog")
        app.do("invoke", cmd="plugin:event|emit",
               args={"event": "auth:storage-error", "payload": {"message": "The keyring is locked"}})
        app.do("wait", selector=".login-error")
        read("login")

        self.assertEqual(sorted({r.view for r in self.rows} - set(seen)), [], "views never opened")
        return mismatches

    def check(self, theme):
        mismatches = self.walk(theme)
        self.assertEqual([], mismatches, "\n" + "\n".join(
            f"{view:>16} {selector} {prop}: want {want!r}, computed {got!r}" for view, selector, prop, want, got in mismatches))

    def test_dark(self):
        self.check("dark")

    def test_light(self):
        self.check("light")


if __name__ == "__main__":
    main()
