#!/usr/bin/python3
"""A paste target for the X11 suite: one GTK 3 window with a multi-line text
field that has the keyboard focus.

    paste_target.py TITLE

Prints "ready <X window id>" once the window is mapped, then one JSON line
{"text": ...} with the field's whole content after every change.
"""
import json
import sys

import gi
gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GdkX11, GLib, Gtk  # noqa: E402,F401


def main():
    window = Gtk.Window(title=sys.argv[1])
    window.set_default_size(400, 200)
    view = Gtk.TextView()
    window.add(view)
    buffer = view.get_buffer()
    buffer.connect("changed", lambda b: print(json.dumps({"text": b.get_text(b.get_start_iter(), b.get_end_iter(), True)}),
                                             flush=True))
    window.connect("destroy", Gtk.main_quit)

    def on_map(*_):
        print("ready", window.get_window().get_xid(), flush=True)
        return False
    window.connect("map-event", on_map)
    window.show_all()
    view.grab_focus()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, Gtk.main_quit)
    Gtk.main()


if __name__ == "__main__":
    main()
