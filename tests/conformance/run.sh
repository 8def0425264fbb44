#!/usr/bin/env bash
# Starts a throwaway talvo-server and drives it with the official Supabase JavaScript client;
# with "tls", over https and wss, the client trusting a test authority of the run's own.
# Usage: run.sh <path to talvo-server> <work folder> [tls]
set -euo pipefail
server=$1
work=$2
transport=${3:-plain}
here=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$work"
cp "$here/package.json" "$here/supabase-js.mjs" "$work/"
if [[ ! -d "$work/node_modules/@supabase/supabase-js" ]]; then
  (cd "$work" && npm install --no-audit --no-fund --loglevel=error >/dev/null)
fi

data=$(mktemp -d)
log="$data/server.log"
options=()
if [[ $transport == tls ]]; then
  bash "$here/../support/make-test-ca.sh" "$data/tls"
  options=(--tls-cert "$data/tls/server.pem" --tls-key "$data/tls/server.key")
  export NODE_EXTRA_CA_CERTS=$data/tls/ca.pem
fi
# Made here, not by the redirect below: the background child may open it after the first read.
: >"$log"
"$server" --port 0 --data-dir "$data/server" "${options[@]}" 2>"$log" &
pid=$!
# On the way out the server stops; its own status counts (a sanitizer's report, say), and its log
# is shown whenever the run failed.
finish() {
  local status=$?
  kill -TERM $pid 2>/dev/null || true
  wait $pid 2>/dev/null || status=$((status == 0 ? $? : status))
  if ((status != 0)); then
    echo "--- the server's log:"
    cat "$log"
  fi
  rm -rf "$data"
  exit $status
}
trap finish EXIT

url=""
for _ in $(seq 1 200); do
  url=$(sed -n 's/^talvo-server: listening on \(http[^,]*\),.*/\1/p' "$log")
  [[ -n "$url" ]] && break
  if ! kill -0 $pid 2>/dev/null; then cat "$log"; exit 1; fi
  sleep 0.05
done
[[ -n "$url" ]] || { echo "talvo-server did not start"; cat "$log"; exit 1; }
[[ $transport != tls || $url == https://* ]] || { echo "not served over TLS: $url"; exit 1; }

cd "$work"
# Once as the client comes, once with the change feed's older wire format, which Talvo speaks.
for vsn in "" 1.0.0; do
  echo "--- the official client, change feed ${vsn:-at its default}"
  TALVO_SERVER_URL=$url TALVO_PUBLISHABLE_KEY=sb_publishable_TalvoLocalDevelopmentKey0000000 \
    TALVO_REALTIME_VSN=$vsn node supabase-js.mjs
done
