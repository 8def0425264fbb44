#!/usr/bin/env bash
# Talvo against a server that serves TLS itself, trusting only a test authority the environment
# names (SSL_CERT_FILE, as OpenSSL reads it): signing up through the panel over
# https, a shortcut made on another device arriving over wss, and a dictation over https.
# Usage: desktop-tls.sh <talvo> <talvo-server>
set -euo pipefail
talvo=$1
server=$2
work=$(mktemp -d -p "$XDG_RUNTIME_DIR" tls-XXXXXX)
sentence="please send the quarterly report to the marketing team by friday"
source "$(dirname "${BASH_SOURCE[0]}")/desktop-lib.sh"
tests=$(dirname "$talvo")/tests
panel_window() { xdotool search --classname talvo 2>/dev/null | while read -r id; do
  [[ $(xdotool getwindowname "$id") == Talvo ]] && echo "$id"; done | head -1; }

bash "$(dirname "${BASH_SOURCE[0]}")/../support/make-test-ca.sh" "$work/tls"
export SSL_CERT_FILE=$work/tls/ca.pem
export CURL_CA_BUNDLE=$SSL_CERT_FILE  # the curl tool's own name for it, for the other device
flite -voice rms -t "$sentence" -o "$work/speech.wav"
start_server "$server" --tls-cert "$work/tls/server.pem" --tls-key "$work/tls/server.key"
[[ $url == https://127.0.0.1:* ]] || fail "not served over https: $url"

TALVO_LOG_LEVEL=debug TALVO_BACKEND_URL=$url TALVO_HOSTED_SERVICE_URL=$url \
  "$talvo" >"$work/talvo.log" 2>&1 &
pids+=($!)
export TALVO_PID=$!
wait_for "grep -q 'auth event=initialSession hasSession=false' '$work/talvo.log'"
wait_for "grep -q 'hotkey listeners installed' '$work/talvo.log'"

# Sign up through the panel: the e-mail, Tab, the password, Tab to "Sign up".
"$talvo" --show-panel >/dev/null 2>&1 || fail "--show-panel"
wait_for "[[ -n \$(panel_window) ]]"
focus "$(panel_window)"
xdotool type --delay 5 'tls@example.com'
xdotool key Tab
xdotool type --delay 5 'correct horse 42'
xdotool key Tab space
wait_for "grep -q 'auth event=signedIn hasSession=true' '$work/talvo.log'"
wait_for "grep -q 'realtime channel subscribed for user' '$work/talvo.log'"
xdotool key Escape

# Another device adds a shortcut: it comes to this one through the change feed.
session=$(curl -sf -H "apikey: $key" -H 'Content-Type: application/json' \
  -d '{"email":"tls@example.com","password":"correct horse 42"}' \
  "$url/auth/v1/token?grant_type=password") || fail "signing in elsewhere"
token=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["access_token"])' "$session")
user=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["user"]["id"])' "$session")
curl -sf -H "apikey: $key" -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
  -d "[{\"user_id\":\"$user\",\"name\":\"Polite email\",\"prompt\":\"Rewrite as a polite email\",\"letter\":\"e\",\"sort_order\":1}]" \
  "$url/rest/v1/commands" >/dev/null || fail "the shortcut from another device"
wait_for "grep -q 'realtime insert — refetching' '$work/talvo.log'"

# A dictation, streamed over https.
open_editor
hold_users_clipboard
say_into_editor "$work/speech.wav"
wait_for "[[ \$(cat '$work/editor.txt') == '$sentence' ]]"
wait_for clipboard_is_the_users
grep -q 'change feed disconnected' "$work/talvo.log" && fail "the change feed dropped over TLS"
echo "desktop tls: ok"
