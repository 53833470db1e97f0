"""The overlay and the settings dialog as the real page in WebKitGTK draws
them, read from the window's pixels or from what WebKit computes: the
equalizer's eighteen boxes, the drop-downs in both themes, the shortcut
error's colour, the wave at silence, and the desktop's request for less motion.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from live_app import ViewsCase, hold_shortcut  # noqa: E402  (puts the dictation rig on the path)
import look  # noqa: E402
from page_driver import composite, contrast  # noqa: E402
from zolan_e2e import main  # noqa: E402

GREEN = (34, 197, 94)
# The dialog's opaque card, and its drop-downs' background and text on it.
DIALOG = {
    "dark": {"card": "#17201c", "select": "#f6f1e70f", "text": "#f6f1e7"},
    "light": {"card": "#f8f3e8", "select": "#00000008", "text": "#000000e6"},
}


def near(a, b, tolerance):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


class Views(ViewsCase):
    def test_the_equalizer_is_eighteen_boxes_in_its_16_px_row(self):
        app = self.start(theme="dark")
        app.dictate()
        self.assertEqual(app.do("count", selector=".equalizer-bars > *"), 18)
        self.assertEqual(app.do("count", selector=".equalizer-bars > .equalizer-bar"), 18)

        # Silence: the bars come to rest, so their boxes are measured standing still.
        self.world.mic.quiet = True
        app.do("wait", selector=".equalizer-text", text="-60.0 dB")
        app.do("still", selector=".equalizer-bars")
        area = app.do("rects", selector=".equalizer-bars")[0]
        bars = app.do("rects", selector=".equalizer-bar")
        self.assertEqual(area["height"], 16)
        widths = {round(b["width"], 3) for b in bars}
        self.assertEqual(len(widths), 1, "the bars share the row")
        self.assertTrue(4 <= widths.pop() <= 8)
        for left, right in zip(bars, bars[1:]):
            self.assertAlmostEqual(right["x"] - (left["x"] + left["width"]), 2, delta=0.01)
        self.assertTrue(all(b["y"] + b["height"] == area["y"] + area["height"] for b in bars), "bars stand on the bottom")
        # Every bar a pixel or so tall, green, its glow its own colour.
        rest = [app.computed(f".equalizer-bar:nth-child({i + 1})", ["height", "background-color", "color", "box-shadow"])
                for i in range(18)]
        for bar in rest:
            # The last height written stands within half a pixel of the target.
            self.assertLessEqual(round(float(bar["height"][:-2])), round(0.0825 * 16))
            self.assertEqual(look.colour(bar["background-color"])[:3], GREEN)
            self.assertTrue(look.matches("box-shadow", f"0 0 3px {bar['color']}", bar["box-shadow"]), bar["box-shadow"])

    def test_drop_downs_show_the_style_sheets_colours_in_both_themes(self):
        app = self.start(theme="dark")
        app.open_settings()
        for theme in ("dark", "light"):
            if theme == "light":
                app.do("click", selector=".theme-option", text="Light")
            with self.subTest(theme=theme):
                pic, box = app.picture("#settings-language")
                card = look.colour(DIALOG[theme]["card"])[:3]
                background = composite(look.colour(DIALOG[theme]["select"]), card)
                text = composite(look.colour(DIALOG[theme]["text"]), background)
                mid = pic.height // 2
                # Inside the border, past the words ("English") and before the arrow.
                empty = pic.region(pic.width * 0.5, mid - 4, pic.width - 44, mid + 4)
                self.assertTrue(all(near(p, background, 3) for p in empty),
                                f"{theme}: the box shows {sorted(set(empty))[:3]}, not {background}")
                words = pic.region(14, 11, 90, pic.height - 11)
                strongest = max(words, key=lambda p: contrast(p, background))
                self.assertGreaterEqual(contrast(strongest, background), 0.9 * contrast(text, background),
                                        f"{theme}: the chosen language reads {strongest} on {background}")

    def test_the_shortcut_error_is_red_in_both_themes(self):
        self.addCleanup(hold_shortcut("v", "ctrl", "shift"))
        app = self.start(theme="dark")
        app.open_settings()
        app.do("choose", selector="#settings-hotkey", value="ctrl_shift_v")
        app.do("click", selector=".btn-save")
        app.do("wait", selector=".setting-hint.error")
        message = app.computed(".setting-hint.error", ["color"])
        self.assertTrue(look.matches("color", "#ef4444e6", message["color"]), message)
        app.do("click", selector=".theme-option", text="Light")
        app.do("wait", selector=".settings-overlay.light-theme")
        message = app.computed(".setting-hint.error", ["color"])
        self.assertTrue(look.matches("color", "#ef4444e6", message["color"]), message)

    def test_the_wave_at_silence_is_a_flat_green_line(self):
        self.world.mic.quiet = True
        for theme in ("dark", "light"):
            # One program at a time: a second start hands over to the first.
            app = self.start(theme=theme, visualizerStyle="waveform")
            with self.subTest(theme=theme):
                app.dictate()
                app.do("wait", selector=".equalizer-text", text="-60.0 dB")
                pic, box = app.picture(".waveform-svg")
                self.assertEqual(box["height"], 16)
                # Away from the round caps, whole rows of the line's own green.
                green_rows = [y for y in range(pic.height)
                              if all(near(p, GREEN, 2) for p in pic.region(4, y, pic.width - 4, y + 1))]
                self.assertEqual(green_rows, [7, 8], f"{theme}: rows of line green")
            app.close()

    def test_less_motion_shortens_every_transition_and_animation(self):
        settings = os.path.join(os.environ["XDG_CONFIG_HOME"], "gtk-3.0", "settings.ini")
        os.makedirs(os.path.dirname(settings), exist_ok=True)
        with open(settings, "w", encoding="utf-8") as f:
            f.write("[Settings]\ngtk-enable-animations=false\n")
        self.addCleanup(os.remove, settings)
        app = self.start(theme="dark")
        self.assertTrue(app.do("matches", query="(prefers-reduced-motion: reduce)"))
        app.dictate()
        short = "0.00001s"
        bar = app.computed(".equalizer-bar", ["transition-duration"])
        self.assertEqual({d.strip() for d in bar["transition-duration"].split(",")}, {short})
        mic = app.computed(".mic-listening", ["animation-duration", "animation-iteration-count"])
        self.assertEqual(mic, {"animation-duration": short, "animation-iteration-count": "1"})


if __name__ == "__main__":
    main()
