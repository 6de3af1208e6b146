#!/usr/bin/env bash
# `tilechart serve` beside MapServer and nginx (bench/serve_compare.py) on
# a 20000 x 10000 chart of real imagery, in the -O2 release build of
# bench/run.sh; results in build/bench-libdeflate/serve_compare.md and on
# stdout. TILECHART_SERVE_REFERENCE=path/to/an/older/tilechart adds its row.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/bench-libdeflate
cmake --preset native -B "$build" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
  -DTILECHART_BENCH=ON -DTILECHART_TESTS=OFF -DTILECHART_INFLATE=libdeflate >/dev/null
cmake --build "$build" --target tilechart tilechart_cli gdal_tilechart

chart=$build/serve-compare.chart
if [ ! -f "$chart" ]; then
  /usr/bin/python3 bench/make_source.py "$build/serve-compare.jpg" 20000 10000
  "$build/bin/tilechart" make "$build/serve-compare.jpg" -o "$chart" --bounds 60,-60,-80,80 >/dev/null
fi
reference=()
if [ -n "${TILECHART_SERVE_REFERENCE:-}" ]; then reference=(--reference-cli "$TILECHART_SERVE_REFERENCE"); fi
/usr/bin/python3 bench/serve_compare.py --cli "$build/bin/tilechart" --plugins "$build/gdalplugins" \
  --chart "$chart" --work "$build/serve-compare" "${reference[@]}" | tee "$build/serve_compare.md"
