#!/usr/bin/env bash
# Runs a command in a headless sway session of its own (with XWayland), every write of the run
# inside one temporary folder that is removed afterwards, together with everything started here.
# sway refuses to run as root: run as root, it runs as a throwaway user made for the run and
# removed after it. The command gets SWAYSOCK, WAYLAND_DISPLAY (a path), DISPLAY (XWayland's) and
# SWAY_BINDINGS, a file the configuration includes: write it, then `swaymsg reload`. A virtual
# keyboard stays open all along, as a seat without one loses the first keys of every wtype run.
set -euo pipefail

root=$(mktemp -d -t talvo-sway-XXXXXX)
pids=()
rig_user=
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [[ -n $rig_user ]]; then
    pkill -u "$rig_user" 2>/dev/null || true
    userdel "$rig_user" 2>/dev/null || true
  fi
  rm -rf "$root"
}
trap cleanup EXIT

export HOME=$root XDG_RUNTIME_DIR=$root/run XDG_CACHE_HOME=$root/cache
export XDG_CONFIG_HOME=$root/config XDG_STATE_HOME=$root/state XDG_DATA_HOME=$root/data
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION DISPLAY WAYLAND_DISPLAY SWAYSOCK
export DBUS_SESSION_BUS_ADDRESS=unix:path=$root/no-session-bus
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QT_QUICK_BACKEND=software

# The compositor's own folder: its runtime folder (its sockets), its configuration.
session=$root/sway
mkdir -p "$session/run" && chmod 700 "$session/run"
export SWAY_BINDINGS=$session/bindings.conf
: >"$SWAY_BINDINGS"
cat >"$session/config" <<CONF
output HEADLESS-1 resolution 1280x720 position 0 0
xwayland enable
default_border none
focus_follows_mouse no
include $SWAY_BINDINGS
CONF
as_rig=()
if [[ $(id -u) -eq 0 ]]; then
  rig_user=talvo-rig-$$
  useradd -M -d "$session" -s /usr/sbin/nologin "$rig_user"
  chown -R "$rig_user:" "$session"
  chmod 755 "$root"
  as_rig=(setpriv "--reuid=$rig_user" "--regid=$rig_user" --init-groups)
fi
"${as_rig[@]}" env -i HOME="$session" PATH=/usr/bin:/bin LANG=C.UTF-8 \
  XDG_RUNTIME_DIR="$session/run" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
  WLR_RENDERER=pixman sway -c "$session/config" >"$root/sway.log" 2>&1 &
pids+=($!)
until SWAYSOCK=$(ls "$session/run"/sway-ipc.*.sock 2>/dev/null) && [[ -n $SWAYSOCK ]] &&
  SWAYSOCK=$SWAYSOCK timeout 5 swaymsg -t get_version >/dev/null 2>&1; do
  kill -0 "${pids[0]}" 2>/dev/null || { cat "$root/sway.log" >&2; exit 1; }
  sleep 0.02
done
export SWAYSOCK
export WAYLAND_DISPLAY=$session/run/wayland-1
# XWayland's display, as sway gives it to the programs it starts. It lets in its own user only:
# when that is the throwaway one, it is opened to this run's (the X server is the run's alone).
cat >"$session/open-display.py" <<'PY'
import ctypes, os, sys
x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
display = ctypes.c_void_p(x11.XOpenDisplay(None))
if not display:
    sys.exit(1)
x11.XDisableAccessControl(display)
x11.XSync(display, 0)
with open(sys.argv[1] + ".part", "w") as out:
    out.write(os.environ["DISPLAY"])
os.rename(sys.argv[1] + ".part", sys.argv[1])
PY
chmod 644 "$session/open-display.py"
timeout 5 swaymsg exec "/usr/bin/python3 $session/open-display.py $session/display" >/dev/null
until [[ -s $session/display ]]; do sleep 0.02; done
DISPLAY=$(cat "$session/display")
export DISPLAY

wtype -s 86400000 &
pids+=($!)

"$@"
