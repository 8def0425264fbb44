#!/usr/bin/env bash
# The server's own TLS: https with a certificate from a test authority, nothing for plain http on
# that port, clear refusals for certificates it cannot use, plain http refused off the loopback,
# and a prompt stop with a change-feed socket open.
# Usage: tls.sh <talvo-server>
set -euo pipefail
server=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
source "$here/../desktop/desktop-lib.sh"
trap 'stop_started; rm -rf "$work"' EXIT
bash "$here/../support/make-test-ca.sh" "$work/tls"
tls=(--tls-cert "$work/tls/server.pem" --tls-key "$work/tls/server.key")

# Refusals at start: each names what is wrong.
refused() {  # expected exit status, then the options
  local status=0
  "$server" --port 0 --data-dir "$work/refused" "${@:2}" >"$work/refused.log" 2>&1 || status=$?
  [[ $status == "$1" ]] || fail "exit $status, not $1, for ${*:2}: $(cat "$work/refused.log")"
}
refused 2 --host 0.0.0.0
grep -q -- "--tls-cert" "$work/refused.log" || fail "the refusal names no way out"
refused 2 --tls-cert "$work/tls/server.pem"
refused 1 --tls-cert "$work/tls/missing.pem" --tls-key "$work/tls/server.key"
grep -q "missing.pem" "$work/refused.log" || fail "the missing certificate is not named"
refused 1 --tls-cert "$work/tls/server.pem" --tls-key "$work/tls/ca.key"
grep -q "TLS key .*ca.key: key values mismatch" "$work/refused.log" ||
  fail "a mismatched key is not said"

# On every address with TLS; reached here through the loopback.
start_server "$server" --host 0.0.0.0 "${tls[@]}"
[[ $url == https://0.0.0.0:* ]] || fail "not served over https: $url"
url=https://127.0.0.1:${url##*:}
answer=$(curl -s --cacert "$work/tls/ca.pem" -H "apikey: $key" -H 'Content-Type: application/json' \
  -d '{"email":"ana@example.com","password":"correct horse 42"}' "$url/auth/v1/signup")
[[ $answer == *'"access_token"'* ]] || fail "sign-up over https: $answer"
# Unknown to a client that trusts only the system's authorities.
if curl -s -o /dev/null "$url/auth/v1/health" 2>/dev/null; then fail "an untrusted certificate was taken"; fi
# Plain http on the TLS port gets no HTTP answer.
status=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:${url##*:}/auth/v1/health" || true)
[[ $status == 000 ]] || fail "plain http was answered on the TLS port ($status)"

# Clients that go away before their answers are written leave the server serving.
python3 - "$url" "$work/tls/ca.pem" <<'PY' || fail "abrupt clients"
import socket, ssl, struct, sys
port = int(sys.argv[1].rsplit(":", 1)[1])
context = ssl.create_default_context(cafile=sys.argv[2])
for _ in range(20):
    raw = socket.create_connection(("127.0.0.1", port))
    tls = context.wrap_socket(raw, server_hostname="127.0.0.1")
    tls.sendall(b"GET /auth/v1/settings HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    # Reset, not closed: the server's next write to it fails.
    tls.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    tls.close()
PY
for _ in 1 2 3; do
  curl -sf -o /dev/null --cacert "$work/tls/ca.pem" "$url/auth/v1/user" -H "apikey: $key" ||
    [[ $(curl -s -o /dev/null -w '%{http_code}' --cacert "$work/tls/ca.pem" "$url/auth/v1/user"       -H "apikey: $key") == 401 ]] || fail "the server stopped serving after clients went away"
done
kill -0 "$server_pid" 2>/dev/null || fail "the server died when clients went away"

# A stop with a change-feed socket open over TLS ends at once.
python3 - "$url" "$work/tls/ca.pem" "$work/feed-open" <<'PY' &
import socket, ssl, sys, time
host, port = "127.0.0.1", int(sys.argv[1].rsplit(":", 1)[1])
context = ssl.create_default_context(cafile=sys.argv[2])
with socket.create_connection((host, port)) as raw, context.wrap_socket(raw, server_hostname=host) as tls:
    tls.sendall(b"GET /realtime/v1/websocket?apikey=sb_publishable_TalvoLocalDevelopmentKey0000000"
                b"&vsn=1.0.0 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                b"Sec-WebSocket-Version: 13\r\n\r\n")
    head = tls.recv(4096)
    if not head.startswith(b"HTTP/1.1 101"):
        sys.exit("no upgrade: %r" % head)
    open(sys.argv[3], "w").close()
    while tls.recv(4096):
        pass
PY
feed=$!
pids+=("$feed")
wait_for "[[ -e '$work/feed-open' ]]"
started=$SECONDS
kill -TERM "$server_pid"
wait "$server_pid" || fail "the server did not stop cleanly"
((SECONDS - started <= 5)) || fail "the stop took $((SECONDS - started)) s"
wait "$feed" || fail "the change-feed client failed"
echo "tls: ok"
