"""Start-up benchmark of the real program under a headless session.

For each run: time from exec to "[Morvex] Setup complete. ..." and to the
page's first call over the bridge (the page drains the start-up login callback,
or logs its first diagnostic line), then the resident memory of the program and
its web processes after 5 s idle. Prints the median of the runs.

    scripts/session /usr/bin/python3 bench/startup/startup.py [build dir] [runs]
"""
import os
import re
import statistics
import subprocess
import sys
import threading
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
binary = os.path.join(build, "src", "talvoro-zolan")
SETUP = re.compile(r"^\[Morvex\] Setup complete\. Press your hotkey to start dictation\.$")
PAGE = re.compile(r"^\[Morvex\] Drained \d+ pending auth deep-link URLs$|^\[FrontendDiag\] ")


def memory_kib(pid):
    """(Rss, Pss) of one process; Pss shares each library page among its users."""
    rss = pss = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Rss:"):
                    rss = int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except FileNotFoundError:
        pass
    return rss, pss


def tree(pid):
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid="], capture_output=True, text=True).stdout.split("\n")
    children = {}
    for line in out:
        if line.strip():
            p, pp = map(int, line.split())
            children.setdefault(pp, []).append(p)
    todo, seen = [pid], []
    while todo:
        p = todo.pop()
        seen.append(p)
        todo.extend(children.get(p, []))
    return seen


def one_run():
    start = time.monotonic()
    proc = subprocess.Popen([binary, "talvoro://auth/callback?code=bench"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    marks = {}

    def pump():
        for raw in iter(proc.stdout.readline, b""):
            line = raw.decode("utf-8", "replace").rstrip("\n")
            now = time.monotonic() - start
            if "setup" not in marks and SETUP.search(line):
                marks["setup"] = now
            if "page" not in marks and PAGE.search(line):
                marks["page"] = now

    t = threading.Thread(target=pump, daemon=True)
    t.start()
    deadline = time.monotonic() + 20
    while ("setup" not in marks or "page" not in marks) and time.monotonic() < deadline:
        time.sleep(0.005)
    time.sleep(5)
    mem = [memory_kib(p) for p in tree(proc.pid)]
    proc.terminate()
    proc.wait(10)
    return marks.get("setup"), marks.get("page"), sum(m[0] for m in mem) / 1024, sum(m[1] for m in mem) / 1024


results = [one_run() for _ in range(runs)]
setup = statistics.median(r[0] for r in results if r[0] is not None)
page = statistics.median(r[1] for r in results if r[1] is not None)
rss = statistics.median(r[2] for r in results)
pss = statistics.median(r[3] for r in results)
print(f"startup: runs={runs}")
print(f"startup: exec -> setup complete   median {setup * 1000:.0f} ms (target 150 ms)")
print(f"startup: exec -> first page call  median {page * 1000:.0f} ms (target 600 ms)")
print(f"startup: resident memory after 5 s (program + web processes) median {rss:.0f} MiB RSS, "
      f"{pss:.0f} MiB PSS (target 150 MiB)")
