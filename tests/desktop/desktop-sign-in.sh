#!/usr/bin/env bash
# Signing up, out and in again through the menu panel as a person does it, by keyboard, against a
# real talvo-server on the virtual desktop with-desktop.sh provides; a wrong password's error is
# shown under the form; then Google through the server's consent page, in a stand-in browser.
# Screenshots of the panel signed out, with the error and signed in (by password and by Google),
# and of the onboarding window once signed in. The sound server has outputs only, as a computer
# with no microphone: the panel and the HUD say so, and nothing is recorded.
# Usage: desktop-sign-in.sh <talvo> <talvo-server> <folder for screenshots>
set -euo pipefail
talvo=$1
server=$2
shots=$3
mkdir -p "$shots"
work=$(mktemp -d -p "$XDG_RUNTIME_DIR" sign-in-XXXXXX)
source "$(dirname "${BASH_SOURCE[0]}")/desktop-lib.sh"
panel_window() { xdotool search --classname talvo 2>/dev/null | while read -r id; do
  [[ $(xdotool getwindowname "$id") == Talvo ]] && echo "$id"; done | head -1; }
# Waits until the panel is drawn and saves it; what it shows must have names a screen reader can
# speak.
shoot() {
  local id
  id=$(panel_window)
  wait_for "import -window $id png:- | convert - -format '%[fx:mean>0.5]' info: | grep -q 1"
  import -window "$id" "$shots/$1.png"
  a11y unnamed Talvo || fail "controls without a name in $1"
}
open_panel() {
  "$talvo" --show-panel >/dev/null 2>&1 || fail "--show-panel"
  wait_for "[[ -n \$(panel_window) ]]"
  xdotool windowactivate --sync "$(panel_window)" 2>/dev/null || xdotool windowfocus --sync "$(panel_window)"
}

start_server "$server"
pactl unload-module "$(pactl list short modules | awk '/source_name=vmic/ {print $1}')" ||
  fail "taking the microphone away"

# The browser: a stand-in, as the desktop's opener, that goes through the server's consent page
# as a person would.
mkdir -p "$work/bin"
ln -s "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/consent-browser.sh" "$work/bin/xdg-open"
export PATH=$work/bin:$PATH CONSENT_LOG=$work/browser.txt CONSENT_EMAIL=grace@example.com \
  TALVO=$talvo CONSENT_ABANDON=$work/abandoned.txt
TALVO_BACKEND_URL=$url TALVO_HOSTED_SERVICE_URL=$url "$talvo" >"$work/talvo.log" 2>&1 &
pids+=($!)
export TALVO_PID=$!
wait_for "grep -q 'auth event=initialSession hasSession=false' '$work/talvo.log'"

# Sign up: the cursor starts in the e-mail field; Tab to the password, Tab to "Sign up".
open_panel
shoot panel-signed-out
xdotool type --delay 5 'ada@example.com'
xdotool key Tab
xdotool type --delay 5 'correct horse 42'
xdotool key Tab space
wait_for "grep -q 'auth event=signedIn hasSession=true' '$work/talvo.log'"
shoot panel-signed-in
grep -q 'microphone: No microphone found' "$work/talvo.log" || fail "the missing microphone unsaid"
# The chord says it too, on the HUD, and records nothing: the speakers are no microphone.
xdotool keydown ctrl alt
wait_for "grep -q 'press detected but no microphone can be used' '$work/talvo.log'"
hud_window() { xwininfo -root -tree | grep '"Talvo HUD"' | grep -v -- '-20000' | awk '{print $1}'; }
wait_for "[[ -n \$(hud_window) ]]"
wait_for "import -window \$(hud_window) png:- | convert - -format '%[fx:maxima>0.5]' info: | grep -q 1"
import -window root "$shots/session-hud-no-microphone.png"
xdotool keyup alt ctrl
! grep -q 'capturing from' "$work/talvo.log" || fail "recorded without a microphone"
# The onboarding window, open since the first run, follows: the account step is done.
onboarding=$(xdotool search --name '^Welcome to Talvo$' | head -1)
[[ -n $onboarding ]] || fail "no onboarding window"
import -window "$onboarding" "$shots/onboarding-signed-in.png"
a11y unnamed "Welcome to Talvo" || fail "controls without a name in the onboarding window"

# Sign out from the account row (Tab to the inline "Sign out", the first control).
xdotool key Tab space
wait_for "grep -q 'auth event=signedOut hasSession=false' '$work/talvo.log'"

# A wrong password's error shows under the form; the right one signs in.
open_panel
xdotool type --delay 5 'ada@example.com'
xdotool key Tab
xdotool type --delay 5 'wrong horse 42'
xdotool key Return
wait_for "grep -q 'signIn failed' '$work/talvo.log'"
shoot panel-wrong-password
xdotool key ctrl+a
xdotool type --delay 5 'correct horse 42'
xdotool key Return
wait_for "[[ \$(grep -c 'auth event=signedIn hasSession=true' '$work/talvo.log') == 2 ]]"

# Google: "Continue with Google", just before the e-mail field, opens the browser; the consent
# page's answer comes back through a second launch and signs the new account in.
xdotool key Tab space
wait_for "[[ \$(grep -c 'auth event=signedOut hasSession=false' '$work/talvo.log') == 2 ]]"

# Abandoned in the browser: the panel says it waits, with a Cancel that ends the wait at once;
# the abandoned page's answer, arriving after all, changes nothing.
touch "$CONSENT_ABANDON"
open_panel
xdotool key shift+Tab space
wait_for "[[ \$(grep -c '^answered' '$work/browser.txt') == 1 && -s '$CONSENT_ABANDON' ]]"
wait_for "a11y shows Talvo 'Waiting for the browser…'"
shoot panel-waiting-for-browser
read -r x y < <(a11y where Talvo Cancel) || fail "no Cancel while the browser is waited on"
xdotool mousemove "$x" "$y" click 1
wait_for "grep -q 'browser sign-in cancelled' '$work/talvo.log'"
wait_for "a11y shows Talvo 'Signed out'"
"$talvo" "$(cat "$CONSENT_ABANDON")" >"$work/late.log" 2>&1 || fail "the late answer's launch"
wait_for "grep -q 'a sign-in answer arrived with no sign-in waiting for it' '$work/talvo.log'"
[[ $(grep -c 'auth event=signedIn hasSession=true' "$work/talvo.log") == 2 ]] ||
  fail "the cancelled sign-in's answer signed in"
a11y shows Talvo 'Signed out' || fail "the late answer changed the panel"
rm "$CONSENT_ABANDON"

# Again, from the Google button, which has the keyboard after the cancel.
open_panel
xdotool key space
wait_for "grep -q '^answered talvo://login-callback?.*code=' '$work/browser.txt'"
wait_for "[[ -s '$work/browser.txt.launch' ]]"
pids+=("$(cat "$work/browser.txt.launch")")
wait_for "[[ \$(grep -c 'auth event=signedIn hasSession=true' '$work/talvo.log') == 3 ]]"
# The launch that carried the answer handed it over and ended.
# Gone, or a zombie waiting for its reaper.
wait_for "[[ \$(ps -o stat= -p $(cat "$work/browser.txt.launch")) != [^Z]* ]]"
open_panel
shoot panel-signed-in-with-google
echo "desktop sign-in: ok"
