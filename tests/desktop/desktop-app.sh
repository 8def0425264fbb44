#!/usr/bin/env bash
# The desktop application as a user starts it, on the virtual desktop with-desktop.sh provides:
# the tray item, the onboarding window on a first run and nothing else on screen, one instance
# only, the panel from a second launch.
# Usage: desktop-app.sh <talvo binary> <folder for screenshots>
set -euo pipefail
talvo=$1
shots=$2
mkdir -p "$shots"
work=$(mktemp -d -p "$XDG_RUNTIME_DIR" app-XXXXXX)
log=$work/talvo.log
source "$(dirname "${BASH_SOURCE[0]}")/desktop-lib.sh"
visible_windows() { xwininfo -root -tree | grep -F '("talvo" "Talvo")' | grep -v -- '-20000' || true; }

# The command line answers without starting anything.
"$talvo" --version | grep -q '^talvo ' || fail "--version"
"$talvo" --help | grep -q -- '--show-panel' || fail "--help"
status=0; "$talvo" --no-such-option 2>/dev/null || status=$?
[[ $status == 2 ]] || fail "an unknown option exits with $status, not 2"

# Started at login before the desktop's panel: no tray yet, then the item goes into the tray as
# soon as one appears.
"$talvo" >"$log" 2>&1 &
app=$!
pids+=("$app")
wait_for "grep -q 'no system tray here' '$log'"
trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
pids+=($!)
wait_for "grep -q 'tray item shown' '$log'"
wait_for "visible_windows | grep -q ' 22x22+'"
wait_for "grep -q 'auth event=initialSession' '$log'"
# Nobody is signed in on a first run, so set-up is incomplete and the onboarding window opens.
wait_for "visible_windows | grep -q '\"Welcome to Talvo\".* 480x640+'"
[[ -z $(visible_windows | grep -v -e ' 22x22+' -e ' 480x640+') ]] ||
  fail "another window opened at launch: $(visible_windows)"
onboarding=$(visible_windows | grep ' 480x640+' | awk '{print $1}')
wait_for "import -window $onboarding png:- | convert - -format '%[fx:mean>0.5]' info: | grep -q 1"
import -window root "$shots/desktop-onboarding.png"

# A second launch hands over to the first, which opens its panel under the tray item.
"$talvo" --show-panel >"$work/second.log" 2>&1 || fail "the second launch failed"
grep -q 'already running' "$work/second.log" || fail "the second launch ran on its own"
wait_for "visible_windows | grep -q ' 320x[0-9]*+'"
kill -0 $app || fail "the first instance ended"
panel=$(visible_windows | grep ' 320x[0-9]*+' | awk '{print $1}')
# Drawn once its pixels are the panel's light background rather than the black of a new window.
wait_for "import -window $panel png:- | convert - -format '%[fx:mean>0.5]' info: | grep -q 1"
import -window root "$shots/desktop-panel.png"

# The browser ending a sign-in launches Talvo with the answer, which goes to the running one.
"$talvo" 'talvo://login-callback?code=1&state=x' >"$work/third.log" 2>&1 ||
  fail "the sign-in answer's launch failed"
wait_for "grep -q 'a sign-in answer arrived with no sign-in waiting for it' '$log'"

kill -TERM $app
wait $app || fail "the application did not end cleanly"
grep -q 'Talvo stopped' "$log" || fail "no clean stop"
echo "desktop application: ok"
