#!/usr/bin/env bash
# The server's disk fills up while it writes. Each write it cannot keep is refused with a clear
# error (507, in the shape of the caller's API), reads go on, and once space returns the same
# writes succeed. Every write acknowledged before is still there, in a database SQLite finds
# intact, also after a restart.
# Usage: disk-full.sh <talvo-server>
set -euo pipefail
server=$(realpath "$1")
here=$(dirname "$(realpath "$0")")

# A mount namespace of its own: the small disk mounted below goes away with it, whatever happens.
# Without root, a user namespace of its own gives the right to mount there.
if [[ ${TALVO_OWN_MOUNTS:-} != 1 ]]; then
  as_user=()
  ((EUID == 0)) || as_user=(--user --map-root-user)
  exec env TALVO_OWN_MOUNTS=1 unshare "${as_user[@]}" --mount --propagation private \
    bash "$0" "$@"
fi

work=$(mktemp -d)
source "$here/../desktop/desktop-lib.sh"
trap 'stop_started; umount "$work/server/outbox" "$work/server" 2>/dev/null; rm -rf "$work"' EXIT

mkdir "$work/server"
# Small enough that the write-ahead log never reaches a checkpoint, after which SQLite could reuse
# its space: once one write is refused for want of space, every write is.
mount -t tmpfs -o size=2m tmpfs "$work/server" || fail "cannot mount a small disk for the server"
start_server "$server"

signup() {
  curl -s -o "$work/signup.json" -w '%{http_code}' -H "apikey: $key" \
    -H 'Content-Type: application/json' \
    -d "{\"email\":\"$1\",\"password\":\"correct horse 42\"}" "$url/auth/v1/signup" || true
}
[[ $(signup ana@example.com) == 200 ]] || fail "sign-up: $(cat "$work/signup.json")"
token=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["access_token"])' \
  "$work/signup.json")
user=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["user"]["id"])' \
  "$work/signup.json")

# Writes the shortcut row number $1; prints the status, the answer in $work/answer.json.
insert() {
  local id
  id=$(printf '00000000-0000-4000-8000-%012d' "$1")
  local prompt
  prompt=$(head -c 3000 /dev/zero | tr '\0' 'p')
  curl -s -o "$work/answer.json" -w '%{http_code}' -H "apikey: $key" \
    -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    -H 'Prefer: return=minimal' \
    -d "[{\"id\":\"$id\",\"user_id\":\"$user\",\"name\":\"Row $1\",\"prompt\":\"$prompt\",\"letter\":\"r\",\"sort_order\":$1}]" \
    "$url/rest/v1/commands" || true
}
# Prints the numbers of the rows the server has, one per line, in order.
stored_rows() {
  curl -sf -H "apikey: $key" -H "Authorization: Bearer $token" \
    "$url/rest/v1/commands?select=sort_order&order=sort_order.asc" |
    python3 -c 'import json,sys; [print(r["sort_order"]) for r in json.load(sys.stdin)]'
}
event() {
  curl -s -o "$work/answer.json" -w '%{http_code}' -H "Authorization: Bearer $token" \
    -H 'Content-Type: application/json' -d '{"name":"dictation_completed"}' "$url/v1/events" || true
}
answer_says() {
  python3 - "$work/answer.json" "$@" <<'PY' || fail "the refusal is not what was expected: $(cat "$work/answer.json")"
import json, sys
answer = json.load(open(sys.argv[1]))
for pair in sys.argv[2:]:
    member, value = pair.split("=", 1)
    assert str(answer.get(member)) == value, (member, answer.get(member))
assert "disk is full" in (answer.get("message") or answer.get("msg") or "")
PY
}

# A few rows while there is room; then the disk is filled, and rows are written until one is
# refused (a write may still fit in pages the database had already).
for n in 1 2 3; do
  [[ $(insert "$n") == 201 ]] || fail "row $n: $(cat "$work/answer.json")"
done
dd if=/dev/zero of="$work/server/filler" bs=4k 2>/dev/null || true
acknowledged=3
refused=
for n in $(seq 4 400); do
  status=$(insert "$n")
  case $status in
    201) acknowledged=$n ;;
    507) refused=$n && break ;;
    *) fail "row $n: HTTP $status: $(cat "$work/answer.json")" ;;
  esac
done
[[ -n $refused ]] || fail "400 rows fitted on a full disk"
answer_says code=53100
echo "disk full: rows 1-$acknowledged acknowledged, row $refused refused"
grep -q "the disk is full" "$work/server.log" || fail "the server's log does not say the disk is full"

# Other writes are refused the same way, each in its API's shape, and reads go on.
status=$(event)
[[ $status == 507 ]] || fail "an event on a full disk: HTTP $status: $(cat "$work/answer.json")"
answer_says error=insufficient_storage
status=$(signup ben@example.com)
cp "$work/signup.json" "$work/answer.json"
[[ $status == 507 ]] || fail "a sign-up on a full disk: HTTP $status: $(cat "$work/answer.json")"
answer_says error_code=insufficient_storage
[[ $(stored_rows | tail -n 1) == "$acknowledged" ]] || fail "reads stopped on a full disk"

# Space returns: the refused writes now succeed, and nothing acknowledged was lost.
rm "$work/server/filler"
[[ $(insert "$refused") == 201 ]] || fail "row $refused after space returned: $(cat "$work/answer.json")"
[[ $(event) == 202 ]] || fail "an event after space returned: $(cat "$work/answer.json")"
[[ $(signup ben@example.com) == 200 ]] || fail "a sign-up after space returned"
[[ $(stored_rows | tr '\n' ' ') == "$(seq -s ' ' 1 "$refused") " ]] ||
  fail "rows after space returned: $(stored_rows | tr '\n' ' ')"

# The database is intact on disk and serves the same rows after a restart.
kill "$server_pid"
wait "$server_pid" || true
integrity=$(python3 -c 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute("PRAGMA integrity_check").fetchone()[0])' \
  "$work/server/talvo.sqlite3")
[[ $integrity == ok ]] || fail "integrity check: $integrity"
start_server "$server"
[[ $(stored_rows | tr '\n' ' ') == "$(seq -s ' ' 1 "$refused") " ]] || fail "rows after a restart"

# With confirmation by e-mail, a mail that cannot be written refuses the sign-up as well: no
# "check your inbox" for a mail that never came, no half-written mail, no account left behind.
kill "$server_pid"
wait "$server_pid" || true
start_server "$server" --confirm-email 1
mkdir -p "$work/server/outbox"
mount -t tmpfs -o size=8k tmpfs "$work/server/outbox" || fail "cannot mount a small outbox"
dd if=/dev/zero of="$work/server/outbox/filler" bs=4k 2>/dev/null || true
status=$(signup cy@example.com)
cp "$work/signup.json" "$work/answer.json"
[[ $status == 507 ]] || fail "a sign-up whose mail did not fit: HTTP $status: $(cat "$work/answer.json")"
answer_says error_code=insufficient_storage
[[ $(ls "$work/server/outbox") == filler ]] || fail "the outbox kept: $(ls "$work/server/outbox")"
rm "$work/server/outbox/filler"
[[ $(signup cy@example.com) == 200 ]] || fail "the sign-up once the mail fits: $(cat "$work/signup.json")"
grep -q '^http.*/auth/v1/verify?token=' "$work/server/outbox/"*.eml || fail "no confirmation mail"
echo "disk full: refused writes were clear, nothing acknowledged was lost, the database is intact"
echo "disk full: a confirmation mail that did not fit refused its sign-up, which succeeded later"
