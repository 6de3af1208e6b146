#!/usr/bin/env bash
# Builds the toolkit as it was before the one raster-to-chart pipeline, the
# flushed band encoder and the single read of make's images (commit
# ed8865a), in an -O2 release build of its own, so that make bench times
# `make` and `render --threads 1` of then and now in the same run. Prints
# the path of that build's tilechart.
#   bench/build_before.sh [BUILD_ROOT]
set -euo pipefail
cd "$(dirname "$0")/.."
before=ed8865a
root="${1:-build}/bench-before"
if [ ! -x "$root/build/bin/tilechart" ]; then
  rm -rf "$root/source"
  mkdir -p "$root/source"
  git archive "$before" | tar -x -C "$root/source"
  cmake -S "$root/source" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DTILECHART_TESTS=OFF -DTILECHART_GDAL=OFF >/dev/null
  cmake --build "$root/build" --target tilechart_cli tilechart >/dev/null
fi
echo "$root/build/bin/tilechart"
