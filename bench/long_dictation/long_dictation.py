"""One long dictation of the real program, as a user dictates (X11).

The dictation starts with the page's global shortcut (pressed with xdotool),
the overlay is shown, the session's default microphone delivers speech at
real rate for DICTATION_S seconds (ZOLAN_BENCH_DICTATION_S, default 300) to
the local stand-in, which hears one word per 250 ms and finalises every eight
words; the shortcut stops it and xdotool pastes into a GTK text field.

Every SAMPLE_S seconds it samples the host and its two WebKit processes (web,
network): resident memory and CPU time. It prints per process the memory
growth per minute (least-squares slope after the first WARMUP_S seconds) and
the CPU used as a share of one core, the host's busiest threads, and the
stop-to-paste time ("flux:stopped" sent to the paste's Ctrl+V), each beside
its target, and the host's open files and threads at the start and the end.

    scripts/session /usr/bin/python3 bench/long_dictation/long_dictation.py [build dir] [seconds]
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import drive  # noqa: E402

build = drive.build_dir()
DICTATION_S = drive.number(int(os.environ.get("ZOLAN_BENCH_DICTATION_S", "300")))

import rig  # noqa: E402
from procstat import comm, stat, webkit_children  # noqa: E402
from zolan_e2e import Program  # noqa: E402

SAMPLE_S = 10
WARMUP_S = 20
WORDS_PER_FINAL = 8
MIB = 1024 * 1024

MEMORY_TARGET_MIB_PER_MIN = 0.5
CPU_TARGETS = {"host": 5.0, "web": 25.0}
STOP_TO_PASTE_TARGET_MS = 300


def threads(pid):
    """{thread id: (name, CPU seconds)} of a process."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            out[tid] = (comm(pid, tid), stat(pid, tid)[0])
        except OSError:
            pass
    return out


def slope(points):
    """Least-squares slope of [(x, y)]."""
    n = len(points)
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    sxx = sum((x - mx) ** 2 for x, _ in points)
    return sum((x - mx) * (y - my) for x, y in points) / sxx if sxx else 0.0


def main():
    rig.private_network()
    service = rig.Service()
    words = [rig.WORDS[i % len(rig.WORDS)] for i in range(DICTATION_S * 4 + 40)]
    service.control("reset", {})
    rig.sign_in(service)
    service.script(words=words, bytesPerWord=rig.WORD_BYTES, wordsPerFinal=WORDS_PER_FINAL)
    mic = rig.Microphone()
    target = rig.PasteTarget("Bench target")
    prog = Program(os.path.join(build, "src", "talvoro-zolan"))
    try:
        prog.wait_for(r"^\[Morvex\] Window hidden on startup$")
        rig.until(lambda: any(h["accepted"] for h in service.record()["handshakes"]), "the speech connection")
        rig.wait_shortcut(prog)
        procs = {"host": prog.proc.pid, **rig.until(lambda: (lambda c: c if len(c) == 2 else None)(
            webkit_children(prog.proc.pid)), "the WebKit processes")}

        target.focus()
        rig.press_shortcut()
        rig.until(lambda: service.record()["audioBytes"] > 0, "audio at the service")
        if rig.window_geometry() is None:
            raise SystemExit("bench: the overlay is not shown during the dictation")
        began = time.monotonic()
        samples = {name: [] for name in procs}
        host_threads_at_start = threads(procs["host"])
        fds_at_start = len(os.listdir(f"/proc/{procs['host']}/fd"))
        while True:
            now = time.monotonic() - began
            for name, pid in procs.items():
                samples[name].append((now,) + stat(pid))
            if now >= DICTATION_S:
                break
            time.sleep(min(SAMPLE_S, DICTATION_S - now))
        host_threads_at_end = threads(procs["host"])
        fds_at_end = len(os.listdir(f"/proc/{procs['host']}/fd"))

        record = service.record()
        heard = min(len(words), record["audioBytes"] // rig.WORD_BYTES)
        pastes = len(rig.log_times(r"^\[Morvex\] inject_text_cmd paste event completed"))
        rig.press_shortcut()
        # What was sent before the stop, plus whatever the last packets completed.
        rig.until(lambda: target.text().split() == words[:len(target.text().split())]
                  and len(target.text().split()) >= heard, "the whole text pasted", timeout=60)
        paste_at = rig.until(lambda: rig.log_times(r"^\[Morvex\] inject_text_cmd paste event completed")[pastes:],
                             "the paste line", timeout=30)[0]
        stopped_at = [e["at"] for e in service.record()["timeline"] if e["event"] == "flux:stopped"][-1]
    finally:
        prog.stop()
        target.stop()
        mic.close()
        service.stop()

    pasted = len(target.text().split())
    print(f"dictation: {DICTATION_S} s of real-rate speech, {record['audioBytes'] / rig.PCM_BYTES_PER_SECOND:.0f} s "
          f"of audio at the service, {len(record['transcriptsSent'])} transcript events, {pasted} words pasted "
          f"(text exact)")
    print(f"{'process':<10} {'memory start':>13} {'end':>9} {'growth':>13}   {'CPU':>7}   target")
    for name, rows in samples.items():
        steady = [(t / 60, rss / MIB) for t, _, rss in rows if t >= WARMUP_S] or [(t / 60, rss / MIB) for t, _, rss in rows]
        growth = slope(steady)
        elapsed = rows[-1][0] - rows[0][0]
        cpu = (rows[-1][1] - rows[0][1]) / elapsed * 100 if elapsed else 0.0
        cpu_target = f"CPU < {CPU_TARGETS[name]:.0f} %" if name in CPU_TARGETS else "CPU for the record"
        met = growth < MEMORY_TARGET_MIB_PER_MIN and cpu < CPU_TARGETS.get(name, float("inf"))
        print(f"{name:<10} {rows[0][2] / MIB:10.1f} MiB {rows[-1][2] / MIB:6.1f} MiB {growth:+8.2f} MiB/min"
              f"   {cpu:5.1f} %   growth < {MEMORY_TARGET_MIB_PER_MIN} MiB/min, {cpu_target}: "
              f"{'met' if met else 'missed'}")
    busiest = sorted(((end - host_threads_at_start.get(tid, (n, 0.0))[1], n)
                      for tid, (n, end) in host_threads_at_end.items()), reverse=True)[:4]
    print("host threads: " + ", ".join(f"{n or '?'} {cpu / DICTATION_S * 100:.1f} %" for cpu, n in busiest))
    print(f"host file descriptors {fds_at_start} -> {fds_at_end}, threads {len(host_threads_at_start)} -> "
          f"{len(host_threads_at_end)}")
    stop_to_paste = paste_at - stopped_at
    print(f"stop-to-paste (flux:stopped to Ctrl+V sent): {stop_to_paste:.0f} ms   target {STOP_TO_PASTE_TARGET_MS} ms: "
          f"{'met' if stop_to_paste <= STOP_TO_PASTE_TARGET_MS else 'missed'}")


if __name__ == "__main__":
    main()
