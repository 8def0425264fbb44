#!/usr/bin/env bash
# Runs a command with a sound server of its own: PulseAudio whose default source "vmic" hears
# whatever is played to the sink "micfeed" (paplay --device=micfeed speech.wav). The server's
# files (socket, runtime and state folders, log) are inside one temporary folder that is removed
# afterwards, together with the server. Only PULSE_SERVER changes for the command, so this
# composes with with-desktop.sh in either order.
set -euo pipefail

root=$(mktemp -d -t talvo-sound-XXXXXX)
pid=
cleanup() {
  if [[ -n $pid ]]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$root"
}
trap cleanup EXIT

mkdir -p "$root/run" "$root/home" "$root/config" && chmod 700 "$root/run"
socket=$root/run/native

# Without norewinds the null sinks' monitors deliver seconds late and lose the tail.
cat >"$root/rig.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$socket
load-module module-null-sink sink_name=spk norewinds=1
load-module module-null-sink sink_name=micfeed rate=16000 channels=1 norewinds=1
load-module module-remap-source source_name=vmic master=micfeed.monitor
set-default-sink spk
set-default-source vmic
EOF

# The home and runtime folders are the server's alone: the command keeps its own.
env HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_RUNTIME_DIR="$root/run" \
  PULSE_RUNTIME_PATH="$root/run" PULSE_STATE_PATH="$root/state" \
  pulseaudio --daemonize=no --system=no --exit-idle-time=-1 -n -F "$root/rig.pa" \
    --disallow-exit=yes --realtime=no --high-priority=no --use-pid-file=no \
    --log-target=file:"$root/pulse.log" &
pid=$!

# Clients reach this server only, and its defaults are not overridden.
export PULSE_SERVER=unix:$socket
unset PULSE_SINK PULSE_SOURCE

until pactl info >/dev/null 2>&1; do
  kill -0 "$pid" 2>/dev/null || { cat "$root/pulse.log" >&2; exit 1; }
  sleep 0.02
done

"$@"
