"""A minimal org.kde.StatusNotifierWatcher for the test bus: app indicators
register with it, and each registration is printed as a JSON line
({"service": <bus name>, "path": <item object path>}); so is each property
read ({"read": <property>}), before it is answered; {"ready": true} once the
name is owned. Stands in for the desktop's tray host, which cannot run here.
With --no-host it says that no host has registered, as a watcher does on a
desktop whose panel shows no tray."""
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""

items = []
host = "--no-host" not in sys.argv[1:]


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        arg = params.unpack()[0]
        # Items name either their object path (service = the caller) or a bus name.
        service, obj = (sender, arg) if arg.startswith("/") else (arg, "/StatusNotifierItem")
        items.append(service + obj)
        invocation.return_value(None)
        conn.emit_signal(None, path, iface, "StatusNotifierItemRegistered", GLib.Variant("(s)", (service + obj,)))
        print(json.dumps({"service": service, "path": obj}), flush=True)
    else:
        invocation.return_value(None)


def on_get(conn, sender, path, iface, name):
    print(json.dumps({"read": name}), flush=True)
    return {
        "RegisteredStatusNotifierItems": GLib.Variant("as", items),
        "IsStatusNotifierHostRegistered": GLib.Variant("b", host),
        "ProtocolVersion": GLib.Variant("i", 0),
    }[name]


def main():
    conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    conn.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)
    Gio.bus_own_name_on_connection(conn, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                                   lambda *a: print(json.dumps({"ready": True}), flush=True), None)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
