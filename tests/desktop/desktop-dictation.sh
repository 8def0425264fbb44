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
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- the application's log:" >&2
  cat "$work/talvo.log" >&2 || true
  echo "--- the server's log:" >&2
  cat "$work/server.log" >&2 || true
  exit 1
}
# Waits up to twenty seconds for a condition.
wait_for() {
  for _ in $(seq 400); do
    if eval "$1"; then return 0; fi
    sleep 0.05
  done
  fail "timed out waiting for: $1"
}

"$server" --port 0 --data-dir "$work/server" >"$work/server.log" 2>&1 &
pids+=($!)
wait_for "grep -q 'listening on' '$work/server.log'"
url=$(sed -n 's/.*listening on \(http[^,]*\),.*/\1/p' "$work/server.log")
key=sb_publishable_TalvoLocalDevelopmentKey0000000

# A signed-in user, as the sign-in panel leaves one: the session in Talvo's secret store.
curl -sf -H "apikey: $key" -H 'Content-Type: application/json' \
  -d '{"email":"desk@example.com","password":"correct horse 42"}' "$url/auth/v1/signup" \
  >"$work/session.json" || fail "sign-up"
python3 - "$work/session.json" "$XDG_DATA_HOME/talvo/secrets.json" <<'PY'
import json, os, sys, time
session = json.load(open(sys.argv[1]))
session["expires_at"] = int(time.time()) + session["expires_in"]
os.makedirs(os.path.dirname(sys.argv[2]), mode=0o700, exist_ok=True)
with open(os.open(sys.argv[2], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as out:
    json.dump({"sb-127-auth-token": json.dumps(session)}, out)
PY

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
