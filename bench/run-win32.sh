#!/usr/bin/env bash
# The Windows DLL under Wine. Two -O2 release builds of the DLL: one on
# libdeflate (build/bench-win32, with the benchmark program) and one on zlib
# (build/bench-win32-zlib). The program loads both, as a host does, and
# times DecodeTile of each beside bare libdeflate and bare zlib in the same
# process: on the demo's chart (the van Schagen map of marble-qt-data, made
# by the native `tilechart make` as `make demo` makes it) and on the
# benchmarks' own generated charts. JSON and tables in build/bench-win32.
#   TILECHART_BENCH_SECONDS=1 TILECHART_BENCH_REPETITIONS=9 bash bench/run-win32.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

release=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
  -DTILECHART_TESTS=OFF -DTILECHART_TOOLS=OFF)
build=$root/build/bench-win32
zlib_build=$root/build/bench-win32-zlib
cmake --preset win32 -B "$build" "${release[@]}" -DTILECHART_BENCH=ON \
  -DTILECHART_INFLATE=libdeflate >/dev/null
cmake --build "$build" --target tilechart tilechart_dll_bench
cmake --preset win32 -B "$zlib_build" "${release[@]}" -DTILECHART_BENCH=OFF \
  -DTILECHART_INFLATE=zlib >/dev/null
cmake --build "$zlib_build" --target tilechart
# The zlib DLL beside the program under a name of its own, so the two
# modules load side by side from one folder.
cp "$zlib_build/bin/tilechart.dll" "$build/bin/tilechart_zlib.dll"

# The demo's chart, made as scripts/demo.sh makes it.
charts=()
image=$(dpkg -L marble-qt-data 2>/dev/null | grep '/schagen1689/schagen1689\.jpg$' | head -n 1 || true)
if [ -n "$image" ] && [ -r "$image" ]; then
  native=$root/build/native
  cmake --preset native -B "$native" >/dev/null
  cmake --build "$native" --target tilechart tilechart_cli
  demo_chart=$build/bench-scratch/schagen1689.chart
  mkdir -p "$(dirname "$demo_chart")"
  "$native/bin/tilechart" make "$image" -o "$demo_chart" --bounds 90,-90,-180,180 \
    --title "World map by G. van Schagen, Amsterdam 1689" >/dev/null
  charts=(--chart "demo=$demo_chart")
else
  echo "run-win32: marble-qt-data's map is missing; the demo's tiles are left out" >&2
fi

# One wineserver for the run, in the build's own prefix, stopped at the end.
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
mkdir -p "$WINEPREFIX"
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineserver -p
wine cmd.exe /c exit </dev/null >/dev/null 2>&1

lscpu | grep -E '^(Model name|CPU\(s\))' || true
wine --version
# Where each DLL lands in memory, and where its blocks fall on the heap,
# depends on the order they are loaded in, and moves the times by a few per
# cent: one run in each order, and the goals judged on the worse.
runs=()
for order in "libdeflate zlib" "zlib libdeflate"; do
  modules=()
  for name in $order; do
    [ "$name" = libdeflate ] && dll=tilechart.dll || dll=tilechart_zlib.dll
    modules+=(--module "$name=$dll")
  done
  json=$build/dll-bench-${order// /-}.json
  (cd "$build/bin" && wine tilechart_dll_bench.exe "${modules[@]}" "${charts[@]}" --generated \
    --repetitions "${TILECHART_BENCH_REPETITIONS:-5}" --seconds "${TILECHART_BENCH_SECONDS:-0.5}") |
    tr -d '\r' >"$json"
  runs+=("$json")
done
python3 bench/report.py "${runs[@]}" | tee "$build/dll-bench.md"
