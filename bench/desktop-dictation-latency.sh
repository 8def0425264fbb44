#!/usr/bin/env bash
# The client's own latency in real dictations: the real talvo against a real talvo-server on the
# virtual desktop and sound server, set up as tests/desktop/desktop-dictation.sh does, dictating a
# spoken sentence into a text editor N times. From the application's log, per dictation:
#   - release -> paste keystroke posted, less the transcription's round trip to the server
#     ("transcribe: response net="), so what is left is the client's own time: release_to_end and
#     stop_and_collect (both reported on the "endDictation: collected" line, and spent before it)
#     plus the time from that line to "paste: posted=true";
#   - release -> text in the editor, less the same round trip: the above and the time from the
#     keystroke to the editor's "text changed at" (the editor asks Talvo for the clipboard then);
#   - the microphone's start, "first audio after N ms".
# Prints each dictation, then the median and the maximum of each. Log times have millisecond
# resolution, so each figure is good to about 2 ms.
#
# Usage (from the source folder, with a build that has the tests, for the clipboard owner):
#   tests/desktop/with-desktop.sh tests/desktop/with-sound.sh \
#     bench/desktop-dictation-latency.sh build/rel/talvo build/rel/services/server/talvo-server [N]
# N: dictations, 10 by default.
set -euo pipefail
talvo=$1
server=$2
dictations=${3:-10}
work=$(mktemp -d -p "$XDG_RUNTIME_DIR" dictation-latency-XXXXXX)
sentence="please send the quarterly report to the marketing team by friday"
source "$(dirname "$0")/../tests/desktop/desktop-lib.sh"
count() { grep -c -- "$1" "$work/talvo.log" || true; }

start_server "$server"
sign_in_as desk@example.com

flite -voice rms -t "$sentence" -o "$work/speech.wav"

# The user's clipboard, held by another application, which every paste saves and puts back: it
# is part of the paste's cost. Once put back Talvo holds it, so each dictation gets a new owner.
owner=
take_clipboard() {
  "$(dirname "$talvo")/tests/talvo_clipboard_owner" "text/plain=what I copied" \
    "text/html=<b>what</b> I copied" "application/x-talvo-test=opaque" >"$work/owner-$1.log" 2>&1 &
  owner=$!
  pids+=("$owner")
  wait_for "grep -qs ready '$work/owner-$1.log'"
}

# The target: a text editor that tells when its text changes.
"$(dirname "$talvo")/tests/talvo_text_target" "$work/typed.txt" "$work/keys.txt" \
  >"$work/editor.log" 2>&1 &
pids+=($!)
wait_for "xdotool search --onlyvisible --name '^target-editor$' >/dev/null"
target=$(xdotool search --onlyvisible --name '^target-editor$' | head -1)
wait_for "[[ -e '$work/typed.txt' ]]"

TALVO_BACKEND_URL=$url TALVO_HOSTED_SERVICE_URL=$url "$talvo" >"$work/talvo.log" 2>&1 &
pids+=($!)
wait_for "grep -q 'hotkey listeners installed' '$work/talvo.log'"
wait_for "grep -q 'auth event=initialSession' '$work/talvo.log'"

for ((i = 1; i <= dictations; i++)); do
  take_clipboard "$i"
  typed=$(stat -c %s "$work/typed.txt")
  xdotool windowactivate --sync "$target"
  xdotool keydown ctrl alt
  # Spoken once the microphone delivers, so that no dictation loses its first words.
  wait_for "(( \$(count 'first audio after') >= $i ))"
  paplay --device=micfeed "$work/speech.wav"
  xdotool keyup ctrl alt
  wait_for "(( \$(count 'paste: posted=true') >= $i ))"
  wait_for "(( \$(stat -c %s '$work/typed.txt') > $typed ))"
  wait_for "(( \$(grep -c 'text changed at' '$work/editor.log') > $i ))"
  # The next one starts as this one did: the user's clipboard back, the application idle.
  wait_for "[[ \$(xclip -o -selection clipboard -t text/plain) == 'what I copied' ]]"
  # It no longer holds the clipboard.
  kill "$owner" 2>/dev/null || true
  wait "$owner" 2>/dev/null || true
  sleep 1
done

# One line of each kind per dictation, in order. The times of day wrap at midnight.
awk -v n="$dictations" '
  function ms(clock, parts) {
    split(clock, parts, ":")
    return ((parts[1] * 60 + parts[2]) * 60 + parts[3]) * 1000
  }
  function value(prefix, suffix, i, v) {
    for (i = 1; i <= NF; i++) {
      if (index($i, prefix) == 1) {
        v = substr($i, length(prefix) + 1)
        sub(suffix "$", "", v)
        return v + 0
      }
    }
    return -1
  }
  function sorted(list, count, i, j, t) {
    for (i = 2; i <= count; i++) {
      for (j = i; j > 1 && list[j - 1] > list[j]; j--) {
        t = list[j]; list[j] = list[j - 1]; list[j - 1] = t
      }
    }
  }
  /endDictation: collected/ {
    ends++
    endAt[ends] = ms($2)
    releaseToEnd = value("release_to_end=", "ms")
    stopAndCollect = value("stop_and_collect=", "ms")
    if (releaseToEnd < 0 || stopAndCollect < 0) unreadable++
    beforeLine[ends] = releaseToEnd + stopAndCollect
  }
  /transcribe: response net=/ { nets++; net[nets] = value("net=", "s") * 1000 }
  /paste: posted=true/ { pastes++; pasteAt[pastes] = ms($2) }
  /text changed at/ {
    # The first line is the empty editor at its start.
    if (started++) { arrivals++; arrivedAt[arrivals] = ms($4) }
  }
  /first audio after/ {
    for (i = 1; i < NF; i++) if ($i == "after") { mics++; mic[mics] = $(i + 1) + 0 }
  }
  END {
    if (unreadable > 0 || ends != n || nets != n || pastes != n || mics != n || arrivals != n) {
      printf "expected %d of each line, found %d endDictation, %d transcribe, %d paste, " \
             "%d first audio\n", n, ends, nets, pastes, mics > "/dev/stderr"
      exit 1
    }
    for (d = 1; d <= n; d++) {
      span = pasteAt[d] - endAt[d]
      if (span < 0) span += 86400000
      client[d] = beforeLine[d] + span - net[d]
      landed = arrivedAt[d] - pasteAt[d]
      if (landed < 0) landed += 86400000
      inWindow[d] = client[d] + landed
      audio[d] = mic[d]
      printf "dictation %2d: release to end line %3d ms, end line to paste %5d ms, net %5.0f ms, " \
             "client %4.0f ms, in the editor %4.0f ms, first audio %3d ms\n", d, beforeLine[d],
             span, net[d], client[d], inWindow[d], mic[d]
    }
    sorted(client, n)
    sorted(inWindow, n)
    sorted(audio, n)
    m = int(n / 2) + 1
    printf "release to paste keystroke less the server round trip, %d dictations: " \
           "median %.0f ms, max %.0f ms\n", n, client[m], client[n]
    printf "release to text in the editor less the server round trip: " \
           "median %.0f ms, max %.0f ms\n", inWindow[m], inWindow[n]
    printf "microphone first audio: median %d ms, max %d ms\n", audio[m], audio[n]
  }
' "$work/editor.log" "$work/talvo.log" || fail "the log does not have one line of each kind per dictation"
