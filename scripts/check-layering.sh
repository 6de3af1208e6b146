#!/usr/bin/env bash
# Fails when the module's rooms include each other both ways, when base/
# includes any room, or when host-side code reaches into the module's
# rooms rather than through include/. Run by ctest (test layering).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

rooms=(base module chart tile info)
hosts=(host image tools gdal server examples)
failures=0

# "from to" for every quoted include of one room's file naming another folder.
edges() {
  for room in "$@"; do
    [ -d "$room" ] || continue
    grep -rhoE '^#include "[a-z_]+/' --include='*.cpp' --include='*.h' --include='*.c' "$room" |
      sed -E "s|^#include \"([a-z_]+)/|$room \\1|"
  done | sort -u
}

mapfile -t module_edges < <(edges "${rooms[@]}")
for edge in "${module_edges[@]}"; do
  read -r from to <<<"$edge"
  [ "$from" = "$to" ] && continue
  case " ${rooms[*]} " in *" $to "*) ;; *) continue ;; esac
  if [ "$from" = base ]; then
    echo "FAIL: base/ includes $to/" >&2
    failures=$((failures + 1))
  fi
  if printf '%s\n' "${module_edges[@]}" | grep -qx "$to $from"; then
    echo "FAIL: $from/ and $to/ include each other" >&2
    failures=$((failures + 1))
  fi
done

while read -r from to; do
  [ -n "$from" ] || continue
  case " ${rooms[*]} platform " in
    *" $to "*)
      echo "FAIL: $from/ includes the module's $to/; hosts use include/ only" >&2
      failures=$((failures + 1))
      ;;
  esac
done < <(edges "${hosts[@]}")

# The host side's lowest rooms: image/ includes no other room; writer/
# includes image/ alone, because making a chart from pixels needs the
# reduction to 256 colours (image/quantise.h) and the image files make reads
# (image/image_read.h), while image/ knows nothing of charts.
declare -A host_may=([image]="" [writer]="image")
for from in "${!host_may[@]}"; do
  while read -r _ to; do
    [ -n "$to" ] || continue
    [ "$to" = "$from" ] || [ "$to" = tilechart ] && continue
    case " ${host_may[$from]} " in
      *" $to "*) ;;
      *)
        echo "FAIL: $from/ includes $to/; it may include only: ${host_may[$from]:-no other room}" >&2
        failures=$((failures + 1))
        ;;
    esac
  done < <(edges "$from")
done

[ "$failures" -eq 0 ] || exit 1
echo "layering: the module's rooms include one way; hosts reach them through include/ only"
