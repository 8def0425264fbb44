#!/usr/bin/env bash
# The microphone chosen and the cues, on the virtual desktop and sound server the wrappers
# provide. Two microphones: the default "vmic" (fed through "micfeed") and a USB one plugged in
# (fed through "usbfeed"), chosen in the preferences. Speech into the chosen one is what is
# dictated; unplugged, the default stands in and the HUD says so; plugged in again, it is used
# again. And what the speakers play reaches the default microphone, as in a room: the start cue is
# heard in the recording, yet a silent dictation transcribes to nothing and a spoken one to exactly
# the words said.
# Screenshots of the HUD saying the default stands in, and of the General tab's microphone list.
# Usage: desktop-sounds.sh <talvo> <talvo-server> <folder for screenshots>
set -euo pipefail
talvo=$1
server=$2
shots=$3
mkdir -p "$shots"
work=$(mktemp -d -p "$XDG_RUNTIME_DIR" sounds-XXXXXX)
sentence="please send the quarterly report to the marketing team by friday"
source "$(dirname "${BASH_SOURCE[0]}")/desktop-lib.sh"
tests=$(dirname "$talvo")/tests
editor_text() { cat "$work/editor.txt" 2>/dev/null || true; }

# The USB microphone, plugged in; unplugged with `unplug`.
pactl load-module module-null-sink sink_name=usbfeed rate=16000 channels=1 norewinds=1 >/dev/null
plug() {
  usb_module=$(pactl load-module module-remap-source source_name=usbmic master=usbfeed.monitor \
    source_properties=device.description=USB-Microphone)
}
unplug() { pactl unload-module "$usb_module"; }
plug

flite -voice rms -t "$sentence" -o "$work/speech.wav"
start_server "$server"
sign_in_as sounds@example.com
mkdir -p "$XDG_CONFIG_HOME/talvo"
echo '{"microphone.source": "usbmic", "microphone.description": "USB-Microphone"}' \
  >"$XDG_CONFIG_HOME/talvo/preferences.json"
start_signed_in_talvo
open_editor

# Holds the chord while $1 runs (after the recording began), then lets go and waits for the
# dictation's outcome at the server.
outcomes() {
  python3 - "$work/server/talvo.sqlite3" <<'PY'
import json, sqlite3, sys
rows = sqlite3.connect(sys.argv[1]).execute("SELECT event FROM events").fetchall()
print(sum(1 for (event,) in rows if "success" in json.loads(event)))
PY
}
dictate() {
  local done begun
  done=$(outcomes)
  begun=$(count 'beginDictation: hud_show')
  focus "$editor"
  xdotool keydown ctrl alt
  wait_for "(( \$(count 'beginDictation: hud_show') > $begun ))"
  eval "$1"
  xdotool keyup alt ctrl
  wait_for "(( \$(outcomes) > $done ))"
}
# The HUD's line under its pill is drawn (the HUD sits at the bottom middle of the rig's screen).
hud_hint_shown() {
  import -window root png:- | convert - -crop 360x24+780+988 -format '%[fx:maxima>0.5]' info: |
    grep -q 1
}
recorded_from() { grep 'capturing from' "$work/talvo.log" | tail -1 | sed 's/.*capturing from \([^ ]*\) .*/\1/'; }

# The chosen microphone is the one recorded.
dictate "paplay --device=usbfeed '$work/speech.wav'"
wait_for "[[ \$(editor_text) == '$sentence' ]]"
[[ $(recorded_from) == usbmic ]] || fail "recorded from $(recorded_from), not the USB microphone"

# Unplugged: the default stands in, and the HUD says so.
unplug
wait_for "grep -q 'the chosen microphone usbmic was unplugged' '$work/talvo.log'"
before=$(editor_text)
dictate "wait_for \"grep -q 'not connected: recording from the default' '$work/talvo.log'\"
  wait_for hud_hint_shown
  import -window root '$shots/sounds-hud-default-microphone.png'
  paplay --device=micfeed '$work/speech.wav'"
wait_for "[[ \$(editor_text) == '$before$sentence' ]]"
[[ $(recorded_from) == vmic ]] || fail "recorded from $(recorded_from), not the default"

# The room: what the speakers play, the microphone hears.
pactl load-module module-loopback source=spk.monitor sink=micfeed latency_msec=20 >/dev/null
# A silent dictation: the start cue is heard, and kept out, so nothing is transcribed.
before=$(editor_text)
heard=$(count 'start cue heard at')
dictate "wait_for \"(( \\\$(count 'start cue heard at') > $heard ))\""
[[ $(editor_text) == "$before" ]] || fail "a silent dictation wrote '$(editor_text)'"
# Spoken: exactly the words.
heard=$(count 'start cue heard at')
dictate "wait_for \"(( \\\$(count 'start cue heard at') > $heard ))\"
  paplay --device=micfeed '$work/speech.wav'"
wait_for "[[ \$(editor_text) == '$before$sentence' ]]"

# Plugged in again: recorded from again.
plug
before=$(editor_text)
wait_for "grep -q 'the chosen microphone usbmic is back' '$work/talvo.log'"
dictate "paplay --device=usbfeed '$work/speech.wav'"
wait_for "[[ \$(editor_text) == '$before$sentence' ]]"
[[ $(recorded_from) == usbmic ]] || fail "recorded from $(recorded_from) once plugged in again"

# Settings → General shows the chosen microphone by its description, and its meter listens to
# it while the tab is shown.
opened=$(count 'capturing from usbmic')
"$talvo" --show-panel >/dev/null 2>&1
wait_for "[[ -n \$(window_named Talvo) ]]"
focus "$(window_named Talvo)"
xdotool key ctrl+comma
wait_for "[[ -n \$(window_named 'Talvo Settings') ]]"
settings=$(window_named 'Talvo Settings')
focus "$settings"
xdotool key ctrl+Tab ctrl+Tab
wait_for "a11y shows 'Talvo Settings' 'Start Talvo when you log in'"
# Down to the microphone: the tab scrolls under the pointer.
eval "$(xdotool getwindowgeometry --shell "$settings")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 5 click 5 click 5
wait_for "a11y where 'Talvo Settings' 'Sound volume' >/dev/null"
a11y unnamed "Talvo Settings" || fail "controls without a name in the General tab"
paplay --device=usbfeed "$work/speech.wav" &
speaking=$!
pids+=("$speaking")
wait_for "(( \$(count 'capturing from usbmic') > $opened ))"
# The meter's bar, in the light scheme's green, is drawn.
meter_shows_a_level() {
  import -window "$settings" png:- |
    convert - -fuzz 8% -fill black +opaque '#1f7a37' \
      -format '%[fx:mean>0.0002]' info: | grep -q 1
}
wait_for meter_shows_a_level
import -window "$settings" "$shots/settings-general-microphone.png"
wait "$speaking"
echo "desktop sounds: ok"
