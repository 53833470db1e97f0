"""Another program holding the application's bus name: the real binary says
so on standard error and in the diagnostics log, and exits 1."""
import os
import subprocess
import unittest

from zolan_e2e import Program, desktop_log, main

BUS_NAME = "com.talvoro.zolan"
# Owns the name and exports nothing, as an unrelated program would.
HOLDER = f"""
from gi.repository import Gio, GLib
loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, {BUS_NAME!r}, Gio.BusNameOwnerFlags.NONE, None,
                 lambda *a: print("owned", flush=True), lambda *a: loop.quit())
loop.run()
"""
LINE = "[Morvex] Cannot start: another process holds the session bus name " + BUS_NAME


class TakenBusName(unittest.TestCase):
    def test_taken_name_is_reported_plainly(self):
        holder = Program("/usr/bin/python3", args=["-c", HOLDER])
        self.addCleanup(holder.__exit__)
        holder.wait_for(r"^owned$")

        prog = Program("talvoro-zolan", args=["--minimized"])
        self.addCleanup(prog.__exit__)
        self.assertEqual(prog.wait_exit(), 1)
        self.assertEqual(prog.err, [LINE])
        self.assertEqual(prog.out, [LINE])
        self.assertIn(" " + LINE + "\n", desktop_log())
        holder.stop()


if __name__ == "__main__":
    main()
