"""What a display frame costs WebKitGTK itself, under the same headless session
as the long-dictation benchmark (Xvfb, the session's renderer).

bench/frame_cost/frame_cost.cpp shows a 420 x 176 transparent window. Its page
either changes one 1 x 1 px box on every display frame ("frames") or draws
nothing after its first paint ("idle"). For each, RUNS times in turn, it takes
the CPU the UI process and its web process use over MEASURE_S seconds, as % of
one core, and the frames the page drew. The difference between the two is the
price of drawing on every display frame, before the page has drawn anything of
its own: the floor under the level display's figures in bench/long_dictation.

    scripts/session /usr/bin/python3 bench/frame_cost/frame_cost.py [build dir] [runs]
"""
import os
import re
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from procstat import stat, webkit_children  # noqa: E402

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
RUNS = int(sys.argv[2] if len(sys.argv) > 2 else 3)
BINARY = os.path.join(build, "bench", "frame_cost", "frame_cost")
SETTLE_S = 2
MEASURE_S = 10


def one_run(mode):
    proc = subprocess.Popen([BINARY, mode], stdout=subprocess.PIPE, text=True)
    lines = []
    loaded = threading.Event()

    def pump():
        for line in proc.stdout:
            lines.append(line.strip())
            if line.startswith("[FrameCost] loaded"):
                loaded.set()

    threading.Thread(target=pump, daemon=True).start()
    try:
        if not loaded.wait(30):
            raise SystemExit(f"frame_cost {mode}: the page did not load")
        loaded_at = time.monotonic()
        while (web := webkit_children(proc.pid).get("web")) is None:
            time.sleep(0.05)
        time.sleep(SETTLE_S)
        before = time.monotonic(), stat(proc.pid)[0], stat(web)[0]
        time.sleep(MEASURE_S)
        after = time.monotonic(), stat(proc.pid)[0], stat(web)[0]
    finally:
        proc.terminate()
        proc.wait(10)
    frames = next((int(m.group(1)) for m in map(re.compile(r"^\[FrameCost\] frames (\d+)$").match, lines) if m), 0)
    elapsed = after[0] - before[0]
    return (after[1] - before[1]) / elapsed * 100, (after[2] - before[2]) / elapsed * 100, frames / (after[0] - loaded_at)


def main():
    results = {"idle": [], "frames": []}
    for _ in range(RUNS):
        for mode in results:
            results[mode].append(one_run(mode))
    host = {m: statistics.median(r[0] for r in rows) for m, rows in results.items()}
    web = {m: statistics.median(r[1] for r in rows) for m, rows in results.items()}
    # The page reports every 60th frame, counted from its load.
    rate = statistics.median(r[2] for r in results["frames"])
    print(f"frame cost: medians of {RUNS} runs of {MEASURE_S} s, a shown 420 x 176 web view")
    print(f"{'page':<36} {'host':>8} {'web':>8}")
    print(f"{'draws nothing':<36} {host['idle']:6.1f} % {web['idle']:6.1f} %")
    print(f"{'one pixel on every display frame':<36} {host['frames']:6.1f} % {web['frames']:6.1f} %"
          f"   (about {rate:.0f} frames/s)")
    print(f"a display frame costs the host {(host['frames'] - host['idle']) * 10 / max(rate, 1):.2f} ms "
          f"and the web process {(web['frames'] - web['idle']) * 10 / max(rate, 1):.2f} ms of CPU")


if __name__ == "__main__":
    main()
