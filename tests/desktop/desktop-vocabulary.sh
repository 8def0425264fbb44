#!/usr/bin/env bash
# A replacement made in the settings window changes what a dictation pastes: Settings →
# Vocabulary → "Add replacement…" by keyboard, the entry reaches the account, and the spoken
# sentence arrives in the editor with the replacement in it, the user's clipboard given back.
# Screenshots of the tab with its entries and of its editor.
# Usage: desktop-vocabulary.sh <talvo> <talvo-server> <folder for screenshots>
set -euo pipefail
talvo=$1
server=$2
shots=$3
mkdir -p "$shots"
work=$(mktemp -d -p "$XDG_RUNTIME_DIR" vocabulary-XXXXXX)
sentence="please send the quarterly report to the marketing team by friday"
source "$(dirname "${BASH_SOURCE[0]}")/desktop-lib.sh"
desktop=$(dirname "${BASH_SOURCE[0]}")
tests=$(dirname "$talvo")/tests
shoot_settings() {
  local id
  id=$(window_named "Talvo Settings")
  [[ -n $id ]] || fail "no settings window"
  wait_for "import -window $id png:- | convert - -format '%[fx:standard_deviation>0.02]' info: | grep -q 1"
  import -window "$id" "$shots/$1.png"
  a11y unnamed "Talvo Settings" || fail "controls without a name in $1"
}
click() {
  local x y
  read -r x y < <(a11y where "Talvo Settings" "$1") || fail "no control named $1"
  xdotool mousemove "$x" "$y" click 1
}

flite -voice rms -t "$sentence" -o "$work/speech.wav"
start_server "$server"
sign_in_as voc@example.com
token=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["access_token"])' \
  "$work/session.json")
entries() {
  curl -sf -H "apikey: $key" -H "Authorization: Bearer $token" \
    "$url/rest/v1/vocabulary?select=kind,phrase,replacement"
}
start_signed_in_talvo

# Settings → Vocabulary, the fourth tab: its first control is "Add word…".
"$talvo" --show-panel >/dev/null 2>&1
wait_for "[[ -n \$(window_named Talvo) ]]"
xdotool windowactivate --sync "$(window_named Talvo)"
xdotool key ctrl+comma
wait_for "[[ -n \$(window_named 'Talvo Settings') ]]"
xdotool windowactivate --sync "$(window_named 'Talvo Settings')"
xdotool key ctrl+Tab ctrl+Tab ctrl+Tab
wait_for "a11y shows 'Talvo Settings' 'Words to favour'"
xdotool key space
wait_for "a11y shows 'Talvo Settings' 'Add Word'"
xdotool type --delay 5 'Kubernetes'
xdotool key Return
wait_for "entries | grep -q '\"phrase\":\"Kubernetes\"'"
click "Add replacement…"
wait_for "a11y shows 'Talvo Settings' 'Add Replacement'"
xdotool type --delay 5 'Quarterly Report'
xdotool key Tab
xdotool type --delay 5 'Q3 report'
shoot_settings settings-vocabulary-editor
xdotool key Return
wait_for "entries | grep -q '\"replacement\":\"Q3 report\"'"
entries | grep -q '"kind":"replacement","phrase":"Quarterly Report"' ||
  fail "the replacement did not reach the account as made: $(entries)"
wait_for "a11y shows 'Talvo Settings' 'Quarterly Report → Q3 report'"
shoot_settings settings-vocabulary

# The next dictation pastes the sentence with the replacement, whatever the case it was said in.
open_editor
hold_users_clipboard
say_into_editor "$work/speech.wav"
expected=${sentence/quarterly report/Q3 report}
wait_for "[[ \$(cat '$work/editor.txt') == '$expected' ]]"
wait_for clipboard_is_the_users
echo "desktop vocabulary: ok"
