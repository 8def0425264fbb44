#!/usr/bin/env bash
# Dictation as a person does it, on the virtual desktop and sound server the wrappers provide:
# the real talvo against a real talvo-server, the chord held through XTest, a spoken sentence
# played into the virtual microphone, and the words landing in a terminal that writes what it
# receives to a file; the clipboard the user had comes back afterwards.
# Usage: desktop-dictation.sh <talvo> <talvo-server> <folder for screenshots>
set -euo pipefail
talvo=$1
server=$2
shots=$3
mkdir -p "$shots"
work=$(mktemp -d -p "$XDG_RUNTIME_DIR" dictation-XXXXXX)
sentence="please send the quarterly report to the marketing team by friday"
source "$(dirname "${BASH_SOURCE[0]}")/desktop-lib.sh"

start_server "$server"
sign_in_as desk@example.com

flite -voice rms -t "$sentence" -o "$work/speech.wav"

# The user's clipboard: three formats from another application.
"$(dirname "$talvo")/tests/talvo_clipboard_owner" "text/plain=what I copied" \
  "text/html=<b>what</b> I copied" "application/x-talvo-test=opaque" >"$work/owner.log" 2>&1 &
pids+=($!)
wait_for "grep -q ready '$work/owner.log'"

# The target: a terminal that pastes on Control+Shift+V and writes what it gets to a file at
# once, not line by line.
xterm -xrm 'XTerm*VT100.translations: #override Shift Ctrl <Key>V: insert-selection(CLIPBOARD)' \
  -title target -e sh -c "stty -echo -icanon min 1 time 0; cat > '$work/typed.txt'" &
pids+=($!)
wait_for "xdotool search --name '^target$' >/dev/null"
target=$(xdotool search --name '^target$' | head -1)

TALVO_BACKEND_URL=$url TALVO_HOSTED_SERVICE_URL=$url "$talvo" >"$work/talvo.log" 2>&1 &
pids+=($!)
wait_for "grep -q 'hotkey listeners installed' '$work/talvo.log'"
wait_for "grep -q 'auth event=initialSession' '$work/talvo.log'"

xdotool windowactivate --sync "$target"
xdotool keydown ctrl alt
wait_for "grep -q 'beginDictation' '$work/talvo.log'"
paplay --device=micfeed "$work/speech.wav"
import -window root "$shots/dictation-listening.png"
xdotool keyup ctrl alt
wait_for "grep -q 'paste: posted=true' '$work/talvo.log'"
wait_for "[[ \$(cat '$work/typed.txt') == '$sentence' ]]"

# The user's three formats are back.
for pair in "text/plain=what I copied" "text/html=<b>what</b> I copied" \
  "application/x-talvo-test=opaque"; do
  wait_for "[[ \$(xclip -o -selection clipboard -t '${pair%%=*}') == '${pair#*=}' ]]"
done
echo "desktop dictation: ok"
