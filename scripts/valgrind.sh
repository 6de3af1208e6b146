#!/usr/bin/env bash
# Runs the native build's test programs under Valgrind's memcheck, each
# program once, side by side. Any memcheck error or a definite or indirect
# leak fails the run.
#
#   scripts/valgrind.sh [BUILD_DIR]      (default build/native, already built)
#
# The exhaustive damage cases (every cut, every flipped byte) run in the
# sanitizer build; under memcheck they would take minutes for no new paths.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-${TILECHART_BUILD_ROOT:-$root/build}/${TILECHART_BUILD_PREFIX:-}native}
bin=$dir/bin
logs=$dir/valgrind
mkdir -p "$logs"

run_one() {
  local program=$1 name
  name=$(basename "$program")
  local filter='*'
  [ "$name" = damage_test ] && filter='-*Damage.CutAtEveryLength*:*Damage.EveryByteFlipped*'
  if (cd "$bin" && valgrind --quiet --error-exitcode=99 --leak-check=full \
      --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
      --trace-children=no "./$name" --gtest_filter="$filter" --gtest_brief=1) \
      >"$logs/$name.log" 2>&1; then
    echo "valgrind: $name clean"
  else
    echo "valgrind: $name FAILED (log: $logs/$name.log)" >&2
    tail -n 40 "$logs/$name.log" >&2
    return 1
  fi
}
export -f run_one
export bin logs

programs=$(find "$bin" -maxdepth 1 -type f -name '*_test' | sort)
[ -n "$programs" ] || { echo "valgrind: no test programs in $bin" >&2; exit 1; }
echo "$programs" | xargs -P "$(nproc)" -I{} bash -c 'run_one "$@"' _ {}
