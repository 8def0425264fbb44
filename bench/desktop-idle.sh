#!/usr/bin/env bash
# The desktop application sitting idle with its HUD hidden, as a user leaves it all day: CPU,
# wake-ups (context switches of all its threads) and resident memory over a stretch of time.
# Run it through tests/desktop/with-desktop.sh.
# Usage: bench/desktop-idle.sh <talvo binary> [seconds]
set -euo pipefail
talvo=$1
seconds=${2:-60}
log=$XDG_RUNTIME_DIR/talvo.log

: >"$log"
"$talvo" >"$log" 2>&1 &
app=$!
trap 'kill $app 2>/dev/null || true' EXIT
until grep -q 'auth event=initialSession' "$log"; do sleep 0.05; done
sleep 2  # the prewarm and the first retries settle

ticks() { awk '{print $14 + $15}' "/proc/$app/stat"; }
switches() {
  cat /proc/$app/task/*/status | awk '/^(voluntary|nonvoluntary)_ctxt_switches/ {n += $2} END {print n}'
}
hz=$(getconf CLK_TCK)
t0=$(ticks); s0=$(switches); start=$(date +%s.%N)
sleep "$seconds"
t1=$(ticks); s1=$(switches); end=$(date +%s.%N)
rss=$(awk '/^VmRSS/ {print $2}' "/proc/$app/status")
awk -v t="$((t1 - t0))" -v hz="$hz" -v s="$((s1 - s0))" -v a="$start" -v b="$end" -v rss="$rss" \
  'BEGIN { d = b - a; printf "idle over %.0f s: %.3f %% CPU, %.2f wake-ups a second, %.1f MB resident\n", d, 100 * t / hz / d, s / d, rss / 1024 }'
