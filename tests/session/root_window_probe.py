#!/usr/bin/python3
"""root_window_probe.py MEETING NAME PEER

Run inside scripts/session, beside a peer session started at the same time.
Marks the session's X server with NAME (a property of its root window), meets
PEER in the shared directory MEETING once both servers are marked, and then
reads the mark back as X clients of this session reach their server: from
this network namespace, from a network namespace of its own (where only the
socket file in /tmp/.X11-unix leads to a server) and through that socket
file directly. Prints what it saw as one JSON line, then waits until the
peer has read too, so that both servers are up while either reads.
"""
import json
import os
import socket
import struct
import subprocess
import sys
import time

PROPERTY = "ZOLAN_SESSION_MARK"


def meet(meeting, name, peer, step):
    open(os.path.join(meeting, f"{name}.{step}"), "w").close()
    deadline = time.monotonic() + 120
    while not os.path.exists(os.path.join(meeting, f"{peer}.{step}")):
        if time.monotonic() > deadline:
            sys.exit(f"{peer} never reached {step}")
        time.sleep(0.02)


def mark(prefix=()):
    """The mark on the root window, as xprop run under `prefix` reads it."""
    done = subprocess.run([*prefix, "xprop", "-root", PROPERTY], capture_output=True, text=True)
    if done.returncode != 0:
        return {"error": done.stderr.strip()}
    return done.stdout.strip().partition(" = ")[2].strip('"')


def server_pid(address):
    """The pid of the process listening on a unix socket address."""
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(address)
        return struct.unpack("3i", s.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))[0]


def main(meeting, name, peer):
    display = int(os.environ["DISPLAY"].lstrip(":"))
    subprocess.run(["xprop", "-root", "-f", PROPERTY, "8s", "-set", PROPERTY, name], check=True)
    meet(meeting, name, peer, "marked")
    # A network namespace of its own; without root, inside a user namespace of its own too.
    nested = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-r", "-n"]
    seen = {
        "display": display,
        "here": mark(),
        "other_network": mark(nested),
        "socket_file_is_own_server": server_pid(f"/tmp/.X11-unix/X{display}") == server_pid(
            f"\0/tmp/.X11-unix/X{display}"),
    }
    meet(meeting, name, peer, "read")
    print(json.dumps(seen), flush=True)


if __name__ == "__main__":
    main(*sys.argv[1:])
