# Shared by the scripts that drive the real application on the virtual desktop: the processes they
# start (stopped on exit), failing with the logs, waiting on conditions, a local talvo-server and a
# signed-in user. Source it after setting `work`, the run's folder.

# Each decoding thread holds its own copy of the speech model (about 90 MB): one per processor, as
# a server has by default, runs the machine out of memory when many tests run at once.
export TALVO_SERVER_TRANSCRIBE_WORKERS=2

desktop_lib=$(dirname "${BASH_SOURCE[0]}")
# How often the application's log says $1 so far.
count() { grep -c -- "$1" "$work/talvo.log" || true; }
# The visible window titled exactly $1, if any.
window_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }
# Gives the window $1 the focus, as its window manager allows.
focus() { xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1"; }
# What a screen reader finds in the windows (accessibility.py tells its commands).
a11y() { /usr/bin/python3 "$desktop_lib/accessibility.py" "$@"; }

pids=()
stop_started() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_started EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- the application's log:" >&2
  cat "$work/talvo.log" >&2 || true
  for log in "$work"/*.log; do
    case $(basename "$log") in talvo.log | server.log) continue ;; esac
    echo "--- $(basename "$log"):" >&2
    cat "$log" >&2
  done
  echo "--- the server's log:" >&2
  cat "$work/server.log" >&2 || true
  # What the target windows received.
  for received in "$work"/*.txt; do
    [[ -e $received ]] || continue
    echo "--- $(basename "$received"): $(cat "$received")" >&2
  done
  exit 1
}

# Waits up to twenty seconds for a condition, however long each look at it takes.
wait_for() {
  local deadline=$((SECONDS + 20))
  until eval "$1"; do
    ((SECONDS < deadline)) || fail "timed out waiting for: $1"
    sleep 0.05
  done
}

key=sb_publishable_TalvoLocalDevelopmentKey0000000

# Starts talvo-server ($1, then its options) on a free port, with its data in the run's folder;
# sets `url` and `server_pid`.
start_server() {
  # Emptied here, not by the child's redirection, which may come after the wait below has read a
  # previous server's address.
  : >"$work/server.log"
  "$1" --port 0 --data-dir "$work/server" "${@:2}" >>"$work/server.log" 2>&1 &
  server_pid=$!
  pids+=("$server_pid")
  wait_for "grep -q 'listening on http[^,]*, data in' '$work/server.log'"
  url=$(sed -n 's/.*listening on \(http[^,]*\),.*/\1/p' "$work/server.log")
}

# Signs up the user $1 and leaves them signed in as the sign-in panel does: the session in Talvo's
# secret store. The server's answer stays in $work/session.json.
sign_in_as() {
  curl -sf -H "apikey: $key" -H 'Content-Type: application/json' \
    -d "{\"email\":\"$1\",\"password\":\"correct horse 42\"}" "$url/auth/v1/signup" \
    >"$work/session.json" || fail "sign-up"
  store_session "$work/session.json" "$XDG_DATA_HOME"
}

# Signs the user $1, signed up before, in on another device whose data folder is $2.
sign_in_elsewhere() {
  curl -sf -H "apikey: $key" -H 'Content-Type: application/json' \
    -d "{\"email\":\"$1\",\"password\":\"correct horse 42\"}" \
    "$url/auth/v1/token?grant_type=password" >"$work/session-elsewhere.json" || fail "sign-in"
  store_session "$work/session-elsewhere.json" "$2"
}

# Keeps the server's answer $1 as the session in the secret store under the data folder $2.
store_session() {
  python3 - "$1" "$2/talvo/secrets.json" <<'PY'
import json, os, sys, time
session = json.load(open(sys.argv[1]))
session["expires_at"] = int(time.time()) + session["expires_in"]
os.makedirs(os.path.dirname(sys.argv[2]), mode=0o700, exist_ok=True)
with open(os.open(sys.argv[2], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as out:
    json.dump({"sb-127-auth-token": json.dumps(session)}, out)
PY
}

# Starts Talvo ($talvo) against the local server at $url for the user signed in with `sign_in_as`;
# sets `talvo_pid` (and TALVO_PID, which the screen-reader helper reads) once it has its session
# and its keys.
start_signed_in_talvo() {
  TALVO_LOG_LEVEL=debug TALVO_BACKEND_URL=$url TALVO_HOSTED_SERVICE_URL=$url \
    "$talvo" >"$work/talvo.log" 2>&1 &
  talvo_pid=$!
  pids+=("$talvo_pid")
  export TALVO_PID=$talvo_pid
  wait_for "grep -q 'auth event=initialSession hasSession=true' '$work/talvo.log'"
  wait_for "grep -q 'hotkey listeners installed' '$work/talvo.log'"
}

# The editor dictated into (its text in $work/editor.txt), as `editor`.
open_editor() {
  "$tests/talvo_text_target" "$work/editor.txt" "$work/editor-keys.txt" >"$work/editor.log" 2>&1 &
  pids+=($!)
  wait_for "[[ -n \$(window_named target-editor) ]]"
  editor=$(window_named target-editor)
}

# Dictates the recording $1 into the editor opened by `open_editor`: the chord held while it plays.
say_into_editor() {
  local begun
  begun=$(count 'beginDictation: hud_show')
  focus "$editor"
  xdotool keydown ctrl alt
  wait_for "(( \$(count 'beginDictation: hud_show') > $begun ))"
  paplay --device=micfeed "$1"
  xdotool keyup ctrl alt
}

# Another application holding the user's clipboard, in the formats of `formats`.
hold_users_clipboard() {
  "$tests/talvo_clipboard_owner" "${formats[@]}" >"$work/owner.log" 2>&1 &
  pids+=($!)
  wait_for "grep -qs ready '$work/owner.log'"
}

# The whole screen once it has settled: the same in looks over a quarter second, longer than the
# HUD takes to cut itself to a new shape, so that a HUD that just changed is shown as the user
# sees it, not half drawn or still cut to its previous shape.
same_for_a_while() {
  import -window root "$work/look-again.png"
  if ! compare -metric AE "$work/look.png" "$work/look-again.png" null: 2>/dev/null; then
    mv "$work/look-again.png" "$work/look.png"
    settled_since=$(date +%s%N)
    return 1
  fi
  (($(date +%s%N) - settled_since >= 250000000))
}
shoot_settled() {
  import -window root "$work/look.png"
  settled_since=$(date +%s%N)
  wait_for same_for_a_while
  mv "$work/look.png" "$1"
}

# The user's clipboard on X11: three formats held by another application (a Wayland script
# names its own).
formats=("text/plain=what I copied" "text/html=<b>what</b> I copied"
  "application/x-talvo-test=opaque")
clipboard_is_the_users() {
  local pair
  for pair in "${formats[@]}"; do
    [[ $(xclip -o -selection clipboard -t "${pair%%=*}" 2>/dev/null) == "${pair#*=}" ]] || return 1
  done
}
