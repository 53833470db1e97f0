"""Page text holding a lone UTF-16 surrogate (text cut in the middle of an
emoji) reaches every command that takes text, the surrogate as U+FFFD: the
diagnostics log, the clipboard and the X11 paste into a real text field, and
the page's own events."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scenarios import scenario  # noqa: E402
from zolan_e2e import SOURCE_DIR, Program, desktop_log, main  # noqa: E402

PASTE_TARGET = os.path.join(SOURCE_DIR, "tests", "text_inject", "paste_target.py")
CUT = "cut \ud83d"         # json.dumps writes it as an escape: the page holds a lone surrogate
LOW = "\ude00 tail"
REPLACED = "cut \ufffd"

TEXTS = """
  await probe.listen('test:text');
  const lone = (s) => /[\\ud800-\\udfff]/.test(s) && !/[\\ud800-\\udbff][\\udc00-\\udfff]/.test(s);
  const results = {
    sent_lone: lone(CUT) && lone(LOW),
    log: await probe.settle('diagnostic_log_cmd', { message: 'marker ' + CUT + ' ' + LOW }),
    // As the page pastes: the text to the clipboard, then the paste command.
    write: await probe.settle('plugin:clipboard-manager|write_text', { label: null, text: 'pasted ' + CUT + ' end' }),
    read: await probe.settle('plugin:clipboard-manager|read_text', {}),
  };
  await probe.invoke('plugin:event|emit', { event: 'test:text', payload: { text: CUT } });
  results.save = await probe.settle('save_focused_window_cmd', {});
  results.inject = await probe.settle('inject_text_cmd', { text: 'pasted ' + CUT + ' end', method: 'clipboard' });
  probe.log({ label: 'done', results });
"""


class LoneSurrogates(unittest.TestCase):
    def test_text_with_a_lone_surrogate_arrives_replaced(self):
        target = Program("/usr/bin/python3", args=[PASTE_TARGET, "Surrogate target"])
        self.addCleanup(target.__exit__)
        xid = target.wait_for(r"^ready (\d+)$").group(1)
        subprocess.run(["xdotool", "windowactivate", "--sync", xid], check=True)

        prog = Program("zolan-test-app", scenario=scenario("texts", TEXTS, CUT=CUT, LOW=LOW))
        self.addCleanup(prog.__exit__)
        prog.wait_for(r'"label":"done"')
        target.wait_for(r'^\{"text": "pasted cut \\ufffd end"\}$')
        prog.stop()
        target.stop()

        results = [l for l in prog.probe_logs() if l.get("label") == "done"][0]["results"]
        self.assertTrue(results["sent_lone"])
        for key in ("log", "write", "save", "inject"):
            self.assertEqual(results[key], {"ok": True, "value": None}, key)
        self.assertEqual(results["read"], {"ok": True, "value": "pasted " + REPLACED + " end"})
        self.assertIn({"event": "test:text", "payload": {"text": REPLACED}}, prog.probe_logs())
        self.assertIn(" [FrontendDiag] marker " + REPLACED + " \ufffd tail\n", desktop_log())


if __name__ == "__main__":
    main()
