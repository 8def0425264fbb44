#!/usr/bin/env bash
# Dictation on sway, as its user sets it up: the bindings `talvo --compositor-config sway` prints
# go into the compositor's configuration, and the chord held on the compositor's keyboard is heard
# over its IPC. Talvo runs on XWayland; the paste comes from its virtual keyboard and the
# clipboard is the compositor's own, through data control. The words land in an XWayland editor, a
# native Wayland one and foot, the user's clipboard is back afterwards, and the HUD never takes
# the focus.
# Another shortcut on the chord drops the dictation and Escape cancels one.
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
count() { grep -c -- "$1" "$work/talvo.log" || true; }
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

start_server "$server"
sign_in_as dee@example.com

# The user's own shortcut on the chord, and Talvo's bindings as it prints them.
{
  echo 'bindsym Control+Alt+t nop the-users-shortcut'
  "$talvo" --compositor-config sway
} >"$SWAY_BINDINGS" || fail "--compositor-config sway"
grep -q 'bindsym --release Control+Alt_L nop talvo-release' "$SWAY_BINDINGS" ||
  fail "the bindings: $(cat "$SWAY_BINDINGS")"
swaymsg reload >/dev/null || fail "sway did not take the bindings"

# As a user starts it: Qt's platform left to Talvo.
env -u QT_QPA_PLATFORM TALVO_LOG_LEVEL=debug TALVO_BACKEND_URL=$url TALVO_HOSTED_SERVICE_URL=$url \
  "$talvo" >"$work/talvo.log" 2>&1 &
pids+=($!)
wait_for "grep -q 'listening to sway.s binding events' '$work/talvo.log'"
wait_for "grep -q 'hotkey listeners installed' '$work/talvo.log'"
wait_for "grep -q 'auth event=initialSession hasSession=true' '$work/talvo.log'"
grep -q 'the Wayland clipboard is in reach' "$work/talvo.log" || fail "no data control"
grep -q 'virtual keyboard ready' "$work/talvo.log" || fail "no virtual keyboard"

# Asked again while Talvo runs, it answers itself (with the letters bound to shortcuts).
"$talvo" --compositor-config sway >"$work/bindings-running.conf" || fail "--compositor-config"
grep -q 'bindsym --release Control+Alt_L nop talvo-release' "$work/bindings-running.conf" &&
  ! grep -q 'not running' "$work/bindings-running.conf" ||
  fail "the running instance's bindings: $(cat "$work/bindings-running.conf")"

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
paplay --device=micfeed "$work/speech.wav"
grim "$shots/sway-hud-listening.png"
[[ $(focused) == target-editor ]] || fail "the HUD took the focus: $(focused)"
wait "$holding"
wait_for "[[ \$(editor_text) == '$sentence' ]]"
[[ $(focused) == target-editor ]] || fail "the focus moved: $(focused)"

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
echo "sway: the chord, another shortcut on it and Escape behaved"
