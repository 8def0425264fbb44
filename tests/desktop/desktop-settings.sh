#!/usr/bin/env bash
# The settings window as a person uses it, by keyboard, against a real talvo-server: Ctrl+, from
# the panel opens it, "Add" opens the editor, a shortcut typed into it is saved to the account
# and reaches a second device, where its letter is bound; turning on "Start Talvo when you log
# in" writes the autostart entry; the key chosen in place of Fn is kept in the preferences.
# The Account tab's "Download…" saves the account's data where the save dialog says, byte for
# byte as the server sends it; other answers show their status. Every control has a name a screen
# reader can speak. Dark, chosen in the General tab, turns every window; matching the desktop
# follows its settings portal. Screenshots of each tab and of the editor, light and dark.
# Usage: desktop-settings.sh <talvo> <talvo-server> <folder for screenshots>
set -euo pipefail
talvo=$1
server=$2
shots=$3
mkdir -p "$shots"
work=$(mktemp -d -p "$XDG_RUNTIME_DIR" settings-XXXXXX)
source "$(dirname "${BASH_SOURCE[0]}")/desktop-lib.sh"
desktop=$(dirname "${BASH_SOURCE[0]}")
# A screenshot of the window once drawn (not one flat colour); what it shows must have names a screen reader can speak.
shoot() {
  shoot_window "Talvo Settings" "$1"
}
# The same for the window titled $1, saved as $2.
shoot_window() {
  local id
  id=$(window_named "$1")
  [[ -n $id ]] || fail "no window $1"
  wait_for "import -window $id png:- | convert - -format '%[fx:standard_deviation>0.02]' info: | grep -q 1"
  import -window "$id" "$shots/$2.png"
  a11y unnamed "$1" || fail "controls without a name in $2"
}
# Whether the window titled $1 is drawn dark (mean brightness under a third) or light (over a
# half).
drawn() {
  local id
  id=$(window_named "$2")
  [[ -n $id ]] && import -window "$id" png:- | convert - -format "%[fx:mean$1]" info: | grep -q 1
}
drawn_dark() { drawn '<0.33' "$1"; }
drawn_light() { drawn '>0.5' "$1"; }

start_server "$server"
sign_in_as set@example.com
token=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["access_token"])' \
  "$work/session.json")

# The backend's answers reach the application through a front that can script the export's.
"$desktop/backend-front.py" "$url" "$work/export-status" "$work/front-port" &
pids+=($!)
wait_for "[[ -s '$work/front-port' ]]"
front=http://127.0.0.1:$(cat "$work/front-port")

# The desktop's settings portal, asking for no colour scheme in particular.
echo 0 >"$work/color-scheme"
"$desktop/appearance-portal.py" "$work/color-scheme" "$work/portal-ready" &
pids+=($!)
wait_for "[[ -s '$work/portal-ready' ]]"

TALVO_BACKEND_URL=$front TALVO_HOSTED_SERVICE_URL=$url "$talvo" >"$work/talvo.log" 2>&1 &
pids+=($!)
# What the screen reader checks reads is this instance's windows, not the other device's.
export TALVO_PID=$!
wait_for "grep -q 'auth event=initialSession hasSession=true' '$work/talvo.log'"

# A second device of the same account: its own X display, home and folders.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display2" \
  2>"$work/xvfb2.log" &
pids+=($!)
wait_for "[[ -s '$work/display2' ]]"
other=$work/other-device
mkdir -p "$other/run" && chmod 700 "$other/run"
sign_in_elsewhere set@example.com "$other/data"
DISPLAY=:$(tr -d '\n' <"$work/display2") HOME=$other XDG_RUNTIME_DIR=$other/run \
  XDG_CONFIG_HOME=$other/config XDG_DATA_HOME=$other/data XDG_STATE_HOME=$other/state \
  XDG_CACHE_HOME=$other/cache TALVO_BACKEND_URL=$front TALVO_HOSTED_SERVICE_URL=$url \
  "$talvo" >"$work/other-device.log" 2>&1 &
pids+=($!)
wait_for "grep -q 'realtime channel subscribed' '$work/other-device.log'"

# Ctrl+, in the panel opens the settings on the Shortcuts tab.
"$talvo" --show-panel >/dev/null 2>&1
wait_for "[[ -n \$(window_named Talvo) ]]"
xdotool windowactivate --sync "$(window_named Talvo)"
xdotool key ctrl+comma
wait_for "[[ -n \$(window_named 'Talvo Settings') ]]"
xdotool windowactivate --sync "$(window_named 'Talvo Settings')"
shoot settings-shortcuts

# It opened where the user looks: centred on the screen (1920×1080 here) and wholly on it.
geometry=$(xwininfo -id "$(window_named 'Talvo Settings')")
x=$(sed -n 's/.*Absolute upper-left X: *\(-*[0-9]*\)/\1/p' <<<"$geometry")
y=$(sed -n 's/.*Absolute upper-left Y: *\(-*[0-9]*\)/\1/p' <<<"$geometry")
width=$(sed -n 's/.*Width: *\([0-9]*\)/\1/p' <<<"$geometry")
height=$(sed -n 's/.*Height: *\([0-9]*\)/\1/p' <<<"$geometry")
((x >= 0 && y >= 0 && x + width <= 1920 && y + height <= 1080)) ||
  fail "the settings window is not wholly on the screen: ${width}x$height at $x,$y"
# Within a title bar's height of the centre, which the window manager's frame moves it by.
((x + width / 2 - 960 <= 40 && 960 - x - width / 2 <= 40 &&
  y + height / 2 - 540 <= 40 && 540 - y - height / 2 <= 40)) ||
  fail "the settings window is not centred: ${width}x$height at $x,$y"

# Coming back to a window of Talvo from another application counts as Talvo becoming active, so
# that what the user changed meanwhile (a grant, a sign-in elsewhere) is read again.
xmessage -title elsewhere "another application" &
pids+=($!)
wait_for "[[ -n \$(window_named elsewhere) ]]"
xdotool windowactivate --sync "$(window_named elsewhere)"
active=$(grep -c 'a window of Talvo became active' "$work/talvo.log" || true)
xdotool windowactivate --sync "$(window_named 'Talvo Settings')"
wait_for "(( \$(grep -c 'a window of Talvo became active' '$work/talvo.log') > $active ))"
kill "${pids[-1]}"

# "Add" is the first control after the tabs; the editor takes the name, the letter and the prompt.
xdotool key Tab Tab Tab Tab Tab space
wait_for "grep -q 'shortcut editor opened' '$work/talvo.log'"
xdotool type --delay 5 'Polite email'
xdotool key Tab
xdotool type --delay 5 'xE'
xdotool key Tab
xdotool type --delay 5 'Rewrite as a polite email'
shoot settings-editor
xdotool key ctrl+Return
rows() { curl -sf -H "apikey: $key" -H "Authorization: Bearer $token" \
  "$url/rest/v1/commands?select=name,letter,prompt"; }
wait_for "rows | grep -q '\"letter\":\"e\"'"
rows | grep -q '"name":"Polite email"' || fail "the name did not reach the account: $(rows)"
rows | grep -q '"prompt":"Rewrite as a polite email"' || fail "the prompt: $(rows)"
shoot settings-shortcut-added

# The other device hears of it and binds the letter: Control+Alt with E there marks the command
# once its reload has brought the command in.
wait_for "grep -q 'realtime insert — refetching' '$work/other-device.log'"
press_e_there() {
  DISPLAY=:$(tr -d '\n' <"$work/display2") xdotool keydown ctrl+alt key e keyup ctrl+alt
}
wait_for "press_e_there; grep -q 'custom command marked: Polite email' '$work/other-device.log'"

# The General tab: start at login writes the autostart entry.
xdotool key ctrl+Tab ctrl+Tab
shoot settings-general
autostart=$XDG_CONFIG_HOME/autostart/app.talvo.desktop
xdotool key space
wait_for "[[ -f '$autostart' ]]"
grep -q '^Exec=' "$autostart" || fail "no Exec line in the autostart entry"
xdotool key space
wait_for "[[ ! -f '$autostart' ]]"

# A key in place of Fn: Right Ctrl, kept in the preferences.
xdotool key Tab Down
wait_for "grep -q '\"rightControl\"' '$XDG_CONFIG_HOME/talvo/preferences.json'"
shoot settings-general-right-ctrl

# The Account tab (three tabs on, round the end) names who is signed in.
xdotool key ctrl+Tab ctrl+Tab ctrl+Tab
shoot settings-account

# "Download…", the Account tab's first control, asks where to save; the name offered is kept.
xdotool key space
wait_for "[[ -n \$(window_named 'Save your Talvo data') ]]"
xdotool key Return
saved=$HOME/talvo-data-export.json
wait_for "[[ -s '$saved' ]]"
[[ $(stat -c %a "$saved") == 600 ]] || fail "the export is readable by others: $(stat -c %a "$saved")"
# What the server answers now, but for the time it was made, is what was saved, byte for byte.
curl -sf -H "apikey: $key" -H "Authorization: Bearer $token" "$url/v1/me/export" \
  >"$work/export-now.json"
python3 - "$saved" "$work/export-now.json" <<'PY' || fail "the saved export differs"
import json, sys
saved = open(sys.argv[1], "rb").read()
now = open(sys.argv[2], "rb").read()
then = json.loads(saved)["generated_at"].encode()
now = now.replace(json.loads(now)["generated_at"].encode(), then, 1)
sys.exit(0 if saved == now and b"Polite email" in saved else 1)
PY
shoot settings-account-exported

a11y shows "Talvo Settings" "✓ Saved to $saved" || fail "the saved path is not read out"

# Any answer but 200 is a failure with its status, and nothing is saved. "Download…" keeps the
# keyboard focus across the export, so Space asks again; the last one is clicked with the pointer.
rm "$saved"
for status in 201 204; do
  echo "$status" >"$work/export-status"
  xdotool key space
  wait_for "a11y shows 'Talvo Settings' 'Export failed (HTTP $status). Try again in a moment.'"
done
echo 401 >"$work/export-status"
read -r x y < <(a11y where "Talvo Settings" "Download…") || fail "no Download… button"
xdotool mousemove "$x" "$y" click 1
wait_for "a11y shows 'Talvo Settings' 'Export failed (HTTP 401). Try again in a moment.'"
a11y shows "Talvo Settings" "✓ Saved to $saved" && fail "a failed export still says it saved"
[[ ! -e $saved ]] || fail "a failed export wrote a file"
grep -q 'auth event=signedOut' "$work/talvo.log" && fail "a refused export signed the user out"
shoot settings-account-export-refused

# Dark: the General tab's last choice. Every window turns at once and the choice is kept.
xdotool key ctrl+Tab
xdotool key Tab Tab Down Down
wait_for "grep -q '\"appearance\": *\"dark\"' '$XDG_CONFIG_HOME/talvo/preferences.json'"
wait_for "drawn_dark 'Talvo Settings'"
shoot settings-general-dark
xdotool key ctrl+Tab
shoot settings-vocabulary-dark
xdotool key ctrl+Tab
shoot settings-shortcuts-dark
xdotool key ctrl+Tab
shoot settings-account-dark
"$talvo" --show-panel >/dev/null 2>&1
wait_for "[[ -n \$(window_named Talvo) ]]"
wait_for "drawn_dark Talvo"
shoot_window Talvo panel-signed-in-dark
if [[ -n $(window_named 'Welcome to Talvo') ]]; then
  # Both windows open centred: the onboarding comes to the front to be seen whole.
  xdotool windowactivate --sync "$(window_named 'Welcome to Talvo')"
  shoot_window 'Welcome to Talvo' onboarding-dark
fi

# "Match the desktop": light while the desktop has no wish, dark as soon as it asks for dark.
xdotool windowactivate --sync "$(window_named 'Talvo Settings')"
xdotool key ctrl+Tab
xdotool key Tab Tab Up Up
wait_for "grep -q '\"appearance\": *\"system\"' '$XDG_CONFIG_HOME/talvo/preferences.json'"
wait_for "drawn_light 'Talvo Settings'"
echo 1 >"$work/color-scheme"
wait_for "drawn_dark 'Talvo Settings'"
grep -q 'windows dark (system)' "$work/talvo.log" || fail "the desktop's wish was not followed"

# The editor, and the panel signed out, dark too.
xdotool key ctrl+Tab ctrl+Tab
xdotool key space
wait_for "(( \$(grep -c 'shortcut editor opened' '$work/talvo.log') == 2 ))"
wait_for "drawn_dark 'Talvo Settings'"
shoot settings-editor-dark
xdotool key Escape
"$talvo" --show-panel >/dev/null 2>&1
wait_for "[[ -n \$(window_named Talvo) ]]"
xdotool windowactivate --sync "$(window_named Talvo)"
xdotool key Tab space
wait_for "grep -q 'auth event=signedOut' '$work/talvo.log'"
"$talvo" --show-panel >/dev/null 2>&1
wait_for "drawn_dark Talvo"
shoot_window Talvo panel-signed-out-dark
echo "desktop settings: ok"
