#!/usr/bin/env bash
# The module pool against a DEFLATE GeoTIFF of the same pixels
# (bench/pool_bench.py), in the -O2 release build of bench/run.sh, and
# against the build before the pool (commit $TILECHART_BENCH_BEFORE_POOL,
# built apart from `git archive` when the sources are a git checkout).
# Then QGIS's parallel renderer over chart and GeoTIFF layers
# (bench/qgis_layers.py). Results in build/bench-libdeflate/pool.md and on
# stdout.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/bench-libdeflate
cmake --preset native -B "$build" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
  -DTILECHART_BENCH=ON -DTILECHART_TESTS=OFF -DTILECHART_INFLATE=libdeflate >/dev/null
cmake --build "$build" --target tilechart tilechart_cli gdal_tilechart

reference=()
before=${TILECHART_BENCH_BEFORE_POOL:-ed8865a}
if git rev-parse --verify -q "$before^{commit}" >/dev/null 2>&1; then
  source_dir=$build/before-pool/source
  rm -rf "$source_dir" && mkdir -p "$source_dir"
  git archive "$before" | tar -x -C "$source_dir"
  cmake --preset native -S "$source_dir" -B "$build/before-pool/build" -DCMAKE_BUILD_TYPE=Release \
    "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DTILECHART_TESTS=OFF >/dev/null
  cmake --build "$build/before-pool/build" --target tilechart tilechart_cli >/dev/null
  reference=("$build/before-pool/build/bin/tilechart")
fi

lscpu | grep -E '^(Model name|CPU\(s\))' || true
/usr/bin/python3 bench/pool_bench.py "$build/bin/tilechart" "$build/gdalplugins" \
  "$build/bench-scratch/pool" "${reference[@]}" | tee "$build/pool.md"
# QGIS's parallel renderer over four chart layers and four GeoTIFF layers,
# when PyQGIS is there.
if /usr/bin/python3 -c 'import qgis.core' 2>/dev/null; then
  scratch=$build/bench-scratch/pool
  /usr/bin/python3 bench/qgis_layers.py "$PWD/$build/gdalplugins" \
    "$PWD/$scratch/window-16200x8100.chart" "$PWD/$scratch/window-16200x8100-deflate.tif" \
    "$PWD/$scratch/qgis" 2>/dev/null | tee -a "$build/pool.md"
fi
