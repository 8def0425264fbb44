#!/usr/bin/env bash
# Runs a command on a virtual desktop of its own: an X server and a window manager, with every
# write of the run (home, runtime and state folders) inside one temporary folder that is removed
# afterwards, together with everything started here.
set -euo pipefail

root=$(mktemp -d -t talvo-desktop-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT

export HOME=$root XDG_RUNTIME_DIR=$root/run XDG_CACHE_HOME=$root/cache
export XDG_CONFIG_HOME=$root/config XDG_STATE_HOME=$root/state XDG_DATA_HOME=$root/data
# No desktop's own tools (settings pages, openers, its session bus and what it says of the
# appearance) from the session this runs in; a test that needs a bus starts its own.
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION
export DBUS_SESSION_BUS_ADDRESS=unix:path=$root/no-session-bus
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# Software rendering: the same pixels on every machine, no GPU needed.
export QT_QUICK_BACKEND=software QT_QPA_PLATFORM=xcb

# The server picks a free display number and writes it once it accepts connections. Without
# -noreset it resets when its last client leaves, and a client connecting meanwhile (the window
# manager, while the readiness probe below disconnects) is turned away.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$root/display" 2>"$root/xvfb.log" &
pids+=($!)
until [[ -s $root/display ]]; do
  kill -0 "${pids[0]}" 2>/dev/null || { cat "$root/xvfb.log" >&2; exit 1; }
  sleep 0.02
done
export DISPLAY=:$(tr -d '\n' <"$root/display")

openbox --sm-disable >"$root/openbox.log" 2>&1 &
pids+=($!)
# Ready once it has claimed the window manager selection.
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  kill -0 "${pids[1]}" 2>/dev/null || { cat "$root/openbox.log" >&2; exit 1; }
  sleep 0.02
done

"$@"
