"""The real indicator on the test bus: its menu read and clicked over
dbusmenu (as a tray host would), the events the page sees, quit, and the
icon file it was given; without a tray host to show it, the program says so;
an indicator that lost its library's start-up race is built again."""
import json
import os
import re
import stat
import time
import unittest

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

from zolan_e2e import Program, main  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
MARK = "\u2713 "
SN_WATCHER = os.path.join(HERE, "fake_sn_watcher.py")
NO_TRAY_HOST = ("[Tray] No tray host is registered (no StatusNotifierItem host on the session bus): the tray icon "
                "and its menu show nowhere. On GNOME, install and enable the AppIndicator extension.")
SIGNED_OUT = "Login to Talvoro | --- | About Talvoro Zolan | --- | Quit"
# Preloaded, it makes the indicator library lose its start-up race (late_indicator_bus.c).
LATE_INDICATOR_BUS = os.environ["ZOLAN_LATE_INDICATOR_BUS"]
LOST_RACE = "g_dbus_proxy_new: assertion 'G_IS_DBUS_CONNECTION (connection)' failed"
REBUILT = (r"^\[Tray\] The tray icon has not connected to org\.kde\.StatusNotifierWatcher within \d+ ms; "
           r"rebuilding it \(1 of 3\)$")
ITEM_PROPS = ("Id", "Category", "Status", "Title", "IconName")


def signed_in(submenu):
    return ("Start Dictation | --- | Logged in as: tray@example.com(off) | --- | Select Style{" + submenu
            + "} | --- | Settings | Logout | --- | Quit")


class Indicator:
    def __init__(self, service, path):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.service = service
        self.path = path
        self.menu_path = self.prop("Menu")

    def call(self, path, iface, method, args, reply):
        return self.bus.call_sync(self.service, path, iface, method, args, GLib.VariantType(reply) if reply else None,
                                  Gio.DBusCallFlags.NONE, 5000, None).unpack()

    def prop(self, name):
        return self.call(self.path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), "(v)")[0]

    def layout(self):
        _, root = self.call(self.menu_path, "com.canonical.dbusmenu", "GetLayout",
                            GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        return root[2]

    def describe(self, nodes=None):
        parts = []
        for node_id, props, children in (self.layout() if nodes is None else nodes):
            if props.get("type") == "separator":
                parts.append("---")
                continue
            text = props.get("label", "") + ("" if props.get("enabled", True) else "(off)")
            if props.get("children-display") == "submenu":
                text += "{" + self.describe(children) + "}"
            parts.append(text)
        return " | ".join(parts)

    def find(self, label, nodes=None):
        for node_id, props, children in (self.layout() if nodes is None else nodes):
            if props.get("label") == label:
                return node_id
            found = self.find(label, children)
            if found is not None:
                return found
        return None

    def click(self, label):
        node_id = self.find(label)
        assert node_id is not None, f"no item {label!r} in {self.describe()}"
        self.call(self.menu_path, "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (node_id, "clicked", GLib.Variant("i", 0), 0)), None)

    def wait_layout(self, expected, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            got = self.describe()
            if got == expected or time.monotonic() > deadline:
                return got
            time.sleep(0.05)


def complaints(prog):
    """GLib's criticals and warnings, but for its line of the library's lost start-up race once the
    program has answered that by building its indicator again (a loaded machine loses it now and then)."""
    lines = [l for l in prog.err if "CRITICAL" in l or "WARNING" in l]
    if any(re.match(REBUILT, l) for l in prog.out):
        lines = [l for l in lines if LOST_RACE not in l]
    return lines


def watcher_answered(watcher, prop):
    """Once the watcher has been asked for `prop` and its answer has left it.

    It prints the question before answering; a round trip of our own behind
    that answer returns only after the answer was written to the bus, so
    anything sent to the program afterwards reaches it after the answer."""
    watcher.wait_for(r'^\{"read": "%s"\}$' % prop)
    Gio.bus_get_sync(Gio.BusType.SESSION, None).call_sync(
        "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        GLib.Variant("(ss)", ("org.kde.StatusNotifierWatcher", "ProtocolVersion")), GLib.VariantType("(v)"),
        Gio.DBusCallFlags.NONE, 5000, None)


def wait_probe(prog, entry, timeout=10):
    deadline = time.monotonic() + timeout
    while entry not in prog.probe_logs():
        if time.monotonic() > deadline:
            raise AssertionError(f"page never saw {entry}; stdout:\n" + "\n".join(prog.out))
        time.sleep(0.05)


class TrayMenu(unittest.TestCase):
    def test_menu_clicks_and_icon(self):
        with Program(PYTHON, args=[SN_WATCHER]) as watcher:
            watcher.wait_for(r'"ready"')
            with Program("zolan-test-app", scenario=os.path.join(HERE, "scenarios", "signed_in.js")) as prog:
                registered = json.loads(watcher.wait_for(r'^\{"service"').string)
                # Every click below reaches the program after the watcher's answer that a host is there.
                watcher_answered(watcher, "IsStatusNotifierHostRegistered")
                prog.wait_for(r'^\[TestProbe\] "signed-in"$')
                tray = Indicator(registered["service"], registered["path"])

                self.assertEqual(tray.wait_layout(signed_in(f"  No Style (Raw Text) | --- |   A | {MARK}B")),
                                 signed_in(f"  No Style (Raw Text) | --- |   A | {MARK}B"))
                self.check_icon(tray.prop("IconName"))

                tray.click("  A")
                wait_probe(prog, {"event": "style:changed", "payload": {"styleId": "a"}})
                self.assertIn("[Tray] Menu event: style_a", prog.out)
                expected = signed_in(f"  No Style (Raw Text) | --- | {MARK}A |   B")
                self.assertEqual(tray.wait_layout(expected), expected)

                tray.click("Start Dictation")
                wait_probe(prog, {"event": "toggle-dictation", "payload": None})

                tray.click("Logout")
                wait_probe(prog, {"event": "auth:logged-out", "payload": None})
                self.assertEqual(tray.wait_layout(SIGNED_OUT), SIGNED_OUT)

                tray.click("Quit")
                self.assertEqual(prog.wait_exit(15), 0)
                # Replacing menus under dbusmenu must not upset GTK.
                self.assertEqual(complaints(prog), [])
                self.assertNotIn(NO_TRAY_HOST, prog.err)

    def test_without_a_tray_host_the_program_says_so_once(self):
        # [what, the watcher's arguments; None: no watcher at all]
        for what, watcher_args in (("no watcher", None), ("a watcher without a host", ["--no-host"])):
            with self.subTest(what):
                watcher = Program(PYTHON, args=[SN_WATCHER, *watcher_args]) if watcher_args is not None else None
                try:
                    if watcher:
                        watcher.wait_for(r'"ready"')
                    with Program("zolan-test-app") as prog:
                        prog.wait_for("^" + re.escape(NO_TRAY_HOST) + "$", stream="err")
                        prog.wait_for(r"^\[Morvex\] Setup complete")
                        self.assertEqual(prog.stop(), 0)
                    self.assertEqual(prog.err.count(NO_TRAY_HOST), 1)
                    self.assertNotIn(NO_TRAY_HOST, prog.out)
                finally:
                    if watcher:
                        watcher.stop()

    def test_a_rebuild_the_tray_cannot_show_is_the_commands_error(self):
        with Program("zolan-test-app", scenario=os.path.join(HERE, "scenarios", "unshowable_style.js")) as prog:
            prog.wait_for(r'"logout"')
            logs = [l for l in prog.probe_logs() if isinstance(l, dict)]
            self.assertEqual([l for l in logs if "failed" in l], [])
            outcome = next(l for l in logs if "results" in l)
            error = "cannot show the menu item style_n: its label holds a NUL character"
            self.assertEqual(outcome["results"], [[cmd, {"ok": False, "error": error}] for cmd in
                                                  ("set_styles_cmd", "set_selected_style_cmd", "save_user_cmd",
                                                   "save_tokens_cmd")])
            # Each body ran before the rebuild failed.
            self.assertEqual(outcome["state"], {"email": "other@example.com", "access": "next-access",
                                                "styles": ["a", "n"], "selected": "a"})
            self.assertEqual(next(l for l in logs if "logout" in l)["logout"], {"ok": True, "value": None})
            # The two rebuilds of the sign-in and the one of the sign-out; the
            # failed ones left the old menu in place.
            self.assertEqual(prog.out.count("[Tray] Menu updated"), 3)
            self.assertEqual(prog.stop(), 0)

    def test_an_indicator_that_lost_its_start_up_race_is_built_again_as_it_was(self):
        def start(env):
            """The item a start registers (its properties and menu); the program quits from it."""
            with Program(PYTHON, args=[SN_WATCHER]) as watcher:
                watcher.wait_for(r'"ready"')
                with Program("zolan-test-app", env=env) as prog:
                    registered = json.loads(watcher.wait_for(r'^\{"service"').string)
                    tray = Indicator(registered["service"], registered["path"])
                    item = {name: tray.prop(name) for name in ITEM_PROPS}
                    item["menu"] = tray.wait_layout(SIGNED_OUT)
                    tray.click("Quit")
                    self.assertEqual(prog.wait_exit(15), 0)
                    return item, prog

        as_usual, usual = start(None)
        rebuilt, lost = start({"LD_PRELOAD": LATE_INDICATOR_BUS})
        self.assertEqual(rebuilt, as_usual)
        self.assertEqual(as_usual["menu"], SIGNED_OUT)
        # The first indicator did lose and was built again; nothing else went wrong.
        self.assertIn(LOST_RACE, "\n".join(lost.err))
        self.assertTrue([l for l in lost.out if re.match(REBUILT, l)], "\n".join(lost.out))
        self.assertEqual(complaints(lost), [])
        self.assertEqual(complaints(usual), [])

    def check_icon(self, path):
        runtime_dir = os.path.join(os.environ["XDG_RUNTIME_DIR"], "com.talvoro.zolan")
        self.assertEqual(os.path.dirname(path), runtime_dir)
        self.assertEqual(stat.S_IMODE(os.stat(runtime_dir).st_mode), 0o700)
        pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
        self.assertEqual((pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_has_alpha()), (32, 32, True))
        pixels, stride = pixbuf.get_pixels(), pixbuf.get_rowstride()

        def px(x, y):
            return tuple(pixels[y * stride + x * 4: y * stride + x * 4 + 4])
        self.assertEqual(px(16, 16), (139, 92, 246, 255))
        self.assertEqual(px(30, 16), (139, 92, 246, 190))
        self.assertEqual(px(0, 0)[3], 0)


if __name__ == "__main__":
    main()
