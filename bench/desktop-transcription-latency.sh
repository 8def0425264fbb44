#!/usr/bin/env bash
# Release to text in the editor, recognition included: the real talvo against a real talvo-server
# with its built-in recogniser, on the virtual desktop and sound server, dictating into a text
# editor. First with each recording streamed while it is spoken, then with the server restarted
# without streams (--transcribe-stream 0), so that recordings are sent whole after the release as
# before; each for a sentence of about 5 s and a passage of about 30 s. Per dictation: from the
# release (the "endDictation: collected" line less its release_to_end) to the editor's "text
# changed at". A first dictation in each half warms the connection and the decoders up (and, in
# the second, finds out that the server has no streams) and is not counted.
# Log times have millisecond resolution, so each figure is good to about 2 ms.
#
# Usage (from the source folder, with a build that has the tests, for the editor):
#   tests/desktop/with-desktop.sh tests/desktop/with-sound.sh \
#     bench/desktop-transcription-latency.sh build/rel/talvo build/rel/services/server/talvo-server [N]
# N: dictations of the sentence in each half, 10 by default; of the passage, a third as many.
set -euo pipefail
talvo=$1
server=$2
sentences=${3:-10}
passages=$(((sentences + 2) / 3))
work=$(mktemp -d -p "$XDG_RUNTIME_DIR" transcription-latency-XXXXXX)
source "$(dirname "$0")/../tests/desktop/desktop-lib.sh"
count() { grep -c -- "$1" "$work/talvo.log" || true; }

flite -voice rms -t "please send the quarterly report to the marketing team by friday morning \
before nine" -o "$work/sentence.wav"
flite -voice rms -t "Good morning everyone. I wanted to give a short update on the project before \
the weekend. The team finished the first version of the billing page on Tuesday, and the tests \
are passing. We still need to review the reports that finance sent over, and I would like \
someone to check the numbers for the third quarter. Please send the quarterly report to the \
marketing team by Friday. Next week we will start on the mobile version, so keep your calendars \
free on Monday afternoon." -o "$work/passage.wav"
seconds() { python3 -c "import os, sys; print(f'{(os.path.getsize(sys.argv[1]) - 44) / 32000:.1f}')" "$1"; }

start_server "$server"
port=${url##*:}
sign_in_as bench@example.com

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

# Dictates the recording $1 into the editor and waits for its text; $2 names it in the figures.
dictations=0
dictate() {
  local changes
  changes=$(grep -c 'text changed at' "$work/editor.log" || true)
  xdotool windowactivate --sync "$target"
  xdotool keydown ctrl alt
  wait_for "(( \$(count 'first audio after') > $dictations ))"
  paplay --device=micfeed "$1"
  xdotool keyup ctrl alt
  dictations=$((dictations + 1))
  wait_for "(( \$(grep -c 'text changed at' '$work/editor.log') > $changes ))"
  echo "$2" >>"$work/kinds.txt"
  # The next one starts as this one did: the application idle.
  wait_for "(( \$(count 'history: entry') >= $dictations ))"
}

half() {
  local mode=$1 i
  dictate "$work/sentence.wav" warm-up
  for ((i = 0; i < sentences; i++)); do dictate "$work/sentence.wav" "$mode, $(seconds "$work/sentence.wav") s"; done
  for ((i = 0; i < passages; i++)); do dictate "$work/passage.wav" "$mode, $(seconds "$work/passage.wav") s"; done
}

half streamed
kill -TERM "$server_pid"
wait "$server_pid" 2>/dev/null || true
"$server" --port "$port" --data-dir "$work/server" --transcribe-stream 0 >>"$work/server.log" 2>&1 &
server_pid=$!
pids+=("$server_pid")
wait_for "(( \$(grep -c 'listening on' '$work/server.log') == 2 ))"
half "sent whole"
(( $(count 'the server offers no streaming transcription') == 1 )) || fail "the second half streamed"

python3 - "$work/kinds.txt" "$work/talvo.log" "$work/editor.log" <<'PY'
import re, statistics, sys
from datetime import datetime

def at(clock):
    return datetime.strptime(clock, "%H:%M:%S.%f").timestamp() * 1000

kinds = [line.strip() for line in open(sys.argv[1])]
releases = []
for line in open(sys.argv[2]):
    if "endDictation: collected" in line:
        late = int(re.search(r"release_to_end=(\d+)ms", line).group(1))
        releases.append(at(line.split()[1]) - late)
arrivals = [at(line.split()[3]) for line in open(sys.argv[3]) if "text changed at" in line][1:]
assert len(releases) == len(kinds) == len(arrivals), (len(releases), len(kinds), len(arrivals))
figures = {}
for kind, released, arrived in zip(kinds, releases, arrivals):
    span = (arrived - released) % 86400000
    print(f"{kind:24} release to text in the editor {span:6.0f} ms")
    if kind != "warm-up":
        figures.setdefault(kind, []).append(span)
for kind, spans in figures.items():
    print(f"{kind:24} {len(spans):2} dictations: median {statistics.median(spans):6.0f} ms, "
          f"max {max(spans):6.0f} ms")
PY
