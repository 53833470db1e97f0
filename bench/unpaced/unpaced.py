"""Answers of the real program while it captures from ALSA's "null" device,
which delivers audio as fast as it is read. For each run (a program of its
own, under GNOME on Wayland so that the ToggleDictation service exists):

  stop      ToggleDictation during capture; the page's stop_audio_capture,
            from its call to its answer (the page's clock)
  sigterm   capturing again, SIGTERM to the process having exited 0
  rss       resident memory of the program after CAPTURE_S seconds of capture

Prints the medians and the worst of the runs beside the targets (stop within
100 ms, exit within 1 s, memory flat).

    scripts/session /usr/bin/python3 bench/unpaced/unpaced.py [build dir] [runs]
"""
import os
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import drive  # noqa: E402

build = drive.build_dir()
runs = drive.number(7)

from zolan_e2e import Program  # noqa: E402

SCENARIO = os.path.join(drive.SOURCE, "tests", "audio", "unpaced_device_scenario.js")
GNOME_WAYLAND = {"XDG_CURRENT_DESKTOP": "GNOME", "XDG_SESSION_TYPE": "wayland"}
TOGGLE = ["dbus-send", "--session", "--print-reply", "--type=method_call", "--dest=com.talvoro.zolan",
          "/com/talvoro/Zolan", "com.talvoro.zolan.ToggleDictation"]
CAPTURE_S = 5
STOP_TARGET_MS = 100
EXIT_TARGET_MS = 1000
MIB = 1024 * 1024



def one_run():
    with Program("zolan-test-app", scenario=SCENARIO, env=GNOME_WAYLAND) as prog:
        if prog.probe_entry("start", 60)["start"] != {"ok": True, "value": "null"}:
            raise SystemExit("bench: capture from the null device did not start")
        prog.wait_for(r"^\[Audio\] Stream started$")
        at_start = prog.rss()
        time.sleep(CAPTURE_S)
        grown = prog.rss() - at_start
        subprocess.run(TOGGLE, capture_output=True, check=True, timeout=60)
        stop_ms = prog.probe_entry("stop", 60)["answeredMs"]
        prog.probe_entry("restart", 60)
        prog.wait_for(r'^\[TestProbe\] "flowing again"$')
        asked = time.monotonic()
        prog.proc.send_signal(signal.SIGTERM)
        code = prog.wait_exit(60)
        exit_ms = (time.monotonic() - asked) * 1000
        if code != 0:
            raise SystemExit(f"bench: exit code {code} after SIGTERM")
        return stop_ms, exit_ms, grown


def main():
    results = []
    for i in range(runs):
        stop_ms, exit_ms, grown = one_run()
        results.append((stop_ms, exit_ms, grown))
        print(f"run {i + 1}: stop {stop_ms:.1f} ms, exit {exit_ms:.0f} ms, "
              f"memory {grown / MIB:+.1f} MiB over {CAPTURE_S} s of capture", flush=True)
    stops, exits, growth = zip(*results)
    print(f"stop answered:   median {statistics.median(stops):.1f} ms, worst {max(stops):.1f} ms "
          f"(target {STOP_TARGET_MS} ms)")
    print(f"SIGTERM to exit: median {statistics.median(exits):.0f} ms, worst {max(exits):.0f} ms "
          f"(target {EXIT_TARGET_MS} ms)")
    print(f"memory growth:   median {statistics.median(growth) / MIB:+.1f} MiB, "
          f"worst {max(growth) / MIB:+.1f} MiB over {CAPTURE_S} s")


if __name__ == "__main__":
    main()
