#!/usr/bin/env bash
# Builds the libFuzzer harness (preset `fuzz`, clang) and runs its two
# targets side by side for the same time: chart_fuzzer (whole chart files
# through the module) and image_fuzzer (image files through make's readers).
#
#   scripts/fuzz.sh [SECONDS]      (default 60; $TILECHART_FUZZ_JOBS workers, default 1)
#
# The chart corpus grows in build/fuzz/corpus, seeded fresh from the chart
# writer and from fuzz/regressions/; the image corpus in build/fuzz/image-corpus,
# seeded from small PNGs and JPEGs and fuzz/image-regressions/. A crash input
# is written to build/fuzz/findings/ (image-findings/); keep it under
# fuzz/regressions/ (image-regressions/) once it is fixed, so the replay
# tests hold the fix. The image target's log follows the chart target's;
# the last lines of each give executions and coverage.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dir=${TILECHART_BUILD_ROOT:-$root/build}/${TILECHART_BUILD_PREFIX:-}fuzz
seconds=${1:-60}
jobs=${TILECHART_FUZZ_JOBS:-1}

cmake --preset fuzz -B "$dir" >/dev/null
cmake --build "$dir" --target chart_fuzzer make_corpus image_fuzzer make_image_corpus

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
image_corpus=$dir/image-corpus
image_findings=$dir/image-findings
mkdir -p "$image_corpus" "$image_findings"
"$dir/bin/make_image_corpus" "$image_corpus" >/dev/null
# Images of a few hundred kilobytes reach every reader path.
image_options=(-max_len=131072 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
  -artifact_prefix="$image_findings/" -max_total_time="$seconds")

cd "$dir"
"$dir/bin/image_fuzzer" "${image_options[@]}" "$image_corpus" "$root/fuzz/image-regressions" \
  >"$dir/image_fuzzer.log" 2>&1 &
image_pid=$!
status=0
"$dir/bin/chart_fuzzer" "${options[@]}" "$corpus" "$root/fuzz/regressions" || status=$?
image_status=0
wait "$image_pid" || image_status=$?
echo "== image_fuzzer"
cat "$dir/image_fuzzer.log"
[ "$status" -eq 0 ] || exit "$status"
exit "$image_status"
