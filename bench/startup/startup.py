"""Start-up benchmark of the real program against a bare WebKitGTK page, under
a headless session.

The program and the bare page (bench/startup/bare_page.cpp: one hidden GTK
window, one web view, a tiny page from a custom scheme, one script message on
load) are run in turn, RUNS times each, so that whatever else runs on the
machine weighs on both alike. For each run it takes:

  exec -> setup complete    the program only: "[Morvex] Setup complete. ..."
  exec -> first page call   the program's page drains the start-up login
                            callback (or logs its first diagnostic line); the
                            bare page's first script message
  memory after 5 s idle     distinct physical pages of the process and its
                            web and network processes, from /proc/PID/pagemap
                            (each page counted once however many processes
                            map it; PSS swings with whatever else runs)

Prints the medians of both and the program's ratios against the targets.

    scripts/session /usr/bin/python3 bench/startup/startup.py [build dir] [runs, at least 9]
"""
import array
import os
import re
import statistics
import subprocess
import sys
import threading
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
runs = max(int(sys.argv[2]) if len(sys.argv) > 2 else 9, 9)
PROGRAM = [os.path.join(build, "src", "talvoro-zolan"), "talvoro://auth/callback?code=bench"]
BARE = [os.path.join(build, "bench", "startup", "bare_page")]
SETUP = re.compile(r"^\[Morvex\] Setup complete\. Press your hotkey to start dictation\.$")
PROGRAM_PAGE = re.compile(r"^\[Morvex\] Drained \d+ pending auth deep-link URLs$|^\[FrontendDiag\] ")
BARE_PAGE = re.compile(r"^\[BarePage\] first script message$")
IDLE_S = 5
SETUP_TARGET_MS = 150
PAGE_TARGET_RATIO = 1.15
MEMORY_TARGET_RATIO = 1.05

PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")
PRESENT = 1 << 63
PFN_MASK = (1 << 55) - 1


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


def resident_ranges(pid):
    """The address ranges of a process's mappings that hold resident pages."""
    ranges, current = [], None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = line.split(None, 1)[0]
            if not head.endswith(":"):
                start, end = head.split("-")
                current = [int(start, 16), int(end, 16), 0]
                ranges.append(current)
            elif head == "Rss:":
                current[2] = int(line.split()[1])
    return [(start, end) for start, end, rss in ranges if rss > 0]


def physical_pages(pids):
    """Frame numbers of the pages resident in any of `pids` (needs root to see them)."""
    frames = set()
    for pid in pids:
        try:
            with open(f"/proc/{pid}/pagemap", "rb") as f:
                for start, end in resident_ranges(pid):
                    f.seek(start // PAGE_SIZE * 8)
                    entries = array.array("Q")
                    entries.frombytes(f.read((end - start) // PAGE_SIZE * 8))
                    frames.update(e & PFN_MASK for e in entries if e & PRESENT)
        except (FileNotFoundError, ProcessLookupError):
            pass  # a process that ended meanwhile holds nothing
    frames.discard(0)  # without the right to see frame numbers every entry reads 0
    return frames


def one_run(argv, page_mark):
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    marks = {}
    seen = threading.Event()

    def pump():
        for raw in iter(proc.stdout.readline, b""):
            line = raw.decode("utf-8", "replace").rstrip("\n")
            now = time.monotonic() - start
            if "setup" not in marks and SETUP.search(line):
                marks["setup"] = now
            if "page" not in marks and page_mark.search(line):
                marks["page"] = now
                seen.set()

    t = threading.Thread(target=pump, daemon=True)
    t.start()
    seen.wait(30)
    time.sleep(IDLE_S)
    frames = physical_pages(tree(proc.pid))
    proc.terminate()
    proc.wait(15)
    t.join(5)
    return marks.get("setup"), marks.get("page"), len(frames) * PAGE_SIZE / 2**20


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")


program, bare = [], []
for _ in range(runs):
    program.append(one_run(PROGRAM, PROGRAM_PAGE))
    bare.append(one_run(BARE, BARE_PAGE))

setup = median(r[0] for r in program)
page_p, page_b = median(r[1] for r in program), median(r[1] for r in bare)
mem_p, mem_b = median(r[2] for r in program), median(r[2] for r in bare)
missing = sum(r[1] is None for r in program + bare)
print(f"startup: runs={runs} each, program and bare page alternately" + (f"; {missing} runs saw no page call" if missing else ""))
print(f"startup: exec -> setup complete     program {setup * 1000:.0f} ms (target {SETUP_TARGET_MS} ms)")
print(f"startup: exec -> first page call    program {page_p * 1000:.0f} ms, bare page {page_b * 1000:.0f} ms: "
      f"{page_p / page_b:.2f}x (target {PAGE_TARGET_RATIO:.2f}x)")
print(f"startup: memory after {IDLE_S} s idle (distinct physical pages, process tree)  program {mem_p:.0f} MiB, "
      f"bare page {mem_b:.0f} MiB: {mem_p / mem_b:.2f}x (target {MEMORY_TARGET_RATIO:.2f}x)")
