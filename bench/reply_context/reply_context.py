"""What a long clipboard costs a dictation of the real program (X11).

The page reads the clipboard as reply context: at the start when "rewrite
when context is detected" is on, and at the stop for "reply to this ..." with
a selected style. With one megabyte on one line (a sentence repeated, " on "
in it) against a one-sentence clipboard, alternating, it takes on the
machine's wall clock:

  start   the shortcut press to the service receiving "flux:start" (context on)
  stop    the service sending "flux:stopped" to the paste command having sent
          Ctrl+V ("reply to this ...", a selected style, context off)

and prints the medians, the difference the megabyte makes and its target.

    scripts/session /usr/bin/python3 bench/reply_context/reply_context.py [build dir] [runs]
"""
import json
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import drive  # noqa: E402

build = drive.build_dir()
runs = drive.number(5)

import rig  # noqa: E402
from zolan_e2e import Program  # noqa: E402

TEXT = " ".join(rig.WORDS)
HUGE = ("Please check the report on the server before Friday and mention it. " * 15000)[:1_000_000]
SHORT = "Please check the report on the server before Friday and mention it."
TARGET_MS = 100
AUTO_CONTEXT = ("localStorage.setItem('talvoro-settings-v2', JSON.stringify({autoTransformOnContext: true, "
                "audioDevicePreferenceVersion: 3, hotkeyPreferenceVersion: 1}));\n")


def wait(check, what, timeout=30):
    return rig.until(check, what, timeout, every=0.005)


def events(service, name):
    return [e["at"] for e in service.record()["timeline"] if e["event"] == name]


def program(tray_host, scenario):
    fd, path = tempfile.mkstemp(prefix="zolan-bench-", suffix=".js")
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(scenario)
    rig.wait_shortcut_released()
    tray_host.mark()
    prog = Program("zolan-test-app", scenario=path)
    tray = tray_host.next_item(prog)
    prog.wait_for(r"^\[Morvex\] Window hidden on startup$")
    rig.wait_shortcut(prog, timeout=30)
    return prog, tray


def one_dictation(service, target, words, expected):
    """Returns (press to flux:start, flux:stopped to the paste line) in ms."""
    service.script(words=words)
    starts = len(events(service, "flux:start"))
    pastes = len(rig.log_times(r"^\[Morvex\] inject_text_cmd paste event completed"))
    heard = len(service.record()["transcriptsSent"])
    before = target.text()
    pressed = rig.press_shortcut()
    start_at = wait(lambda: events(service, "flux:start")[starts:], "flux:start")[0]
    wait(lambda: len(service.record()["transcriptsSent"]) >= heard + len(words), "every word")
    rig.press_shortcut()
    target.wait_text(before + expected, timeout=30)
    paste_at = wait(lambda: rig.log_times(r"^\[Morvex\] inject_text_cmd paste event completed")[pastes:],
                    "the paste line")[0]
    stopped_at = events(service, "flux:stopped")[-1]
    rig.wait_window(lambda g: g is None, "hidden after the paste")
    time.sleep(0.6)  # past the toggle debounce
    return start_at - pressed, paste_at - stopped_at


def measure(service, target, words, expected, pick):
    samples = {"short": [], "huge": []}
    for _ in range(runs):
        for name, text in (("short", SHORT), ("huge", HUGE)):
            rig.copy_to_clipboard(text)
            target.focus()
            samples[name].append(pick(one_dictation(service, target, words, expected)))
    return {k: statistics.median(v) for k, v in samples.items()}


def main():
    rig.private_network()
    service = rig.Service()
    service.reset()
    rig.sign_in(service)
    mic = rig.Microphone()
    target = rig.PasteTarget("Bench target")
    tray_host = rig.TrayHost()
    try:
        prog, _ = program(tray_host, AUTO_CONTEXT)
        start = measure(service, target, rig.WORDS, f"[Formal Email] {TEXT}", lambda s: s[0])
        prog.stop()

        prog, tray = program(tray_host, "")
        rig.choose_style(prog, tray, "  Formal Email", "style-formal")
        stop = measure(service, target, ["reply", "to", "this", *rig.WORDS], f"[Formal Email] {TEXT}", lambda s: s[1])
        sent = service.record()["transforms"][-1].get("contextText", "")
        prog.stop()
    finally:
        tray_host.stop()
        target.stop()
        mic.close()
        service.stop()

    print(f"a megabyte on one line of the clipboard against one sentence: {runs} dictations each (medians, ms)")
    for name, m in (("start (press to flux:start, context on)", start),
                    ("stop (flux:stopped to Ctrl+V, reply to this)", stop)):
        extra = m["huge"] - m["short"]
        print(f"  {name:<46} short {m['short']:7.1f}   megabyte {m['huge']:7.1f}   "
              f"difference {extra:7.1f}   target < {TARGET_MS}: {'met' if extra < TARGET_MS else 'missed'}")
    print(f"  context sent with the megabyte: {len(sent)} characters ({json.dumps(sent[:40])}...)")


if __name__ == "__main__":
    main()
