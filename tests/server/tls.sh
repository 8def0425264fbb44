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
# The model the assist route asks, held by the test below: a port free for it to listen on.
python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'   >"$work/model-port"
start_server "$server" --host 0.0.0.0 --assist-url "http://127.0.0.1:$(cat "$work/model-port")/v1"   --assist-model held "${tls[@]}"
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
    tls = context.wrap_socket(socket.create_connection(("127.0.0.1", port)),
                              server_hostname="127.0.0.1")
    tls.sendall(b"GET /auth/v1/settings HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    # Reset, not closed: the server's next write to it fails.
    tls.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    tls.close()
PY
status=$(curl -s -o /dev/null -w '%{http_code}' --cacert "$work/tls/ca.pem" -H "apikey: $key" \
  "$url/auth/v1/user" || true)
[[ $status == 401 ]] || fail "the server stopped serving after clients went away ($status)"

token=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["access_token"])' "$answer")
# A client reset while the server is busy on its request (an assist waiting on a model that holds
# it) costs nothing meanwhile: its connection's threads wait, they do not spin. Only their time
# counts, not that of the speech models still loading beside them.
python3 - "$url" "$work/tls/ca.pem" "$token" "$work/model-port" "$server_pid" <<'PY' ||
import os, socket, ssl, struct, sys, time
port, pid = int(sys.argv[1].rsplit(":", 1)[1]), int(sys.argv[5])
tasks = "/proc/%d/task" % pid
model = socket.create_server(("127.0.0.1", int(open(sys.argv[4]).read())))
before = set(os.listdir(tasks))
context = ssl.create_default_context(cafile=sys.argv[2])
tls = context.wrap_socket(socket.create_connection(("127.0.0.1", port)), server_hostname="127.0.0.1")
body = b'{"transcript":"hello"}'
tls.sendall(b"POST /v1/assist HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
            sys.argv[3].encode() + b"\r\nContent-Type: application/json\r\nContent-Length: " +
            str(len(body)).encode() + b"\r\n\r\n" + body)
held, _ = model.accept()  # the server has the whole request and waits on the model
connection = set(os.listdir(tasks)) - before
tls.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
tls.close()
def cpu():
    total = 0
    for task in connection:
        try:
            fields = open("%s/%s/stat" % (tasks, task)).read().rsplit(")", 1)[1].split()
        except FileNotFoundError:
            continue  # ended
        total += int(fields[11]) + int(fields[12])
    return total / os.sysconf("SC_CLK_TCK")
spent, began = cpu(), time.monotonic()
time.sleep(1)  # an observation window, not a wait for anything
spent, elapsed = cpu() - spent, time.monotonic() - began
held.close()
if not connection:
    sys.exit("no thread took the connection")
if spent > elapsed / 5:
    sys.exit("the server spun on a reset client: %.2f s of CPU in %.2f s" % (spent, elapsed))
PY
  fail "a reset client"

# A streamed recording past ten minutes gets its 413 over TLS too, though the client is still
# sending when the server answers.
python3 - "$url" "$work/tls/ca.pem" "$token" <<'PY' || fail "the over-long stream over TLS"
import socket, ssl, sys
port = int(sys.argv[1].rsplit(":", 1)[1])
context = ssl.create_default_context(cafile=sys.argv[2])
tls = context.wrap_socket(socket.create_connection(("127.0.0.1", port)), server_hostname="127.0.0.1")
tls.sendall(b"POST /v1/transcribe/stream HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
            sys.argv[3].encode() + b"\r\nContent-Type: audio/L16; rate=16000; channels=1\r\n"
            b"Transfer-Encoding: chunked\r\n\r\n")
chunk = b"10000\r\n" + bytes(0x10000) + b"\r\n"
try:
    for _ in range(19_200_000 // 0x10000 + 8):
        tls.sendall(chunk)
    tls.sendall(b"0\r\n\r\n")
except OSError:
    pass  # the server may stop reading once it has answered
answer = b""
while True:
    data = tls.recv(65536)
    if not data:
        break
    answer += data
if not answer.startswith(b"HTTP/1.1 413"):
    sys.exit("no 413: %r" % answer[:200])
PY

# A stop with a change-feed socket open over TLS, and a handshake not begun, ends at once.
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
# And one that never finishes its handshake.
exec 3<>"/dev/tcp/127.0.0.1/${url##*:}"
started=$SECONDS
kill -TERM "$server_pid"
wait "$server_pid" || fail "the server did not stop cleanly"
((SECONDS - started <= 5)) || fail "the stop took $((SECONDS - started)) s"
wait "$feed" || fail "the change-feed client failed"
exec 3<&-
echo "tls: ok"
