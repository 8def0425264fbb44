#!/usr/bin/python3
"""systemd's user manager as far as Talvo asks it, on the session bus: it knows one unit,
talvo-server.service, and starting it runs the command given on the command line.
Prints "ready" once it owns the manager's name, and each start it is asked for."""
import signal
import subprocess
import sys

from gi.repository import Gio, GLib

INTERFACE = """<node><interface name="org.freedesktop.systemd1.Manager">
  <method name="GetUnitFileState"><arg type="s" direction="in"/><arg type="s" direction="out"/></method>
  <method name="StartUnit"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="o" direction="out"/></method>
</interface></node>"""
UNIT = "talvo-server.service"
command = sys.argv[1:]
started = []
loop = GLib.MainLoop()


def on_call(_bus, _sender, _path, _interface, method, parameters, invocation):
    unit = parameters.unpack()[0]
    if unit != UNIT:
        invocation.return_dbus_error("org.freedesktop.systemd1.NoSuchUnit", f"Unit {unit} not found.")
    elif method == "GetUnitFileState":
        invocation.return_value(GLib.Variant("(s)", ("disabled",)))
    else:
        started.append(subprocess.Popen(command))
        print(f"started {unit} ({parameters.unpack()[1]})", flush=True)
        invocation.return_value(GLib.Variant("(o)", ("/org/freedesktop/systemd1/job/1",)))


def stop(*_):
    for process in started:
        process.terminate()
        process.wait()
    loop.quit()


bus = Gio.bus_get_sync(Gio.BusType.SESSION)
node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
bus.register_object("/org/freedesktop/systemd1", node.interfaces[0], on_call, None, None)
Gio.bus_own_name_on_connection(bus, "org.freedesktop.systemd1", Gio.BusNameOwnerFlags.NONE,
                               lambda *_: print("ready", flush=True), None)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, stop)
loop.run()
