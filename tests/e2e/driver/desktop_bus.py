#!/usr/bin/python3
"""The desktop's side of a private session bus for e2e tests: a freedesktop notification server
(org.freedesktop.Notifications) that records what it is asked to show, and the XDG settings
portal's colour scheme (org.freedesktop.portal.Desktop, interface org.freedesktop.portal.Settings).

    desktop_bus.py RECORD_FILE [COLOR_SCHEME]

Every call it answers is appended to RECORD_FILE as one JSON line. Commands on standard input,
one a line: "click ID" invokes a notification's default action, as a click on it does;
"color-scheme N" changes the colour scheme (0 none, 1 dark, 2 light) and says so.

Runs on the system's Python, where python3-gi is installed."""

import json
import sys

from gi.repository import Gio, GLib

NOTIFICATIONS = "org.freedesktop.Notifications"
NOTIFICATIONS_PATH = "/org/freedesktop/Notifications"
PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"

INTERFACES = Gio.DBusNodeInfo.new_for_xml(f"""<node>
  <interface name="{NOTIFICATIONS}">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{{sv}}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="{SETTINGS}">
    <method name="Read">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>""")


class Desktop:
    def __init__(self, record_path, color_scheme):
        self.record_path = record_path
        self.color_scheme = color_scheme
        self.next_id = 1
        self.bus = None

    def record(self, entry):
        with open(self.record_path, "a") as out:
            out.write(json.dumps(entry) + "\n")

    def call(self, connection, sender, path, interface, method, parameters, invocation):
        args = parameters.unpack()
        self.record({"call": method, "args": [a for a in args if not isinstance(a, dict)]})
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
        elif method == "Notify":
            replaces = args[1]
            number = replaces or self.next_id
            if not replaces:
                self.next_id += 1
            invocation.return_value(GLib.Variant("(u)", (number,)))
        elif method == "CloseNotification":
            invocation.return_value(None)
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("recorder", "halverd", "1", "1.2")))
        elif method in ("Read", "ReadOne"):
            if args != ("org.freedesktop.appearance", "color-scheme"):
                invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound",
                                             "Requested setting not found")
                return
            value = GLib.Variant("u", self.color_scheme)
            if method == "Read":  # as version 1 answered: the value wrapped once more
                value = GLib.Variant("v", value)
            invocation.return_value(GLib.Variant("(v)", (value,)))

    def property(self, connection, sender, path, interface, name):
        return GLib.Variant("u", 2)

    def command(self, line):
        words = line.split()
        if words[:1] == ["click"]:
            number = int(words[1])
            self.bus.emit_signal(None, NOTIFICATIONS_PATH, NOTIFICATIONS, "ActionInvoked",
                                 GLib.Variant("(us)", (number, "default")))
            self.bus.emit_signal(None, NOTIFICATIONS_PATH, NOTIFICATIONS, "NotificationClosed",
                                 GLib.Variant("(uu)", (number, 2)))
        elif words[:1] == ["color-scheme"]:
            self.color_scheme = int(words[1])
            self.bus.emit_signal(None, PORTAL_PATH, SETTINGS, "SettingChanged",
                                 GLib.Variant("(ssv)", ("org.freedesktop.appearance",
                                                        "color-scheme",
                                                        GLib.Variant("u", self.color_scheme))))
        self.record({"done": line})


def main():
    desktop = Desktop(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 0)
    loop = GLib.MainLoop()
    desktop.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    for path, interface in ((NOTIFICATIONS_PATH, NOTIFICATIONS), (PORTAL_PATH, SETTINGS)):
        desktop.bus.register_object(path, INTERFACES.lookup_interface(interface), desktop.call,
                                    desktop.property, None)
    owned = []
    for name in (NOTIFICATIONS, PORTAL):
        Gio.bus_own_name_on_connection(
            desktop.bus, name, Gio.BusNameOwnerFlags.NONE,
            lambda _bus, name: (owned.append(name),
                                len(owned) == 2 and desktop.record({"ready": True})),
            lambda _bus, name: loop.quit())

    def on_input(channel, condition):
        line = channel.readline()
        if not line:
            loop.quit()
            return False
        desktop.command(line.strip())
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, on_input)
    loop.run()


if __name__ == "__main__":
    main()
