#!/usr/bin/env bash
# Nothing said is lost: with the server stopped a dictation fails and the HUD says it was saved to
# the history; with the server back, Retry in the history window gets its words, which the window
# shows and does not paste; `talvo --paste-last` pastes them into the editor, and Paste in the
# window pastes into the window the user was in before it. The user's clipboard comes back after
# each. `talvo --history` prints the entries as JSON lines. Screenshots of the HUD, the panel with
# the last dictations and the history window, light and dark.
# Usage: desktop-history.sh <talvo> <talvo-server> <folder for screenshots>
set -euo pipefail
talvo=$1
server=$2
shots=$3
mkdir -p "$shots"
work=$(mktemp -d -p "$XDG_RUNTIME_DIR" history-XXXXXX)
sentence="please send the quarterly report to the marketing team by friday"
source "$(dirname "${BASH_SOURCE[0]}")/desktop-lib.sh"
desktop=$(dirname "${BASH_SOURCE[0]}")
tests=$(dirname "$talvo")/tests
editor_text() { cat "$work/editor.txt"; }
shoot_window() {
  local id
  id=$(window_named "$1")
  [[ -n $id ]] || fail "no window $1"
  wait_for "import -window $id png:- | convert - -format '%[fx:standard_deviation>0.02]' info: | grep -q 1"
  import -window "$id" "$shots/$2.png"
}
# Holds the chord over the editor while the sentence is spoken.
dictate() {
  local begun
  begun=$(count 'beginDictation: hud_show')
  focus "$editor"
  xdotool keydown ctrl alt
  wait_for "(( \$(count 'beginDictation: hud_show') > $begun ))"
  paplay --device=micfeed "$work/speech.wav"
  "$@"
  xdotool keyup ctrl alt
}

flite -voice rms -t "$sentence" -o "$work/speech.wav"
start_server "$server"
port=${url##*:}
sign_in_as his@example.com
start_signed_in_talvo
open_editor
hold_users_clipboard
# Nothing to paste yet: the shortcut's command says so and fails.
"$talvo" --paste-last 2>"$work/paste-last.err" && fail "--paste-last pasted from an empty history"
grep -q 'There is no dictation to paste yet.' "$work/paste-last.err" ||
  fail "--paste-last did not say why: $(cat "$work/paste-last.err")"

# The server down: the dictation fails, and the HUD says what was kept.
kill -KILL "$server_pid"
wait "$server_pid" 2>/dev/null || true
dictate true
wait_for "grep -q 'transcribe failed' '$work/talvo.log'"
wait_for "grep -q 'history: entry 1 written (failed, recording kept=true)' '$work/talvo.log'"
shoot_settled "$shots/history-hud-saved.png"
# The failure shown for its while: its report, which no server takes, ends the dictation.
wait_for "grep -q 'report dropped' '$work/talvo.log'"
[[ -z $(editor_text) ]] || fail "pasted without a server: $(editor_text)"
"$talvo" --history 1 >"$work/history-failed.jsonl" || fail "--history"
python3 - "$work/history-failed.jsonl" <<'PY' || fail "the failed entry: $(cat "$work/history-failed.jsonl")"
import json, sys
entry = json.loads(open(sys.argv[1]).read())
assert entry["outcome"] == "failed" and entry["audio_kept"] is True, entry
assert entry["route"] == "dictation" and entry["transcript"] == "", entry
PY
recordings=$XDG_DATA_HOME/talvo/history/recordings
[[ $(stat -c %a "$XDG_DATA_HOME/talvo/history") == 700 ]] || fail "the history's folder is open"
[[ $(stat -c %a "$recordings/1.wav") == 600 ]] || fail "the recording is readable by others"
for file in "$XDG_DATA_HOME"/talvo/history/history.sqlite3*; do
  [[ $(stat -c %a "$file") == 600 ]] || fail "$file is readable by others"
done

# The server back: Retry in the history window gets the words, shown there, pasted nowhere.
"$server" --port "$port" --data-dir "$work/server" >>"$work/server.log" 2>&1 &
server_pid=$!
pids+=("$server_pid")
wait_for "(( \$(grep -c 'listening on' '$work/server.log') == 2 ))"
"$talvo" --show-history || fail "--show-history"
wait_for "[[ -n \$(window_named 'Talvo History') ]]"
shoot_window "Talvo History" history-window-failed
a11y unnamed "Talvo History" || fail "controls without a name in the history window"
read -r x y < <(a11y where "Talvo History" "Retry dictation from $(python3 -c '
import json, sys, datetime
entry = json.loads(open(sys.argv[1]).read())
at = datetime.datetime.fromisoformat(entry["created_at"].replace("Z", "+00:00")).astimezone()
print(at.strftime("%H:%M"))' "$work/history-failed.jsonl")") || fail "no Retry button"
xdotool mousemove "$x" "$y" click 1
wait_for "grep -q 'history: entry 1 retried' '$work/talvo.log'"
wait_for "a11y shows 'Talvo History' '$sentence'"
shoot_window "Talvo History" history-window-retried
[[ ! -e $recordings/1.wav ]] || fail "the recording outlived its retry"
[[ -z $(editor_text) ]] || fail "the retry pasted: $(editor_text)"
xdotool key Escape
wait_for "[[ -z \$(window_named 'Talvo History') ]]"

# As a desktop's shortcut runs it: the last dictation into the editor, the clipboard back.
focus "$editor"
"$talvo" --paste-last || fail "--paste-last"
wait_for "[[ \$(editor_text) == '$sentence' ]]"
wait_for clipboard_is_the_users

# Paste from the window: into the editor it was opened over.
focus "$editor"
"$talvo" --show-history || fail "--show-history"
wait_for "[[ -n \$(window_named 'Talvo History') ]]"
focus "$(window_named 'Talvo History')"
read -r x y < <(a11y where "Talvo History" "Paste dictation from $(python3 -c '
import json, sys, datetime
entry = json.loads(open(sys.argv[1]).read())
at = datetime.datetime.fromisoformat(entry["created_at"].replace("Z", "+00:00")).astimezone()
print(at.strftime("%H:%M"))' "$work/history-failed.jsonl")") || fail "no Paste button"
xdotool mousemove "$x" "$y" click 1
wait_for "[[ \$(editor_text) == '$sentence$sentence' ]]"
wait_for clipboard_is_the_users

# The panel lists the last dictation with its Copy; its "Paste last dictation" pastes into the
# editor the panel was opened over, and so does Paste in a history window opened from it.
panel_button() {
  local x y
  read -r x y < <(a11y where Talvo "$1") || fail "no $1 in the panel"
  xdotool mousemove "$x" "$y" click 1
}
focus "$editor"
"$talvo" --show-panel >/dev/null 2>&1
wait_for "[[ -n \$(window_named Talvo) ]]"
wait_for "a11y shows Talvo '$sentence'"
shoot_window Talvo history-panel
panel_button "Paste last dictation"
wait_for "[[ \$(editor_text) == '$sentence$sentence$sentence' ]]"
wait_for clipboard_is_the_users
focus "$editor"
"$talvo" --show-panel >/dev/null 2>&1
wait_for "[[ -n \$(window_named Talvo) ]]"
panel_button "History…"
wait_for "[[ -n \$(window_named 'Talvo History') ]]"
read -r x y < <(a11y where "Talvo History" "Paste dictation from $(python3 -c '
import json, sys, datetime
entry = json.loads(open(sys.argv[1]).read())
at = datetime.datetime.fromisoformat(entry["created_at"].replace("Z", "+00:00")).astimezone()
print(at.strftime("%H:%M"))' "$work/history-failed.jsonl")") || fail "no Paste button"
xdotool mousemove "$x" "$y" click 1
wait_for "[[ \$(editor_text) == '$sentence$sentence$sentence$sentence' ]]"
wait_for clipboard_is_the_users

# Dark, as the user chose it before a restart: the window and the entries as they were kept.
kill -TERM "$talvo_pid"
wait "$talvo_pid" || fail "Talvo did not end cleanly after its history window was open"
python3 -c '
import json, os, sys
path = sys.argv[1]
preferences = json.load(open(path)) if os.path.exists(path) else {}
preferences["appearance"] = "dark"
os.makedirs(os.path.dirname(path), exist_ok=True)
json.dump(preferences, open(path, "w"))' "$XDG_CONFIG_HOME/talvo/preferences.json"
TALVO_BACKEND_URL=$url TALVO_HOSTED_SERVICE_URL=$url "$talvo" --show-history \
  >"$work/talvo-dark.log" 2>&1 &
pids+=($!)
export TALVO_PID=$!
wait_for "[[ -n \$(window_named 'Talvo History') ]]"
wait_for "a11y shows 'Talvo History' '$sentence'"
id=$(window_named 'Talvo History')
wait_for "import -window $id png:- | convert - -format '%[fx:mean<0.33]' info: | grep -q 1"
shoot_window "Talvo History" history-window-dark
echo "history: the failed dictation was kept, retried, and pasted"
