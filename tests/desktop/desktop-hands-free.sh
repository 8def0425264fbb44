#!/usr/bin/env bash
# Hands-free dictation on the virtual desktop and sound server the wrappers provide: the chord is
# held, Space tapped with it locks the recording, the chord is let go while a passage of about
# twenty seconds is spoken, and the next press and release of the chord finishes it. The whole
# passage lands in the editor, the user's clipboard comes back, and the outcome says it was locked.
# Screenshots of the HUD locked.
# Usage: desktop-hands-free.sh <talvo> <talvo-server> <folder for screenshots>
set -euo pipefail
talvo=$1
server=$2
shots=$3
mkdir -p "$shots"
work=$(mktemp -d -p "$XDG_RUNTIME_DIR" hands-free-XXXXXX)
passage="Good morning everyone. I wanted to give a short update on the project before the \
weekend. The team finished the first version of the billing page on Tuesday, and the tests are \
passing. We still need to review the reports that finance sent over, and I would like someone to \
check the numbers for the third quarter."
source "$(dirname "${BASH_SOURCE[0]}")/desktop-lib.sh"
tests=$(dirname "$talvo")/tests

flite -voice rms -t "$passage" -o "$work/passage.wav"
start_server "$server"
sign_in_as free@example.com
start_signed_in_talvo
open_editor
hold_users_clipboard

# Hold the chord, tap Space, let go: still recording, the HUD says how to finish.
focus "$editor"
xdotool keydown ctrl alt
wait_for "(( \$(count 'beginDictation: hud_show') == 1 ))"
xdotool key space
wait_for "(( \$(count 'recording locked: hands-free') == 1 ))"
xdotool keyup alt ctrl
paplay --device=micfeed "$work/passage.wav" &
speaking=$!
pids+=("$speaking")
wait "$speaking"
# Shot once the passage is spoken, with its time on the HUD. The bars move while it listens: the
# screen never settles, so it is shot as it is.
import -window root "$shots/hands-free-hud-locked.png"
(($(count 'endDictation: collected') == 0)) || fail "the recording ended when the chord was let go"
# Nothing in the editor, not even the Space, which was the chord's.
[[ ! -s $work/editor.txt ]] || fail "the editor got '$(cat "$work/editor.txt")' before the finish"

# The next press and release of the chord finishes it.
xdotool keydown ctrl alt
sleep 0.1
xdotool keyup alt ctrl
wait_for "(( \$(count 'locked recording finished by the chord') == 1 ))"
wait_for "[[ -s '$work/editor.txt' ]]"
wait_for clipboard_is_the_users

# Whole: every sentence is there, to the last words, and few words differ from what was said.
python3 - "$passage" "$work/editor.txt" <<'PY' || fail "the passage did not land whole: $(cat "$work/editor.txt")"
import difflib, re, sys
words = lambda text: re.findall(r"[a-z0-9']+", text.lower())
said, pasted = words(sys.argv[1]), words(open(sys.argv[2]).read())
matcher = difflib.SequenceMatcher(a=said, b=pasted, autojunk=False)
errors = len(said) - sum(block.size for block in matcher.get_matching_blocks())
errors += max(0, len(pasted) - len(said))
print(f"hands-free passage: {len(said)} words said, {len(pasted)} pasted, {errors} differ")
sys.exit(0 if pasted[-3:] == said[-3:] and errors <= len(said) // 10 else 1)
PY

# The outcome at the server says it was locked.
locked_outcomes() {
  python3 - "$work/server/talvo.sqlite3" <<'PY'
import json, sqlite3, sys
rows = sqlite3.connect(sys.argv[1]).execute("SELECT event FROM events").fetchall()
print(sum(1 for (event,) in rows if json.loads(event).get("locked") is True))
PY
}
wait_for "(( \$(locked_outcomes) == 1 ))"
echo "desktop hands-free: ok"
