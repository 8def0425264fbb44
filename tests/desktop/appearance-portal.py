#!/usr/bin/python3
"""A stand-in for the desktop's settings portal on the session bus: it answers the appearance's
"color-scheme" with the number in the control file, and announces a change of that number.
Usage: appearance-portal.py <control file> <ready file>
"""
import sys

from gi.repository import Gio, GLib

INTERFACE = """<node><interface name="org.freedesktop.portal.Settings">
  <method name="Read">
    <arg type="s" name="namespace" direction="in"/><arg type="s" name="key" direction="in"/>
    <arg type="v" name="value" direction="out"/>
  </method>
  <signal name="SettingChanged">
    <arg type="s" name="namespace"/><arg type="s" name="key"/><arg type="v" name="value"/>
  </signal>
</interface></node>"""
PATH = "/org/freedesktop/portal/desktop"
control, ready = sys.argv[1], sys.argv[2]


def scheme():
    try:
        with open(control) as f:
            return int(f.read().strip() or 0)
    except (FileNotFoundError, ValueError):
        return 0


def call(connection, sender, path, interface, method, args, invocation):
    group, key = args.unpack()
    if (group, key) != ("org.freedesktop.appearance", "color-scheme"):
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "no such setting")
        return
    # The portal's Read wraps the value in one variant more than its signature says.
    invocation.return_value(GLib.Variant("(v)", (GLib.Variant("v", GLib.Variant("u", scheme())),)))


def acquired(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    connection.register_object(PATH, info, call, None, None)
    last = [scheme()]

    def watch():
        now = scheme()
        if now != last[0]:
            last[0] = now
            connection.emit_signal(None, PATH, "org.freedesktop.portal.Settings", "SettingChanged",
                                   GLib.Variant("(ssv)", ("org.freedesktop.appearance",
                                                          "color-scheme", GLib.Variant("u", now))))
        return True

    GLib.timeout_add(50, watch)
    with open(ready, "w") as f:
        f.write("ready\n")


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop",
                 Gio.BusNameOwnerFlags.NONE, None, acquired, None)
GLib.MainLoop().run()
