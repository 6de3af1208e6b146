#!/usr/bin/env bash
# Builds the libFuzzer harness (preset `fuzz`, clang) and runs it.
#
#   scripts/fuzz.sh [SECONDS]      (default 60; $TILECHART_FUZZ_JOBS workers, default 1)
#
# The corpus grows in build/fuzz/corpus, seeded fresh from the chart writer
# and from fuzz/regressions/. A crash input is written to build/fuzz/findings/;
# keep it under fuzz/regressions/ once it is fixed, so the replay test holds
# the fix. The last lines of the log give executions and coverage.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dir=${TILECHART_BUILD_ROOT:-$root/build}/${TILECHART_BUILD_PREFIX:-}fuzz
seconds=${1:-60}
jobs=${TILECHART_FUZZ_JOBS:-1}

cmake --preset fuzz -B "$dir" >/dev/null
cmake --build "$dir" --target chart_fuzzer make_corpus

corpus=$dir/corpus
findings=$dir/findings
mkdir -p "$corpus" "$findings"
"$dir/bin/make_corpus" "$corpus" >/dev/null

# The inputs are whole charts; a few hundred kilobytes holds any small grid.
options=(-max_len=262144 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
  -artifact_prefix="$findings/" -max_total_time="$seconds")
if [ "$jobs" -gt 1 ]; then
  options+=(-fork="$jobs")
fi
cd "$dir"
exec "$dir/bin/chart_fuzzer" "${options[@]}" "$corpus" "$root/fuzz/regressions"
