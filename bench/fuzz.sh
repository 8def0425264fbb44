#!/usr/bin/env bash
# Fuzzes each parser that reads outside bytes for the given seconds (or, with "runs N", for N
# executions), starting from its committed corpus; new inputs go to a scratch folder, crashes to
# build/fuzz/crashes. Prints each target's executions; fails on the first fault found.
# Usage: bench/fuzz.sh <seconds> | bench/fuzz.sh runs <count>   (after building build/fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $1 == runs ]]; then limit=(-runs="$2"); else limit=(-max_total_time="$1"); fi
[[ -d build/fuzz ]] || {
  cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
}
cmake --build build/fuzz >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p build/fuzz/crashes
# The preferences target writes its file under the temporary folder.
export TMPDIR=$scratch
for corpus in fuzz/corpus/*/; do
  target=$(basename "$corpus")
  mkdir -p "$scratch/$target"
  if ! build/fuzz/fuzz_"$target" "${limit[@]}" -print_final_stats=1 -print_funcs=0 -close_fd_mask=2 \
    -artifact_prefix=build/fuzz/crashes/"$target"- "$scratch/$target" "$corpus" \
    >"$scratch/$target.log" 2>&1; then
    cat "$scratch/$target.log" >&2
    echo "fuzz: $target found a fault (input in build/fuzz/crashes)" >&2
    exit 1
  fi
  echo "fuzz: $target $(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$target.log") executions"
done
