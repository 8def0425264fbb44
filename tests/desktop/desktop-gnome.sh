#!/usr/bin/env bash
# Dictation on GNOME (headless mutter), as its user sets it up: a shortcut of GNOME's own runs
# `talvo --toggle`, here run by the test. The paste and the clipboard go through GNOME's remote
# desktop service: the words land in a native Wayland Qt editor and an XWayland one, and the
# user's clipboard, four formats held by an XWayland application, is back byte for byte.
# Usage: desktop-gnome.sh <talvo> <talvo-server> <folder for screenshots>
set -euo pipefail
talvo=$1
server=$2
work=$(mktemp -d -p "$XDG_RUNTIME_DIR" gnome-XXXXXX)
sentence="please send the quarterly report to the marketing team by friday"
source "$(dirname "${BASH_SOURCE[0]}")/desktop-lib.sh"
tests=$(dirname "$talvo")/tests

flite -voice rms -t "$sentence" -o "$work/speech.wav"
start_server "$server"
sign_in_as dee@example.com

# The user's clipboard, held by an X11 application.
formats=("text/plain=what I copied" "text/html=<b>what</b> I copied" "image/x-talvo=PNG?"
  "application/x-talvo-test=opaque")
QT_QPA_PLATFORM=xcb "$tests/talvo_clipboard_owner" "${formats[@]}" >"$work/owner.log" 2>&1 &
pids+=($!)
wait_for "grep -qs ready '$work/owner.log'"
clipboard_is_the_users() {
  local pair
  for pair in "${formats[@]}"; do
    [[ $(timeout 5 xclip -o -selection clipboard -t "${pair%%=*}" 2>/dev/null) == "${pair#*=}" ]] ||
      return 1
  done
}
wait_for clipboard_is_the_users

# As a user starts it: Qt's platform left to Talvo.
env -u QT_QPA_PLATFORM TALVO_LOG_LEVEL=debug TALVO_BACKEND_URL=$url TALVO_HOSTED_SERVICE_URL=$url \
  "$talvo" >"$work/talvo.log" 2>&1 &
pids+=($!)
wait_for "grep -q 'auth event=initialSession hasSession=true' '$work/talvo.log'"
grep -q "on GNOME: the chord through the hold commands, the paste through GNOME's remote desktop, the clipboard GNOME's remote desktop session's" \
  "$work/talvo.log" || fail "how Talvo works on GNOME"
# Its shortcut is not set up yet: the onboarding opens, and the windows opened after it have the
# focus.
wait_for "xdotool search --name '^Welcome to Talvo$' >/dev/null"

# Each editor, newest first to get the focus: the toggled dictation lands in it, and the user's
# clipboard comes back.
dictate_into() {
  local platform=$1 file=$2
  QT_QPA_PLATFORM=$platform "$tests/talvo_text_target" "$file" "$work/keys.txt" 0 \
    "$platform-editor" >"$work/$platform-editor.log" 2>&1 &
  pids+=($!)
  wait_for "grep -qx active '$work/$platform-editor.log'"
  local begun
  begun=$(count 'beginDictation: hud_show')
  "$talvo" --toggle || fail "--toggle"
  wait_for "(( \$(count 'beginDictation: hud_show') > $begun ))"
  paplay --device=micfeed "$work/speech.wav"
  "$talvo" --toggle || fail "--toggle"
  wait_for "[[ \$(cat '$file' 2>/dev/null) == '$sentence' ]]"
  wait_for clipboard_is_the_users
}
dictate_into wayland "$work/native.txt"
dictate_into xcb "$work/xwayland.txt"
grep -q 'the dictation keys set up on this desktop are in place' "$work/talvo.log" ||
  fail "the shortcut used did not put the keys in place"
echo "GNOME: the toggled dictations landed and the clipboard came back"
