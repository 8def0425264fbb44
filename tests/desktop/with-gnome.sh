#!/usr/bin/env bash
# Runs a command in a headless GNOME session of its own: mutter as a Wayland compositor with a
# virtual monitor, its XWayland, and a session bus that its remote desktop service is on. Every
# write of the run stays inside one temporary folder that is removed afterwards, together with
# everything started here. The command gets WAYLAND_DISPLAY, DISPLAY and XAUTHORITY (XWayland's),
# DBUS_SESSION_BUS_ADDRESS and XDG_CURRENT_DESKTOP=GNOME.
set -euo pipefail

root=$(mktemp -d -t talvo-gnome-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT

export HOME=$root XDG_RUNTIME_DIR=$root/run XDG_CACHE_HOME=$root/cache
export XDG_CONFIG_HOME=$root/config XDG_STATE_HOME=$root/state XDG_DATA_HOME=$root/data
unset DISPLAY WAYLAND_DISPLAY SWAYSOCK DESKTOP_SESSION XAUTHORITY
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QT_QUICK_BACKEND=software

dbus-daemon --session --address="unix:path=$XDG_RUNTIME_DIR/bus" --nofork --nopidfile \
  >"$root/dbus.log" 2>&1 &
pids+=($!)
until [[ -S $XDG_RUNTIME_DIR/bus ]]; do sleep 0.02; done
export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus

XDG_SESSION_TYPE=wayland mutter --headless --wayland --virtual-monitor 1280x720 \
  >"$root/mutter.log" 2>&1 &
pids+=($!)
ready() {
  [[ -S $XDG_RUNTIME_DIR/wayland-0 ]] &&
    timeout 2 gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.gnome.Mutter.RemoteDesktop 2>/dev/null |
    grep -q true
}
until ready; do
  kill -0 "${pids[1]}" 2>/dev/null || { cat "$root/mutter.log" >&2; exit 1; }
  sleep 0.02
done
export WAYLAND_DISPLAY=wayland-0 XDG_CURRENT_DESKTOP=GNOME
# XWayland takes the first free display, and its log says which.
until DISPLAY=$(sed -n 's/.*Using public X11 display \(:[0-9]*\),.*/\1/p' "$root/mutter.log") &&
  [[ -n $DISPLAY && -S /tmp/.X11-unix/X${DISPLAY#:} ]]; do
  sleep 0.02
done
export DISPLAY
XAUTHORITY=$(ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* | head -1)
export XAUTHORITY

"$@"
