#!/usr/bin/env bash
# Builds the benchmarks in an -O2 release build of their own
# (build/bench-libdeflate or build/bench-zlib) and runs the whole suite: median of five repetitions, written as JSON and
# turned into the tables of docs/benchmarks.md.
#   TILECHART_INFLATE=zlib bash bench/run.sh         the other inflater
#   TILECHART_BENCH_FILTER=Tile bash bench/run.sh    a subset
set -euo pipefail
cd "$(dirname "$0")/.."

inflate="${TILECHART_INFLATE:-libdeflate}"
build="build/bench${inflate:+-$inflate}"
cmake --preset native -B "$build" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
  -DTILECHART_BENCH=ON -DTILECHART_TESTS=OFF -DTILECHART_INFLATE="$inflate" >/dev/null
cmake --build "$build" --target tilechart_bench

# The toolkit as it was before the flushed band encoder and the one
# raster-to-chart pipeline, for the render and make comparisons.
before=$(bash bench/build_before.sh build)
export TILECHART_BENCH_BEFORE="$PWD/$before"

lscpu | grep -E '^(Model name|CPU\(s\)|Core\(s\) per socket|Thread\(s\) per core)' || true
"$build/bin/tilechart_bench" \
  --benchmark_filter="${TILECHART_BENCH_FILTER:-.}" \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$build/bench.json" --benchmark_out_format=json
python3 bench/report.py "$build/bench.json" "$inflate" | tee "$build/bench.md"
# make of 20 000 x 10 000 images, now and before (once, in the libdeflate
# build: the inflater plays no part in it).
if [ "$inflate" = libdeflate ] && [ -z "${TILECHART_BENCH_FILTER:-}" ]; then
  cmake --build "$build" --target tilechart_cli >/dev/null
  /usr/bin/python3 bench/make_bench.py "$build/bin/tilechart" "$build/bench-scratch/make" \
    "$TILECHART_BENCH_BEFORE" |
    tee -a "$build/bench.md"
fi
