#!/usr/bin/python3
"""The desktop portal's global shortcuts and remote desktop on the session bus, as Debian 12's
xdg-desktop-portal (version 1 of each) answers once the user agreed, so that a test needs neither
a desktop nor anyone to answer its dialogs.
Prints "ready" once it owns the portal's name, then a line for each call it is asked for. Reads
commands on stdin, one a line: "press ID" and "release ID" send Activated and Deactivated for the
last shortcuts session; "deny" makes the next BindShortcuts or Start answer that the user
cancelled; "close" ends the last session from the portal's side, as a desktop that revokes it.
Written with Gio, as the other stand-ins are, so that it needs nothing beyond python3-gi."""
import signal
import sys

from gi.repository import Gio, GLib

XML = """<node>
<interface name="org.freedesktop.portal.GlobalShortcuts">
  <method name="CreateSession">
    <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
  </method>
  <method name="BindShortcuts">
    <arg type="o" name="session_handle" direction="in"/>
    <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
    <arg type="s" name="parent_window" direction="in"/>
    <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
  </method>
  <method name="ListShortcuts">
    <arg type="o" name="session_handle" direction="in"/>
    <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
  </method>
  <signal name="Activated">
    <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
    <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
  </signal>
  <signal name="Deactivated">
    <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
    <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
  </signal>
  <property name="version" type="u" access="read"/>
</interface>
<interface name="org.freedesktop.portal.RemoteDesktop">
  <method name="CreateSession">
    <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
  </method>
  <method name="SelectDevices">
    <arg type="o" name="session_handle" direction="in"/>
    <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
  </method>
  <method name="Start">
    <arg type="o" name="session_handle" direction="in"/>
    <arg type="s" name="parent_window" direction="in"/>
    <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
  </method>
  <method name="NotifyKeyboardKeysym">
    <arg type="o" name="session_handle" direction="in"/>
    <arg type="a{sv}" name="options" direction="in"/>
    <arg type="i" name="keysym" direction="in"/><arg type="u" name="state" direction="in"/>
  </method>
  <property name="AvailableDeviceTypes" type="u" access="read"/>
  <property name="version" type="u" access="read"/>
</interface>
<interface name="org.freedesktop.portal.Request">
  <method name="Close"/>
  <signal name="Response"><arg type="u" name="response"/><arg type="a{sv}" name="results"/></signal>
</interface>
<interface name="org.freedesktop.portal.Session">
  <method name="Close"/>
  <signal name="Closed"><arg type="a{sv}" name="details"/></signal>
</interface>
</node>"""
DESKTOP = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
REMOTE = "org.freedesktop.portal.RemoteDesktop"
REQUEST = "org.freedesktop.portal.Request"
SESSION = "org.freedesktop.portal.Session"
KEYBOARD = 1
PROPERTIES = {SHORTCUTS: {"version": 1}, REMOTE: {"version": 1, "AvailableDeviceTypes": 7}}

bus = Gio.bus_get_sync(Gio.BusType.SESSION)
node = Gio.DBusNodeInfo.new_for_xml(XML)
loop = GLib.MainLoop()
sessions = []  # the open ones, the newest last
requests = {}  # path: registration, until answered or closed
deny = [False]
failed = [False]


class Refused(Exception):
    def __init__(self, name, message):
        super().__init__(message)
        self.name = name


def log(line):
    print(line, flush=True)


def handle(kind, sender, token):
    """The portal's object paths are the caller's unique name and the token it chose."""
    return f"{DESKTOP}/{kind}/{sender[1:].replace('.', '_')}/{token}"


def register(path, interface):
    return bus.register_object(path, node.lookup_interface(interface), on_call, None, None)


def answer(sender, options, response, results=None):
    """Answers through a Request object after the method has returned its path, as the portal
    does; a client that subscribed to that path before calling hears the Response."""
    path = handle("request", sender, options.get("handle_token", "t"))
    requests[path] = register(path, REQUEST)
    GLib.idle_add(respond, path, response, results or {})
    return path


def respond(path, response, results):
    if path in requests:  # unless the client closed it first
        bus.emit_signal(None, path, REQUEST, "Response",
                        GLib.Variant("(ua{sv})", (response, results)))
        close_request(None, path)


def close_request(_sender, path):
    bus.unregister_object(requests.pop(path))


def cancelled():
    denied, deny[0] = deny[0], False
    return denied


def shortcuts_list(shortcuts):
    return GLib.Variant("a(sa{sv})", [
        (name, {"description": GLib.Variant("s", description),
                "trigger_description": GLib.Variant("s", trigger)})
        for name, description, trigger in shortcuts])


class Session:
    def __init__(self, path, kind, sender):
        self.registration = register(path, SESSION)
        self.path, self.kind = path, kind
        self.shortcuts, self.devices, self.started = [], 7, False
        sessions.append(self)
        # The portal ends a client's sessions when it leaves the bus.
        self.watch = Gio.bus_watch_name_on_connection(
            bus, sender, Gio.BusNameWatcherFlags.NONE, None, lambda *_: self.end())

    def end(self):
        if self in sessions:
            sessions.remove(self)
            Gio.bus_unwatch_name(self.watch)
            bus.unregister_object(self.registration)


def session(path, sender, kind):
    for s in sessions:
        if s.path == path and s.kind == kind and s.path.startswith(handle("session", sender, "")):
            return s
    raise Refused("org.freedesktop.DBus.Error.AccessDenied", "Invalid session")


def close(s):
    bus.emit_signal(None, s.path, SESSION, "Closed", GLib.Variant("(a{sv})", ({},)))
    s.end()


def close_session(_sender, path):
    s = next(s for s in sessions if s.path == path)
    log(f"Close {s.kind}")
    s.end()


def create_session(kind, sender, options):
    log(f"CreateSession {kind}")
    if "session_handle_token" not in options:  # the portal can't name the session then
        return answer(sender, options, 2)
    path = handle("session", sender, options["session_handle_token"])
    Session(path, kind, sender)
    # The portal gives the session's path as a string, not an object path.
    return answer(sender, options, 0, {"session_handle": GLib.Variant("s", path)})


def bind_shortcuts(sender, session_handle, shortcuts, _parent_window, options):
    s = session(session_handle, sender, "GlobalShortcuts")
    log("BindShortcuts " + ",".join(name for name, _ in shortcuts))
    if cancelled():
        return answer(sender, options, 1)
    # What comes back describes the trigger the user was given; here the one asked for.
    s.shortcuts = [(name, props.get("description", ""), props.get("preferred_trigger", ""))
                   for name, props in shortcuts]
    return answer(sender, options, 0, {"shortcuts": shortcuts_list(s.shortcuts)})


def list_shortcuts(sender, session_handle, options):
    s = session(session_handle, sender, "GlobalShortcuts")
    log("ListShortcuts")
    return answer(sender, options, 0, {"shortcuts": shortcuts_list(s.shortcuts)})


def select_devices(sender, session_handle, options):
    s = session(session_handle, sender, "RemoteDesktop")
    s.devices = int(options.get("types", 7))  # 1.16 ignores persist_mode and restore_token
    log(f"SelectDevices {s.devices}")
    return answer(sender, options, 0)


def start(sender, session_handle, _parent_window, options):
    s = session(session_handle, sender, "RemoteDesktop")
    log("Start")
    if cancelled():  # the portal closes a session whose start the user refused
        path = answer(sender, options, 1)
        GLib.idle_add(close, s)
        return path
    s.started = True
    return answer(sender, options, 0, {"devices": GLib.Variant("u", s.devices)})


def notify_keyboard_keysym(sender, session_handle, _options, keysym, state):
    s = session(session_handle, sender, "RemoteDesktop")
    if not (s.started and s.devices & KEYBOARD):
        raise Refused("org.freedesktop.DBus.Error.Failed",
                      "Session doesn't have access to a device of type: keyboard")
    log(f"NotifyKeyboardKeysym {keysym} {state}")


# Request and Session calls are told their object's path; the portal's own are not.
CALLS = {
    (SHORTCUTS, "CreateSession"): lambda sender, options: create_session(
        "GlobalShortcuts", sender, options),
    (SHORTCUTS, "BindShortcuts"): bind_shortcuts,
    (SHORTCUTS, "ListShortcuts"): list_shortcuts,
    (REMOTE, "CreateSession"): lambda sender, options: create_session(
        "RemoteDesktop", sender, options),
    (REMOTE, "SelectDevices"): select_devices,
    (REMOTE, "Start"): start,
    (REMOTE, "NotifyKeyboardKeysym"): notify_keyboard_keysym,
}
OBJECT_CALLS = {(REQUEST, "Close"): close_request, (SESSION, "Close"): close_session}


def on_call(_bus, sender, path, interface, method, parameters, invocation):
    try:
        if (interface, method) in OBJECT_CALLS:
            result = OBJECT_CALLS[interface, method](sender, path)
        else:
            result = CALLS[interface, method](sender, *parameters.unpack())
    except Refused as e:
        invocation.return_dbus_error(e.name, str(e))
    except GLib.Error as e:  # a path that is taken already
        invocation.return_gerror(e)
    else:
        invocation.return_value(None if result is None else GLib.Variant("(o)", (result,)))


def on_get_property(_bus, _sender, _path, interface, name):
    return GLib.Variant("u", PROPERTIES[interface][name])


def command(channel, condition):
    status, line, _, _ = channel.read_line()
    if status == GLib.IOStatus.EOF:
        return False  # a test that sends nothing may leave stdin closed: keep serving
    verb, _, argument = line.strip().partition(" ")
    shortcuts = [s for s in sessions if s.kind == "GlobalShortcuts"]
    if verb == "deny":
        deny[0] = True
    elif verb == "close" and sessions:
        close(sessions[-1])
    elif verb in ("press", "release") and shortcuts:
        member = "Activated" if verb == "press" else "Deactivated"
        milliseconds = GLib.get_monotonic_time() // 1000
        bus.emit_signal(None, DESKTOP, SHORTCUTS, member, GLib.Variant(
            "(osta{sv})", (shortcuts[-1].path, argument, milliseconds, {})))
    else:
        print(f"stand-in-portal: nothing to do for {line.strip()!r}", file=sys.stderr, flush=True)
    return True


def lost(connection, name):
    if connection:  # without one the bus has gone, which needs no word
        print(f"stand-in-portal: {name} is taken", file=sys.stderr, flush=True)
    failed[0] = True
    loop.quit()


for interface in (SHORTCUTS, REMOTE):
    bus.register_object(DESKTOP, node.lookup_interface(interface), on_call, on_get_property, None)
Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                               lambda *_: log("ready"), lost)
GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.PRIORITY_DEFAULT,
                  GLib.IOCondition.IN | GLib.IOCondition.HUP, command)
for number in (signal.SIGTERM, signal.SIGINT):
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, number, loop.quit)
loop.run()
sys.exit(failed[0])
