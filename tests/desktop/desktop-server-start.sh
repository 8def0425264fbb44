#!/usr/bin/env bash
# The application started with nothing answering at the local server's address, on a session
# bus whose service manager has the server's unit: Talvo has the manager start it, says so, and
# then reads its session from the server that came up.
# Usage: desktop-server-start.sh <talvo binary> <talvo-server binary> (on a session bus of its own)
set -euo pipefail
talvo=$1
server=$2
work=$(mktemp -d -p "$XDG_RUNTIME_DIR" server-start-XXXXXX)
log=$work/talvo.log
source "$(dirname "${BASH_SOURCE[0]}")/desktop-lib.sh"
answers() { (exec 3<>/dev/tcp/127.0.0.1/8787) 2>/dev/null; }

answers && fail "something already listens on 127.0.0.1:8787"
/usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/fake-systemd.py" \
  "$server" --host 127.0.0.1 --port 8787 --data-dir "$work/server" >"$work/systemd.log" 2>&1 &
pids+=($!)
wait_for "grep -q '^ready' '$work/systemd.log'"

"$talvo" >"$log" 2>&1 &
pids+=($!)
wait_for "grep -q \"starting talvo-server.service through the user's service manager\" '$log'"
wait_for "grep -q \"the user's service manager started talvo-server.service\" '$log'"
grep -q '^started talvo-server.service (replace)' "$work/systemd.log" ||
  fail "the manager was not asked to start the unit"
wait_for answers
wait_for "grep -q 'auth event=initialSession' '$log'"
[[ $(grep -c '^started ' "$work/systemd.log") == 1 ]] || fail "the unit was started more than once"
echo "desktop server start: ok"
