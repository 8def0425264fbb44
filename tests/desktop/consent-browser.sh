#!/usr/bin/env bash
# The desktop's browser for the tests, run as xdg-open (put first on the PATH): it notes every page it is asked to open in
# $CONSENT_LOG and, for a sign-in with Google at talvo-server, does what a person does there: opens
# the page, lands on the server's consent page, continues as $CONSENT_EMAIL, and hands the answer's
# talvo:// address to $TALVO, as the desktop launches the handler of that scheme. While the file
# $CONSENT_ABANDON exists it gives up instead, writing the answer it would have handed over there.
set -euo pipefail
url=$1
echo "opened $url" >>"$CONSENT_LOG"
[[ $url == http*/auth/v1/authorize\?* ]] || exit 0
consent=$(curl -s -o /dev/null -w '%{redirect_url}' "$url")
flow=$(curl -s "$consent" | sed -n 's/.*name="flow" value="\([^"]*\)".*/\1/p')
# The Location as the server wrote it: curl would normalise a talvo:// address.
answer=$(curl -s -D - -o /dev/null --data-urlencode "flow=$flow" \
  --data-urlencode "email=$CONSENT_EMAIL" --data decision=allow "${consent%%\?*}" |
  sed -n 's/^[Ll]ocation: //p' | tr -d '\r')
echo "answered $answer" >>"$CONSENT_LOG"
# A person who gives up on the page: the answer is kept for the test, and nothing is launched.
if [[ -e ${CONSENT_ABANDON:-} ]]; then
  echo "$answer" >"$CONSENT_ABANDON"
  exit 0
fi
# The launch it makes is the test's to stop, should it not end by itself.
echo $$ >"$CONSENT_LOG.launch"
exec "$TALVO" "$answer"
