#!/usr/bin/env bash
# Compares talvo-server's transcription time with the pocketsphinx_continuous command line on
# the same WAVs (flite speech, 16 kHz mono), model loading excluded on both sides, and prints
# the server's real-time factor. Usage: bench/transcribe-vs-cli.sh [build dir] [workers]
# (default build/release, one decoding thread per processor). Needs flite and pocketsphinx
# (scripts/setup-debian installs them).
set -euo pipefail
build=${1:-build/release}
workers=${2:-0}
model=/usr/share/pocketsphinx/model/en-us
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

flite -voice rms -t "please send the quarterly report to the marketing team by friday" \
    -o "$work/sentence.wav"
cat >"$work/minute.txt" <<'TEXT'
Good morning everyone. I wanted to give a short update on the project before the weekend.
The team finished the first version of the billing page on Tuesday, and the tests are passing.
We still need to review the reports that finance sent over, and I would like someone to check
the numbers for the third quarter. Please send the quarterly report to the marketing team by
Friday. Next week we will start on the mobile version, so keep your calendars free on Monday
afternoon. If you have questions about the schedule, talk to me or to the project manager.
Thanks again for all the hard work this month, and have a good weekend. Remember that the
office will be closed on the holiday, and the support team will answer urgent calls from home.
One more thing about the budget meeting on Thursday. We moved it to the large room on the
second floor because more people are coming. Bring your laptop and the notes from last month,
and we will go through the plan for next year together.
TEXT
flite -voice rms -f "$work/minute.txt" -o "$work/minute.wav"
# A tenth of a second: what the command line spends on it is loading its model.
head -c 3244 "$work/sentence.wav" >"$work/blank.wav"
printf 'RIFF\xa4\x0c\x00\x00' | dd of="$work/blank.wav" conv=notrunc status=none
printf '\x80\x0c\x00\x00' | dd of="$work/blank.wav" bs=1 seek=40 conv=notrunc status=none

cli_ms() {
    local best=""
    for _ in 1 2 3; do
        local start end
        start=$(date +%s%N)
        pocketsphinx_continuous -infile "$1" -hmm "$model/en-us" -lm "$model/en-us.lm.bin" \
            -dict "$model/cmudict-en-us.dict" -logfn /dev/null >/dev/null
        end=$(date +%s%N)
        local ms=$(((end - start) / 1000000))
        if [[ -z $best || $ms -lt $best ]]; then best=$ms; fi
    done
    echo "$best"
}

load=$(cli_ms "$work/blank.wav")
echo "pocketsphinx_continuous model loading: ${load} ms (subtracted below)"
"$build/talvo_transcribe_bench" --rounds 3 --workers "$workers" "$work/sentence.wav" "$work/minute.wav" >"$work/server.txt"
while read -r file seconds server; do
    cli=$(($(cli_ms "$file") - load))
    awk -v f="$(basename "$file")" -v s="$seconds" -v srv="$server" -v cli="$cli" 'BEGIN {
        printf "%-13s %6.2f s audio  server %8.1f ms  command line %8.1f ms  ratio %.2f  server RTF %.3f\n",
               f, s, srv, cli, srv / cli, srv / 1000 / s }'
done <"$work/server.txt"
