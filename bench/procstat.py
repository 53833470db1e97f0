"""What the benchmarks read of a process from /proc: CPU time, resident
memory, names, and the WebKit helper processes a program has started."""
import os

TICKS = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")


def stat(pid, tid=None):
    """(CPU seconds, resident bytes) of a process, or of one of its threads."""
    path = f"/proc/{pid}/task/{tid}/stat" if tid else f"/proc/{pid}/stat"
    with open(path, encoding="ascii", errors="replace") as f:
        fields = f.read().rpartition(")")[2].split()
    # fields[0] is the state (field 3); utime and stime are fields 14 and 15, rss is 24.
    return (int(fields[11]) + int(fields[12])) / TICKS, int(fields[21]) * PAGE


def comm(pid, tid=None):
    path = f"/proc/{pid}/task/{tid}/comm" if tid else f"/proc/{pid}/comm"
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read().strip()
    except OSError:
        return ""


def webkit_children(host):
    """{"web": pid, "network": pid} of the host's WebKit helper processes."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="ascii", errors="replace") as f:
                ppid = int(f.read().rpartition(")")[2].split()[1])
        except OSError:
            continue
        if ppid != host:
            continue
        name = comm(entry)
        if name.startswith("WebKitWebProc"):
            found["web"] = int(entry)
        elif name.startswith("WebKitNetwork"):
            found["network"] = int(entry)
    return found
