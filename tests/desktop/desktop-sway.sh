#!/usr/bin/env bash
# Dictation on sway, as its user sets it up: the bindings `talvo --compositor-config sway` prints
# go into the compositor's configuration, and the chord held on the compositor's keyboard is heard
# over its IPC. Talvo's windows are XWayland's, its HUD an overlay of the layer shell; the paste
# comes from its virtual keyboard and the clipboard is the compositor's own, through data control.
# The words land in an XWayland editor, a native Wayland one and foot, the user's clipboard is
# back afterwards, and the HUD never takes the focus, shows on the focused output and above a
# full-screen window. A bound letter runs its prompt, another shortcut on the chord drops the
# dictation, Escape cancels one, and `talvo --toggle` twice dictates. Then, as on a desktop whose
# portal gives Talvo global shortcuts, a stand-in portal's activations drive a dictation.
# Screenshots of the onboarding, the HUD listening and the HUD over a full-screen window.
# Usage: desktop-sway.sh <talvo> <talvo-server> <folder for screenshots>
set -euo pipefail
talvo=$1
server=$2
shots=$3
mkdir -p "$shots"
work=$(mktemp -d -p "$XDG_RUNTIME_DIR" sway-XXXXXX)
sentence="please send the quarterly report to the marketing team by friday"
source "$(dirname "${BASH_SOURCE[0]}")/desktop-lib.sh"
tests=$(dirname "$talvo")/tests
editor_text() { cat "$work/editor.txt" 2>/dev/null || true; }
focused() {
  swaymsg -t get_tree | /usr/bin/python3 -c '
import json, sys
def walk(node):
    if node.get("focused"):
        return node.get("name")
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        found = walk(child)
        if found:
            return found
print(walk(json.load(sys.stdin)))'
}

# The screen once it has settled (two looks in a row the same), as the user sees it.
grim_settled() {
  grim "$work/look.png"
  wait_for "grim '$work/look-again.png'; cmp -s '$work/look.png' '$work/look-again.png' ||
    { mv '$work/look-again.png' '$work/look.png'; false; }"
  mv "$work/look.png" "$1"
}

flite -voice rms -t "$sentence" -o "$work/speech.wav"
# Held a little longer than the speech takes, from the moment the keys go down.
hold_ms=$(/usr/bin/python3 -c "import wave, sys; w = wave.open(sys.argv[1]);
print(int(w.getnframes() / w.getframerate() * 1000) + 4000)" "$work/speech.wav")
# Holds the chord with wtype, as a keyboard does (the key and its modifier): the keys in $1 go
# down and up around the middle part, $2.
chord() {
  # shellcheck disable=SC2086
  wtype -P Control_L -M ctrl -P Alt_L -M alt $1 -p Alt_L -m alt -p Control_L -m ctrl
}

email_reply="Dear team, the quarterly report follows."
# A model server with scripted replies behind talvo-server's assistant.
python3 "$(dirname "${BASH_SOURCE[0]}")/scripted-model.py" "$work/model.port" "$work/model.log" &
pids+=($!)
wait_for "[[ -s '$work/model.port' ]]"
export TALVO_SERVER_ASSIST_KEY=model-key-$RANDOM$RANDOM
start_server "$server" --assist-url "http://127.0.0.1:$(cat "$work/model.port")" \
  --assist-model scripted
sign_in_as dee@example.com
# The account's shortcut on E, as another device made it.
token=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["access_token"])' \
  "$work/session.json")
user=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["user"]["id"])' \
  "$work/session.json")
curl -sf -H "apikey: $key" -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
  -d "[{\"user_id\":\"$user\",\"name\":\"Polite email\",\"prompt\":\"Rewrite as a polite email\",\"letter\":\"e\",\"sort_order\":1}]" \
  "$url/rest/v1/commands" >/dev/null || fail "the shortcut on E"

# Without Talvo running it prints the chord's bindings, and says the letters' are missing.
"$talvo" --compositor-config sway >"$work/bindings-alone.conf" || fail "--compositor-config sway"
grep -q 'bindsym --release Control+Alt_L nop talvo-release' "$work/bindings-alone.conf" &&
  grep -q 'not running' "$work/bindings-alone.conf" ||
  fail "the bindings without Talvo: $(cat "$work/bindings-alone.conf")"

# As a user starts it: Qt's platform left to Talvo.
env -u QT_QPA_PLATFORM TALVO_LOG_LEVEL=debug TALVO_BACKEND_URL=$url TALVO_HOSTED_SERVICE_URL=$url \
  "$talvo" >"$work/talvo.log" 2>&1 &
talvo_pid=$!
pids+=("$talvo_pid")
wait_for "grep -q 'listening to sway.s binding events' '$work/talvo.log'"
wait_for "grep -q 'hotkey listeners installed' '$work/talvo.log'"
wait_for "grep -q 'auth event=initialSession hasSession=true' '$work/talvo.log'"
grep -q 'the Wayland clipboard is in reach' "$work/talvo.log" || fail "no data control"
grep -q 'virtual keyboard ready' "$work/talvo.log" || fail "no virtual keyboard"
grep -q 'on sway: the chord through the compositor.s bindings, the paste through a virtual keyboard, the clipboard the compositor.s, through data control' \
  "$work/talvo.log" || fail "how Talvo works on sway"

# Its bindings are not in place yet: the onboarding opens and shows them, with a Copy button.
wait_for "swaymsg -t get_tree | grep -q '\"name\": \"Welcome to Talvo\"'"
grim_settled "$shots/sway-onboarding.png"

# Asked while Talvo runs, it answers itself, with the letter bound to the shortcut; the user's
# own shortcut on the chord goes beside them.
wait_for "'$talvo' --compositor-config sway | grep -q 'nop talvo-key e'"
{
  echo 'bindsym Control+Alt+t nop the-users-shortcut'
  "$talvo" --compositor-config sway
} >"$SWAY_BINDINGS" || fail "--compositor-config sway"
! grep -q 'not running' "$SWAY_BINDINGS" || fail "the running instance's bindings"
swaymsg reload >/dev/null || fail "sway did not take the bindings"

QT_QPA_PLATFORM=xcb "$tests/talvo_text_target" "$work/editor.txt" "$work/editor-keys.txt" \
  >"$work/editor.log" 2>&1 &
pids+=($!)
wait_for "[[ \$(focused) == target-editor ]]"

# The chord held through the sentence: the words in the editor, which keeps the focus.
begun=$(count 'beginDictation: hud_show')
chord "-s $hold_ms" &
holding=$!
wait_for "(( \$(count 'beginDictation: hud_show') > $begun ))"
wait_for "grep -q 'Talvo.s sway bindings are in place' '$work/talvo.log'"
wait_for "grep -q 'the HUD shows as an overlay on HEADLESS-1' '$work/talvo.log'"
paplay --device=micfeed "$work/speech.wav"
grim "$shots/sway-hud-listening.png"
[[ $(focused) == target-editor ]] || fail "the HUD took the focus: $(focused)"
wait "$holding"
wait_for "[[ \$(editor_text) == '$sentence' ]]"
[[ $(focused) == target-editor ]] || fail "the focus moved: $(focused)"
grep -q 'the dictation keys set up on this desktop are in place' "$work/talvo.log" ||
  fail "the heard bindings did not put the keys in place"

# The bound letter tapped with the chord runs its shortcut's prompt; on sway, whose bindings tell
# no release of the chord after another key, its tap ends the dictation.
before=$(editor_text)
begun=$(count 'beginDictation: hud_show')
chord "-s $hold_ms -k e -s 300" &
holding=$!
wait_for "(( \$(count 'beginDictation: hud_show') > $begun ))"
paplay --device=micfeed "$work/speech.wav"
wait "$holding"
grep -q 'custom command marked: Polite email' "$work/talvo.log" || fail "the letter was not heard"
wait_for "[[ \$(editor_text) == '$before$email_reply' ]]"
grep -q '"content":"Rewrite as a polite email"' "$work/model.log" || fail "the prompt was not sent"

# A native Wayland Qt editor and foot, a terminal that pastes with Control+Shift+V: the words
# land in each, and the user's clipboard, four formats held by another Wayland application, is
# back byte for byte afterwards.
formats=("text/plain=what I copied" "text/html=<b>what</b> I copied" "image/x-talvo=PNG?"
  "application/x-talvo-test=opaque")
"$tests/talvo_wayland_clipboard_owner" "${formats[@]}" >"$work/owner.log" 2>&1 &
pids+=($!)
wait_for "grep -qs ready '$work/owner.log'"
clipboard_is_the_users() {
  local pair
  for pair in "${formats[@]}"; do
    [[ $(timeout 5 wl-paste -n -t "${pair%%=*}" 2>/dev/null) == "${pair#*=}" ]] || return 1
  done
}
clipboard_is_the_users || fail "the user's clipboard was not set up"
dictate_into() {
  local title=$1 file=$2
  wait_for "[[ \$(focused) == '$title' ]]"
  begun=$(count 'beginDictation: hud_show')
  chord "-s $hold_ms" &
  holding=$!
  wait_for "(( \$(count 'beginDictation: hud_show') > $begun ))"
  paplay --device=micfeed "$work/speech.wav"
  wait "$holding"
  wait_for "[[ \$(cat '$file' 2>/dev/null) == '$sentence' ]]"
  wait_for clipboard_is_the_users
}
QT_QPA_PLATFORM=wayland "$tests/talvo_text_target" "$work/native.txt" "$work/native-keys.txt" 0 \
  native-editor >"$work/native.log" 2>&1 &
pids+=($!)
dictate_into native-editor "$work/native.txt"
foot -T target-terminal sh -c "stty -echo -icanon min 1 time 0; cat > '$work/terminal.txt'" \
  >"$work/foot.log" 2>&1 &
pids+=($!)
dictate_into target-terminal "$work/terminal.txt"
swaymsg '[title="^target-editor$"] focus' >/dev/null
wait_for "[[ \$(focused) == target-editor ]]"

# The user's Control+Alt+T while dictating: the chord was that shortcut's, nothing is pasted.
before=$(editor_text)
dropped=$(count 'chord used with another key')
begun=$(count 'beginDictation: hud_show')
chord "-s 1500 -k t -s 300" &
holding=$!
wait_for "(( \$(count 'chord used with another key') > $dropped ))"
wait "$holding"
(( $(count 'beginDictation: hud_show') > begun )) || fail "the chord never began a dictation"

# Escape while dictating cancels; nothing is pasted.
cancelled=$(count 'dictation cancelled by user')
chord "-s 1500 -k Escape -s 300" &
holding=$!
wait_for "(( \$(count 'dictation cancelled by user') > $cancelled ))"
wait "$holding"
# Back in the default mode: Escape is the application's again.
wait_for "swaymsg -t get_binding_state | grep -q '\"default\"'"
wtype -k Escape
wait_for "grep -q Escape '$work/editor-keys.txt' 2>/dev/null"
[[ $(editor_text) == "$before" ]] || fail "a dropped or cancelled dictation pasted: $(editor_text)"

# As a desktop's own shortcut that runs a command drives it: --toggle starts, --toggle finishes.
before=$(editor_text)
begun=$(count 'beginDictation: hud_show')
"$talvo" --toggle || fail "--toggle"
wait_for "(( \$(count 'beginDictation: hud_show') > $begun ))"
paplay --device=micfeed "$work/speech.wav"
"$talvo" --toggle || fail "--toggle"
wait_for "[[ \$(editor_text) == '$before$sentence' ]]"

# The settings' General tab shows the bindings, in place now, with a Copy button; the user has
# closed the onboarding, and closes the panel once the settings are open.
swaymsg '[title="^Welcome to Talvo$"] kill' >/dev/null
"$talvo" --show-panel || fail "--show-panel"
wait_for "[[ \$(focused) == Talvo ]]"
wtype -M ctrl -k comma -m ctrl
wait_for "[[ \$(focused) == 'Talvo Settings' ]]"
swaymsg '[title="^Talvo$"] kill' >/dev/null
wtype -M ctrl -k Tab -k Tab -m ctrl
grim_settled "$shots/sway-settings-keys.png"
wtype -M ctrl -k w -m ctrl
swaymsg '[title="^Talvo Settings$"] kill' >/dev/null
swaymsg '[title="^target-editor$"] focus' >/dev/null
wait_for "[[ \$(focused) == target-editor ]]"

# A second output, at twice the density, the editor on it: the HUD shows there, also above the
# editor made full-screen, and the focus stays with the editor.
swaymsg create_output >/dev/null
wait_for "swaymsg -t get_outputs | grep -q HEADLESS-2"
# Denser than the first: the HUD is drawn anew at its scale.
swaymsg output HEADLESS-2 resolution 1280x720 position 1280 0 scale 2 >/dev/null
swaymsg '[title="^target-editor$"] move container to output HEADLESS-2, focus' >/dev/null
swaymsg '[title="^target-editor$"] fullscreen enable' >/dev/null
wait_for "[[ \$(focused) == target-editor ]]"
before=$(editor_text)
begun=$(count 'beginDictation: hud_show')
chord "-s $hold_ms" &
holding=$!
wait_for "(( \$(count 'beginDictation: hud_show') > $begun ))"
wait_for "grep -q 'the HUD shows as an overlay on HEADLESS-2' '$work/talvo.log'"
paplay --device=micfeed "$work/speech.wav"
grim -o HEADLESS-2 "$shots/sway-hud-fullscreen.png"
[[ $(focused) == target-editor ]] || fail "the HUD took the focus: $(focused)"
wait "$holding"
wait_for "[[ \$(editor_text) == '$before$sentence' ]]"
echo "sway: the chord, a letter, another shortcut on it, Escape and --toggle behaved"

# A desktop whose portal gives Talvo global shortcuts (a stand-in portal on a bus of the run's
# own; sway's IPC out of Talvo's sight): the shortcuts' activations drive a dictation.
kill "$talvo_pid"
wait "$talvo_pid" || true
dbus-daemon --session --address="unix:path=$work/bus" --nofork --nopidfile \
  >"$work/dbus.log" 2>&1 &
pids+=($!)
wait_for "[[ -S '$work/bus' ]]"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus
mkfifo "$work/portal.in"
/usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/stand-in-portal.py" <"$work/portal.in" \
  >"$work/portal.log" 2>&1 &
pids+=($!)
exec 7>"$work/portal.in"
wait_for "grep -q ready '$work/portal.log'"
env -u QT_QPA_PLATFORM -u SWAYSOCK XDG_CURRENT_DESKTOP=KDE TALVO_LOG_LEVEL=debug \
  TALVO_BACKEND_URL=$url TALVO_HOSTED_SERVICE_URL=$url "$talvo" >"$work/talvo.log" 2>&1 &
pids+=($!)
wait_for "grep -q 'the desktop bound 4 of Talvo.s shortcuts' '$work/talvo.log'"
grep -q 'the chord through the portal.s shortcuts' "$work/talvo.log" || fail "no portal shortcuts"
wait_for "grep -q 'auth event=initialSession hasSession=true' '$work/talvo.log'"
swaymsg '[title="^target-editor$"] focus' >/dev/null
wait_for "[[ \$(focused) == target-editor ]]"
before=$(editor_text)
begun=$(count 'beginDictation: hud_show')
echo "press dictate" >&7
wait_for "(( \$(count 'beginDictation: hud_show') > $begun ))"
paplay --device=micfeed "$work/speech.wav"
echo "release dictate" >&7
wait_for "[[ \$(editor_text) == '$before$sentence' ]]"
exec 7>&-
echo "sway: the portal's shortcuts drove a dictation"
