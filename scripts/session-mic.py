#!/usr/bin/python3
"""session-mic.py FIFO RAW BYTES_PER_SECOND CHUNK_BYTES

The headless session's microphone: feeds the raw audio file RAW, over and
over, into FIFO at its real rate, CHUNK_BYTES at a time, for ALSA's file
plugin to read as the "infile" of a capture device. A plain file there would
be read as fast as the reader asks (minutes of audio in a second).

Like a real microphone it runs whether anybody listens or not: a chunk that
finds the pipe full is gone. The pipe holds one page, so a capture that
starts gets at most one stale chunk. Writes "ready" on standard output once
the FIFO is open; runs until SIGTERM.
"""
import fcntl
import os
import signal
import sys
import time

F_SETPIPE_SZ = 1031


def main():
    fifo, raw, rate, chunk = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    with open(raw, "rb") as f:
        audio = f.read()
    audio = audio[:len(audio) - len(audio) % chunk] or bytes(chunk)
    # Read-write: opening never waits for a reader, and a reader that closes
    # (ALSA opens a device several times) never breaks the pipe.
    fd = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
    fcntl.fcntl(fd, F_SETPIPE_SZ, 4096)
    print("ready", flush=True)
    period = chunk / rate
    due = time.monotonic()
    pos = 0
    while True:
        try:
            # At most one page, so the write is atomic: a reader never sees half a chunk.
            os.write(fd, audio[pos:pos + chunk])
        except BlockingIOError:
            pass
        pos = (pos + chunk) % len(audio)
        due += period
        delay = due - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        else:
            due = time.monotonic()  # fell behind (a loaded machine): go on from now, never in a burst


if __name__ == "__main__":
    main()
