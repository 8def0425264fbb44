#!/usr/bin/env bash
# A person's session with Talvo on the virtual desktop and sound server the wrappers provide, every
# part real: talvo-server (with e-mail confirmation, and a scripted model server behind its
# assistant), the talvo binary, a text editor and a terminal to dictate into, another application
# holding the clipboard. The user signs up through the panel, confirms by the link in the server's
# outbox and signs in; then dictates into the editor and the terminal, twice in quick succession,
# to the assistant with Shift, with a shortcut added in the settings window, cancels with Escape,
# dictates while the server is killed, while it is down and after it is back, and finally while
# signed out.
# Screenshots of the panel and of the HUD listening, transcribing, failing and asking to sign in.
# Last, the run's logs are searched for its secrets and for the words said.
# Usage: desktop-dictation.sh <talvo> <talvo-server> <folder for screenshots>
set -euo pipefail
talvo=$1
server=$2
shots=$3
mkdir -p "$shots"
work=$(mktemp -d -p "$XDG_RUNTIME_DIR" dictation-XXXXXX)
sentence="please send the quarterly report to the marketing team by friday"
assistant_reply="Here is what the assistant made of it."
email_reply="Dear team, the quarterly report follows."
source "$(dirname "${BASH_SOURCE[0]}")/desktop-lib.sh"
tests=$(dirname "$talvo")/tests
open_panel() {
  "$talvo" --show-panel >/dev/null 2>&1 || fail "--show-panel"
  wait_for "[[ -n \$(window_named Talvo) ]]"
  focus "$(window_named Talvo)"
}
# Saves the window $1 (or the whole screen) once something is drawn in it.
shoot() {
  wait_for "import -window $1 png:- | convert - -format '%[fx:mean>0.1]' info: | grep -q 1"
  import -window "$1" "$shots/$2.png"
}
editor_text() { cat "$work/editor.txt"; }

# Holds the chord (with the extra keys in $1, if any) over the window $2 while the sentence is
# spoken, then lets go; $3 runs while the chord is held, after the microphone is on, and the keys
# in $4 are let go with the chord.
dictate() {
  local extra=$1 target=$2 during=${3:-true} pressed=${4:-}
  local heard begun
  heard=$(count 'first audio after')
  begun=$(count 'beginDictation: hud_show')
  focus "$target"
  # shellcheck disable=SC2086
  xdotool keydown ctrl alt $extra
  # The microphone opens as the chord goes down; the dictation begins once it is held.
  wait_for "(( \$(count 'first audio after') > $heard ))"
  wait_for "(( \$(count 'beginDictation: hud_show') > $begun ))"
  eval "$during"
  paplay --device=micfeed "$work/speech.wav"
  # shellcheck disable=SC2086
  xdotool keyup $pressed $extra ctrl alt
}

flite -voice rms -t "$sentence" -o "$work/speech.wav"

# The services: a model server with scripted replies behind talvo-server's assistant.
python3 "$(dirname "${BASH_SOURCE[0]}")/scripted-model.py" "$work/model.port" "$work/model.log" &
pids+=($!)
wait_for "[[ -s '$work/model.port' ]]"
export TALVO_SERVER_ASSIST_KEY=model-key-$RANDOM$RANDOM
server_options=(--confirm-email 1 --assist-url "http://127.0.0.1:$(cat "$work/model.port")"
  --assist-model scripted)
start_server "$server" "${server_options[@]}"

# A hold command with no Talvo running says so and starts nothing.
if "$talvo" --toggle 2>"$work/toggle.err"; then fail "--toggle with no Talvo running succeeded"; fi
grep -q 'Talvo is not running here; start it first' "$work/toggle.err" ||
  fail "--toggle with no Talvo running: $(cat "$work/toggle.err")"

TALVO_LOG_LEVEL=debug TALVO_BACKEND_URL=$url TALVO_HOSTED_SERVICE_URL=$url \
  "$talvo" >"$work/talvo.log" 2>&1 &
pids+=($!)
wait_for "grep -q 'auth event=initialSession hasSession=false' '$work/talvo.log'"
wait_for "grep -q 'hotkey listeners installed' '$work/talvo.log'"

# Sign up in the panel: the cursor starts in the e-mail field, then the password and "Sign up".
open_panel
xdotool type --delay 5 'dee@example.com'
xdotool key Tab
xdotool type --delay 5 'correct horse 42'
xdotool key Tab space
wait_for "ls '$work/server/outbox/'*.eml >/dev/null 2>&1"
link=$(grep -h '^http' "$work/server/outbox/"*.eml | head -1)
curl -s -o /dev/null "$link" || fail "the confirmation link $link"
# Confirmed: the same form signs in (the e-mail is still there).
focus "$(window_named Talvo)"
xdotool key Tab ctrl+a
xdotool type --delay 5 'correct horse 42'
xdotool key Return
wait_for "grep -q 'auth event=signedIn hasSession=true' '$work/talvo.log'"
# The session as stored, for the log audit at the end.
secrets=$XDG_DATA_HOME/talvo/secrets.json
wait_for "[[ -s '$secrets' ]]"
cp "$secrets" "$work/session-signed-in.json"
open_panel
shoot "$(window_named Talvo)" session-panel-signed-in
xdotool key Escape

# The windows dictated into, and the user's clipboard.
"$tests/talvo_text_target" "$work/editor.txt" "$work/editor-keys.txt" >"$work/editor.log" 2>&1 &
pids+=($!)
wait_for "[[ -n \$(window_named target-editor) ]]"
editor=$(window_named target-editor)
# Plain xterm, as it comes: it pastes the PRIMARY selection with Shift+Insert.
xterm -title target-terminal -e sh -c "stty -echo -icanon min 1 time 0; cat > '$work/terminal.txt'" &
pids+=($!)
wait_for "[[ -n \$(window_named target-terminal) ]]"
terminal=$(window_named target-terminal)
"$tests/talvo_clipboard_owner" "${formats[@]}" >"$work/owner.log" 2>&1 &
pids+=($!)
wait_for "grep -qs ready '$work/owner.log'"

# Into the editor: exactly the sentence, the clipboard back, the outcome at the server.
dictate "" "$editor" "import -window root '$shots/session-hud-listening.png'"
wait_for "grep -q 'endDictation: collected' '$work/talvo.log'"
import -window root "$shots/session-hud-transcribing.png"
wait_for "[[ \$(editor_text) == '$sentence' ]]"
wait_for clipboard_is_the_users
outcomes() {
  python3 - "$work/server/talvo.sqlite3" <<'PY'
import json, sqlite3, sys
rows = sqlite3.connect(sys.argv[1]).execute("SELECT event FROM events").fetchall()
print(sum(1 for (event,) in rows
          if json.loads(event).get("success") is True and "pasted_length" in json.loads(event)))
PY
}
wait_for "(( \$(outcomes) == 1 ))"

# As a desktop's own shortcut that runs a command on press only drives it: --toggle starts, the
# next --toggle finishes and pastes; --cancel drops a toggled dictation with nothing pasted.
before=$(editor_text)
focus "$editor"
begun=$(count 'beginDictation: hud_show')
"$talvo" --toggle || fail "--toggle"
wait_for "(( \$(count 'beginDictation: hud_show') > $begun ))"
paplay --device=micfeed "$work/speech.wav"
"$talvo" --toggle || fail "--toggle"
wait_for "[[ \$(editor_text) == '$before$sentence' ]]"
wait_for clipboard_is_the_users
cancelled=$(count 'dictation cancelled by user')
collected=$(count 'endDictation: collected')
begun=$(count 'beginDictation: hud_show')
"$talvo" --toggle || fail "--toggle"
wait_for "(( \$(count 'beginDictation: hud_show') > $begun ))"
"$talvo" --cancel || fail "--cancel"
wait_for "(( \$(count 'dictation cancelled by user') > $cancelled ))"
(( $(count 'endDictation: collected') == collected )) || fail "a cancelled toggle was transcribed"
[[ $(editor_text) == "$before$sentence" ]] || fail "a cancelled toggle pasted: $(editor_text)"

# Into the terminal.
dictate "" "$terminal"
wait_for "[[ \$(cat '$work/terminal.txt') == '$sentence' ]]"
wait_for clipboard_is_the_users

# Into an application that reads the clipboard 1.5 s after the keystroke, and into one of Emacs'
# class, which pastes with Shift+Insert: each gets the words, and the user's clipboard is back.
"$tests/talvo_text_target" "$work/slow.txt" "$work/slow-keys.txt" 1500 slow-editor \
  >"$work/slow.log" 2>&1 &
pids+=($!)
RESOURCE_NAME=emacs "$tests/talvo_text_target" "$work/emacs.txt" "$work/emacs-keys.txt" 0 \
  emacs-editor >"$work/emacs.log" 2>&1 &
pids+=($!)
wait_for "[[ -n \$(window_named slow-editor) && -n \$(window_named emacs-editor) ]]"
dictate "" "$(window_named slow-editor)"
wait_for "[[ \$(cat '$work/slow.txt') == '$sentence' ]]"
wait_for clipboard_is_the_users
dictate "" "$(window_named emacs-editor)"
wait_for "[[ \$(cat '$work/emacs.txt') == '$sentence' ]]"
wait_for clipboard_is_the_users

# A second layout active, us,ru with ru, where no key types "v": the paste still lands.
before=$(editor_text)
setxkbmap -layout us,ru
# The layout switch a user's key would make, as XKB's own request.
python3 - <<'PY' || fail "switching the layout"
import ctypes
x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
display = ctypes.c_void_p(x11.XOpenDisplay(None))
use_core_keyboard = 0x100
assert x11.XkbLockGroup(display, use_core_keyboard, 1) and x11.XSync(display, 0) is not None
PY
dictate "" "$editor"
wait_for "[[ \$(editor_text) == '$before$sentence' ]]"
grep -q 'the active keyboard layout has no key for v' "$work/talvo.log" ||
  fail "the second layout was not active"
setxkbmap -layout us
wait_for clipboard_is_the_users

# Twice in quick succession, the second to the assistant with Shift: both land, in order, and the
# user's clipboard survives them.
before=$(editor_text)
pastes=$(count 'paste: posted=true')
dictate "" "$editor"
dictate shift "$editor"
wait_for "(( \$(count 'paste: posted=true') == $pastes + 2 ))"
wait_for "[[ \$(editor_text) == '$before$sentence$assistant_reply' ]]"
grep -q "\"content\":\"$sentence\"" "$work/model.log" || fail "the assistant did not get the words"
wait_for clipboard_is_the_users

# A shortcut added in the settings window: Control+Alt with E runs its prompt.
open_panel
xdotool key ctrl+comma
wait_for "[[ -n \$(window_named 'Talvo Settings') ]]"
focus "$(window_named 'Talvo Settings')"
# "Add" is the first control after the tabs; the editor takes the name, the letter and the prompt.
xdotool key Tab Tab Tab Tab Tab space
wait_for "grep -q 'shortcut editor opened' '$work/talvo.log'"
xdotool type --delay 5 'Polite email'
xdotool key Tab
xdotool type --delay 5 'e'
xdotool key Tab
xdotool type --delay 5 'Rewrite as a polite email'
xdotool key ctrl+Return
commands() {
  python3 - "$work/server/talvo.sqlite3" <<'PY'
import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute("SELECT letter, prompt FROM commands").fetchall())
PY
}
wait_for "[[ \$(commands) == \"[('e', 'Rewrite as a polite email')]\" ]]"
before=$(editor_text)
dictate "" "$editor" "xdotool keydown e" e
wait_for "[[ \$(editor_text) == '$before$email_reply' ]]"
grep -q '"content":"Rewrite as a polite email"' "$work/model.log" || fail "the prompt was not sent"

# Escape while recording: nothing is pasted and the editor never sees the Escape; outside a
# dictation Escape reaches it.
before=$(editor_text)
cancelled=$(count 'dictation cancelled by user')
collected=$(count 'endDictation: collected')
dictate "" "$editor" "xdotool key Escape"
wait_for "(( \$(count 'dictation cancelled by user') > $cancelled ))"
xdotool key Escape
wait_for "[[ \$(cat '$work/editor-keys.txt') == Escape ]]"
(( $(count 'endDictation: collected') == collected )) || fail "a cancelled recording was sent"
[[ $(editor_text) == "$before" ]] || fail "a cancelled dictation pasted: $(editor_text)"

# The microphone unplugged while the user speaks: the HUD says so at once, nothing is sent or
# pasted, and the next dictation (below) records from it again once it is back.
lost=$(count 'recording failed')
lose_microphone() {
  pactl unload-module module-remap-source
  wait_for "(( \$(count 'recording failed') > $lost ))"
  shoot_settled "$shots/session-hud-microphone-lost.png"
}
dictate "" "$editor" lose_microphone
(( $(count 'endDictation: collected') == collected )) || fail "a lost microphone's recording was sent"
[[ $(editor_text) == "$before" ]] || fail "a lost microphone's dictation pasted: $(editor_text)"
grep -q 'recording failed: Audio capture ended' "$work/talvo.log" || fail "no reason logged"
pactl load-module module-remap-source source_name=vmic master=micfeed.monitor >/dev/null
pactl set-default-source vmic

# Control+Alt is part of other shortcuts: Control+Alt+Right switches the workspace (the window
# manager's own binding), held while speech plays; a Control+Alt click-drag after the dictation
# began; letters no shortcut binds. Each reaches its application and nothing is recorded or
# pasted; a bound letter (E) stays Talvo's.
before=$(editor_text)
collected=$(count 'endDictation: collected')
workspace() { xprop -root _NET_CURRENT_DESKTOP | awk '{print $3}'; }
focus "$editor"
start_workspace=$(workspace)
abandoned=$(count 'chord used with another key below hold threshold')
xdotool keydown ctrl alt Right
wait_for "[[ \$(workspace) != '$start_workspace' ]]"
paplay --device=micfeed "$work/speech.wav"
xdotool keyup Right alt ctrl
wait_for "(( \$(count 'chord used with another key below hold threshold') > $abandoned ))"
# Held, the key repeats and the window manager moves on with each repeat: back directly.
xdotool set_desktop "$start_workspace"
wait_for "[[ \$(workspace) == '$start_workspace' ]]"
focus "$editor"
begun=$(count 'beginDictation: hud_show')
dropped=$(count 'dictation dropped')
xdotool keydown ctrl alt
wait_for "(( \$(count 'beginDictation: hud_show') > $begun ))"
# On the desktop's background, where a drag selects no text.
xdotool mousemove 1800 1000 mousedown 1 mousemove 1700 950 mouseup 1
wait_for "(( \$(count 'dictation dropped') > $dropped ))"
paplay --device=micfeed "$work/speech.wav"
xdotool keyup alt ctrl
focus "$editor"
xdotool key ctrl+alt+l ctrl+alt+shift+k ctrl+alt+e
wait_for "grep -qx 'Ctrl+Alt+Shift+K' '$work/editor-keys.txt'"
grep -qx 'Ctrl+Alt+L' "$work/editor-keys.txt" || fail "Control+Alt+L did not reach the editor"
! grep -q 'Ctrl+Alt+E' "$work/editor-keys.txt" || fail "the bound letter E reached the editor"
(( $(count 'endDictation: collected') == collected )) || fail "a shortcut's chord was recorded"
[[ $(editor_text) == "$before" ]] || fail "a shortcut's chord pasted: $(editor_text)"

# The server killed while it transcribes, then down: each dictation shows one error on the HUD
# (the stream failed, and so did the recording sent whole) and pastes nothing; once it is back
# the next dictation works.
port=${url##*:}
failed=$(count 'transcribe failed')
# Every dictation so far went as it was spoken, through the stream, none sent whole after.
(( $(count 'transcribe stream: answered') > 0 )) || fail "no dictation was streamed"
(( $(count 'transcribe: POST') == 0 )) || fail "a recording was sent whole with the server up"
entered=$(count 'endDictation: task entered')
dictate "" "$editor"
wait_for "(( \$(count 'endDictation: task entered') > $entered ))"
# Killed outright: asked to stop, it would finish the transcription first.
kill -KILL "$server_pid"
wait "$server_pid" 2>/dev/null || true
wait_for "(( \$(count 'transcribe failed') == $failed + 1 ))"
dictate "" "$editor"
wait_for "(( \$(count 'transcribe failed') == $failed + 2 ))"
shoot_settled "$shots/session-hud-server-down.png"
[[ $(editor_text) == "$before" ]] || fail "pasted without a server: $(editor_text)"
"$server" --port "$port" --data-dir "$work/server" "${server_options[@]}" >>"$work/server.log" 2>&1 &
server_pid=$!
pids+=("$server_pid")
wait_for "(( \$(grep -c 'listening on' '$work/server.log') == 2 ))"
dictate "" "$editor"
wait_for "[[ \$(editor_text) == '$before$sentence' ]]"
(( $(count 'transcribe failed') == failed + 2 )) || fail "more than one error a failed dictation"

# Signed out from the panel's account row: the chord asks to sign in, nothing is recorded.
cp "$secrets" "$work/session-before-sign-out.json" 2>/dev/null || true
open_panel
xdotool key Tab space
wait_for "grep -q 'auth event=signedOut' '$work/talvo.log'"
focus "$editor"
begun=$(count 'beginDictation: hud_show')
ignored=$(count 'endDictation: ignoring release')
xdotool keydown ctrl alt
wait_for "grep -q 'prompting sign-in' '$work/talvo.log'"
import -window root "$shots/session-hud-signed-out.png"
xdotool keyup ctrl alt
wait_for "(( \$(count 'endDictation: ignoring release') > $ignored ))"
(( $(count 'beginDictation: hud_show') == begun )) || fail "recorded while signed out"
[[ $(editor_text) == "$before$sentence" ]] || fail "pasted while signed out: $(editor_text)"

# The logs of the whole run, the application's at debug level: no token, password or API key
# anywhere, and no words the user said or got back above debug level.
python3 - "$work" "$sentence" "$assistant_reply" "$email_reply" <<'PY' || fail "the log audit"
import glob, json, os, sys
work, *words = sys.argv[1:]
secrets = ["correct horse 42", os.environ["TALVO_SERVER_ASSIST_KEY"]]
for stored in glob.glob(os.path.join(work, "session-*.json")):
    for value in json.load(open(stored)).values():
        try:
            session = json.loads(value)
        except ValueError:
            continue
        if isinstance(session, dict):
            secrets += [session.get(k) for k in ("access_token", "refresh_token") if session.get(k)]
assert len(secrets) > 2, "no stored session to look for"
found = []
for name in ("talvo.log", "server.log"):
    for number, line in enumerate(open(os.path.join(work, name), errors="replace"), 1):
        found += [f"{name}:{number}: a secret" for secret in secrets if secret in line]
        debug = " debug [" in line
        found += [f"{name}:{number}: {line.strip()}" for said in words
                  if said.lower() in line.lower() and not debug]
print("\n".join(found), file=sys.stderr)
sys.exit(1 if found else 0)
PY
echo "desktop session: ok"
