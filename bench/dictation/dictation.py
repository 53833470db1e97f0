"""Dictation latency of the real program in the end-to-end setup (X11).

Several dictations in one program, each started and stopped with the page's
global shortcut (pressed with xdotool) and pasted by xdotool into a GTK text
field. For each it takes, on the machine's wall clock:

  trigger-to-start   the shortcut press to the service receiving "flux:start"
  stop-to-paste      the service sending "flux:stopped" to the paste command
                     having sent Ctrl+V (its "paste event completed" line in
                     desktop.log), the 200 ms focus settle included

and, to show where the time goes, the page's own share of the start (its
"startDictation invoked" to "flux:start emitted" lines), the local service's
answer time for the session check (one GET /auth/me), and the stop's split
at the page's "Invoking inject_text_cmd" line. Prints the
medians of the runs and the targets beside them.

    scripts/session /usr/bin/python3 bench/dictation/dictation.py [build dir] [runs]
"""
import os
import statistics
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import drive  # noqa: E402

build = drive.build_dir()
runs = drive.number(7)

import rig  # noqa: E402
from zolan_e2e import Program  # noqa: E402

TEXT = " ".join(rig.WORDS)
STOP_TO_PASTE_TARGET_MS = 300
TRIGGER_TO_START_TARGET_MS = 150


def wait(check, what, timeout=15):
    return rig.until(check, what, timeout, every=0.005)


def events(service, name):
    return [e["at"] for e in service.record()["timeline"] if e["event"] == name]


def me_answer_ms(token):
    """One session check against the local service, as the page makes it."""
    req = urllib.request.Request(rig.SERVICE_URL + "/auth/me", headers={"Authorization": f"Bearer {token}"})
    t0 = time.perf_counter()
    with urllib.request.urlopen(req, timeout=5) as r:
        r.read()
    return (time.perf_counter() - t0) * 1000


def one_dictation(service, target, expected_text):
    starts = len(events(service, "flux:start"))
    pastes = len(rig.log_times(r"^\[Morvex\] inject_text_cmd paste event completed"))
    invokes = len(rig.log_times(r"^\[FrontendDiag\] Invoking inject_text_cmd "))
    page_starts = len(rig.log_times(r"^\[FrontendDiag\] startDictation invoked$"))
    target.focus()
    trigger = rig.press_shortcut()
    start_at = wait(lambda: events(service, "flux:start")[starts:], "flux:start")[0]
    wait(lambda: service.record()["audioBytes"] > 0 and len(service.record()["transcriptsSent"]) >= len(rig.WORDS),
         "every word")
    time.sleep(0.2)
    rig.press_shortcut()
    target.wait_text(expected_text)
    paste_at = wait(lambda: rig.log_times(r"^\[Morvex\] inject_text_cmd paste event completed")[pastes:],
                    "the paste line")[0]
    stopped_at = events(service, "flux:stopped")[-1]
    paste_invoked = rig.log_times(r"^\[FrontendDiag\] Invoking inject_text_cmd ")[invokes]
    invoked = rig.log_times(r"^\[FrontendDiag\] startDictation invoked$")[page_starts]
    emitted = rig.log_times(r"^\[FrontendDiag\] flux:start emitted")[page_starts]
    return {
        "trigger_to_start": start_at - trigger,
        "page_start": emitted - invoked,
        "trigger_to_page": invoked - trigger,
        "stop_to_paste": paste_at - stopped_at,
        "page_stop": paste_invoked - stopped_at,
        "native_paste": paste_at - paste_invoked,
    }


def main():
    rig.private_network()
    service = rig.Service()
    service.reset()
    tokens = rig.sign_in(service)
    mic = rig.Microphone()
    target = rig.PasteTarget("Bench target")
    prog = Program(os.path.join(build, "src", "talvoro-zolan"))
    try:
        prog.wait_for(r"^\[Morvex\] Window hidden on startup$")
        wait(lambda: any(h["accepted"] for h in service.record()["handshakes"]), "the speech connection")
        rig.wait_shortcut(prog, timeout=30)
        samples = []
        text = ""
        for _ in range(runs):
            service.control("reset", {})
            service.script(words=rig.WORDS, bytesPerWord=rig.WORD_BYTES)
            text += TEXT
            samples.append(one_dictation(service, target, text))
            time.sleep(0.6)  # past the toggle debounce and the window's hide
        answer = statistics.median(me_answer_ms(tokens["accessToken"]) for _ in range(runs))
    finally:
        prog.stop()
        target.stop()
        mic.close()
        service.stop()

    def median(key):
        return statistics.median(s[key] for s in samples)

    print(f"dictations: {runs} (medians, ms; wall clock of the service, the test and desktop.log)")
    rows = [
        ("trigger-to-start", median("trigger_to_start"), f"<= {TRIGGER_TO_START_TARGET_MS} + service answer"),
        ("  shortcut press to the page's start", median("trigger_to_page"), ""),
        ("  page: start invoked to flux:start emitted", median("page_start"), ""),
        ("  service answer (GET /auth/me)", answer, ""),
        ("stop-to-paste (flux:stopped to Ctrl+V sent)", median("stop_to_paste"), f"<= {STOP_TO_PASTE_TARGET_MS}"),
        ("  page: to inject_text_cmd (200 ms settle incl.)", median("page_stop"), ""),
        ("  native: focus restore and Ctrl+V", median("native_paste"), ""),
    ]
    for name, value, target_text in rows:
        print(f"  {name:<46} {value:8.1f}   {target_text}")
    start_ok = median("trigger_to_start") <= TRIGGER_TO_START_TARGET_MS + answer
    paste_ok = median("stop_to_paste") <= STOP_TO_PASTE_TARGET_MS
    print(f"  targets: trigger-to-start {'met' if start_ok else 'missed'}, stop-to-paste {'met' if paste_ok else 'missed'}")
    print("  all runs: " + ", ".join(f"{s['trigger_to_start']:.0f}/{s['stop_to_paste']:.0f}" for s in samples)
          + " (start/paste)")


if __name__ == "__main__":
    main()
