#!/usr/bin/python3
"""A media player on the session bus as MPRIS has it, for the pause while dictating: it owns
org.mpris.MediaPlayer2.<name> (the first argument) and starts in the playback status of the
second ("Playing", "Paused" or "Stopped"). Pause, Play and PlayPause change the status as a player
does. Prints "ready" once it owns its name, then a line for each call and property read. Reads "status X" lines on
stdin, the user changing the status by hand. Written with Gio, needing nothing beyond python3-gi."""
import signal
import sys

from gi.repository import Gio, GLib

XML = """<node>
<interface name="org.mpris.MediaPlayer2.Player">
  <method name="Pause"/><method name="Play"/><method name="PlayPause"/>
  <property name="PlaybackStatus" type="s" access="read"/>
</interface>
</node>"""
PATH = "/org/mpris/MediaPlayer2"
PLAYER = "org.mpris.MediaPlayer2.Player"
name, status = sys.argv[1], [sys.argv[2]]
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
loop = GLib.MainLoop()


def log(line):
    print(line, flush=True)


def on_call(connection, sender, path, interface, method, parameters, invocation):
    log(method)
    if method == "Pause" and status[0] == "Playing":
        status[0] = "Paused"
    elif method == "Play":
        status[0] = "Playing"
    elif method == "PlayPause":
        status[0] = "Paused" if status[0] == "Playing" else "Playing"
    invocation.return_value(None)


def on_get_property(connection, sender, path, interface, prop):
    log(f"get {prop}")
    return GLib.Variant("s", status[0])


def command(channel, condition):
    state, line, _, _ = channel.read_line()
    if state == GLib.IOStatus.EOF:
        return False
    verb, _, argument = line.strip().partition(" ")
    if verb == "status":
        status[0] = argument
        log(f"status {argument}")
    return True


node = Gio.DBusNodeInfo.new_for_xml(XML)
bus.register_object(PATH, node.lookup_interface(PLAYER), on_call, on_get_property, None)
Gio.bus_own_name_on_connection(bus, "org.mpris.MediaPlayer2." + name,
                               Gio.BusNameOwnerFlags.NONE, lambda *_: log("ready"),
                               lambda *_: loop.quit())
GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.PRIORITY_DEFAULT,
                  GLib.IOCondition.IN | GLib.IOCondition.HUP, command)
for number in (signal.SIGTERM, signal.SIGINT):
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, number, loop.quit)
loop.run()
