#!/usr/bin/env bash
# Fails when a room includes a room it may not: every quoted include
# naming a folder ("chart/chart_open.h") is held against the declared order
# below, not only against pairs that include each other. Run by ctest (test
# layering).
#
# The module, top to bottom: module -> tile -> chart -> base, and
# info -> base; base includes no room. The host side: tools -> server ->
# host; server, gdal and tools -> host, writer, image; writer -> image,
# because making a chart from pixels needs the reduction to 256 colours
# and the image files make reads, while image/ knows nothing of charts;
# writer and image include of host only its one error type (host/error.h);
# host,
# examples and platform include no other room. Hosts reach the module
# through include/ ("tilechart/...") only, never its rooms. The tests of a
# host room include host rooms only; nothing outside tools/ includes
# tools/, nothing outside tests/ includes tests/.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# Every room an include can name.
rooms=(base module chart tile info platform writer image host server gdal tools examples tests)

# What each folder may include besides itself and include/: rooms, or
# single headers named with their room; "*" is any room but tools/ and tests/ (the module's own tests, the shared test support,
# the fuzz harness and the benchmarks reach the internals on purpose).
declare -A may=(
  [base]=""
  [chart]="base"
  [tile]="chart base"
  [info]="base"
  [module]="tile chart info base"
  [platform]=""
  [writer]="image host/error.h"
  [image]="host/error.h"
  [host]=""
  [examples]=""
  [server]="host writer image"
  [gdal]="host writer image"
  [tools]="server host writer image"
  [tests/host]="host writer image"
  [tests/image]="image"
  [tests/writer]="writer image"
  [tests/tools]="host writer image"
  [tests/server]="server host writer image"
  [tests/gdal]="host writer image"
  [tests/support]="*"
  [tests/platform]="*"
  [tests/module]="*"
  [tests/chart]="*"
  [tests/tile]="*"
  [tests/info]="*"
  [tests/hostile]="*"
  [tests/header_c]="*"
  [fuzz]="*"
  [bench]="*"
)

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

for folder in "${!may[@]}"; do
  [ -d "$folder" ] || continue
  own=${folder#tests/}
  allowed=" ${may[$folder]} "
  while read -r file header; do
    [ -n "$header" ] || continue
    to=${header%%/*}
    case " ${rooms[*]} " in *" $to "*) ;; *) continue ;; esac
    [ "$to" = "$own" ] && continue
    case $folder in tests/*) [ "$to" = tests ] && continue ;; esac
    if [ "$to" = tools ] || [ "$to" = tests ]; then
      fail "$file includes $to/, which nothing outside it includes"
    elif [ "$allowed" = " * " ]; then
      continue
    else
      case $allowed in
        *" $to "* | *" $header "*) ;;
        *) fail "$file includes $to/; $folder/ may include only: ${may[$folder]:-no other room} (and include/)" ;;
      esac
    fi
  done < <(grep -rHoE '^#include "[a-z_]+/[^"]+"' --include='*.cpp' --include='*.h' --include='*.c' "$folder" |
    sed -E 's|^([^:]+):#include "([^"]+)"$|\1 \2|' | sort -u)
done

# A folder of sources the table above does not name is a room nobody
# declared.
for dir in */ tests/*/; do
  dir=${dir%/}
  case $dir in build | build/* | cmake | docs | include | scripts | demo-output) continue ;; esac
  [ -n "${may[$dir]+set}" ] && continue
  [ "$dir" = tests ] && continue
  if find "$dir" -maxdepth 2 \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) | grep -q .; then
    fail "$dir/ holds sources but has no place in the declared order (scripts/check-layering.sh)"
  fi
done

[ "$failures" -eq 0 ] || exit 1
echo "layering: every room includes only the rooms below it in the declared order"
