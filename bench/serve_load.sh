#!/usr/bin/env bash
# The load benchmark of `tilechart serve` (bench/serve_load.py) on the
# demo's real map at two cache budgets, then its world map tiles
# (bench/world_load.py), in the -O2 release build of bench/run.sh; results in
# build/bench-libdeflate/serve_load.md and on stdout.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/bench-libdeflate
cmake --preset native -B "$build" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
  -DTILECHART_BENCH=ON -DTILECHART_TESTS=OFF -DTILECHART_INFLATE=libdeflate >/dev/null
cmake --build "$build" --target tilechart tilechart_cli

image=$(dpkg -L marble-qt-data 2>/dev/null | grep '/schagen1689/schagen1689\.jpg$' | head -n 1 || true)
if [ -z "$image" ]; then
  echo "serve_load: the map image of marble-qt-data is missing" >&2
  exit 1
fi
chart=$build/serve-load.chart
# The georeference plays no part in serving tiles; any bounds do.
"$build/bin/tilechart" make "$image" -o "$chart" --bounds 60,-60,-80,80 >/dev/null
# A budget of a quarter of the pyramid (tiles evicted and made again all
# along), then the default, which holds it all.
for budget in 32 128; do
  TILECHART_TEST_CLI=$build/bin/tilechart /usr/bin/python3 bench/serve_load.py "$chart" --cache-mb "$budget"
  echo
done | tee "$build/serve_load.md"
# The world map: a quilt of the map's four quarters over the base map.
echo
TILECHART_TEST_CLI=$build/bin/tilechart /usr/bin/python3 bench/world_load.py "$image" |
  tee -a "$build/serve_load.md"
