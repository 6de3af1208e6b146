#!/usr/bin/env bash
# Checks the facts about the built plug-in that a host relies on and that no
# unit test can see: what it exports, what it imports and which resources it
# carries. Run by ctest (test module_artifacts) in both builds.
#
#   check-module.sh win32 path/to/tilechart.dll
#   check-module.sh native path/to/tilechart.so path/to/libtilechart_platform.so
#
# Tools may be overridden through OBJDUMP, WRESTOOL, NM and READELF.
set -uo pipefail

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# Sorted, space-separated words of its input.
words() { sort -u | tr '\n' ' ' | sed 's/ $//'; }

check_win32() {
  local dll=$1
  local objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
  local wrestool=${WRESTOOL:-wrestool}
  local dump
  dump=$("$objdump" -p "$dll") || {
    fail "$objdump cannot read $dll"
    return
  }

  # A 32-bit PE image.
  if grep -q 'file format pei-i386' <<<"$dump" && grep -q 'Magic.*(PE32)$' <<<"$dump"; then
    pass "32-bit PE"
  else
    fail "$dll is not a 32-bit PE image"
  fi

  # Exports: exactly SDK_Init at ordinal 1 and SDK_Exit at ordinal 2. The
  # name table lists [ordinal - base] name.
  local base exports
  base=$(awk '/^Ordinal Base/ {print $3; exit}' <<<"$dump")
  exports=$(awk -v base="${base:-1}" '
      /^\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
      on && /^[[:space:]]*$/ {exit}
      on {gsub(/[][]/, " "); print $1 + base ":" $2}' <<<"$dump" | words)
  if [ "$exports" = "1:SDK_Init 2:SDK_Exit" ]; then
    pass "exports $exports"
  else
    fail "exports are '$exports', want '1:SDK_Init 2:SDK_Exit'"
  fi
  local slots
  slots=$(awk '/^Export Address Table -- Ordinal Base/ {on = 1; next}
               on && /^[[:space:]]*$/ {exit}
               on {n++} END {print n + 0}' <<<"$dump")
  [ "$slots" = 2 ] && pass "2 export slots" || fail "$slots export slots, want 2"

  # Imports: system DLLs only; libdeflate, zlib and the runtime are linked in.
  local imports extra
  imports=$(awk '/DLL Name:/ {print toupper($3)}' <<<"$dump" | words)
  extra=$(tr ' ' '\n' <<<"$imports" | grep -vxE 'KERNEL32\.DLL|GDI32\.DLL|MSVCRT\.DLL' | words)
  if grep -qw KERNEL32.DLL <<<"$imports" && [ -z "$extra" ]; then
    pass "imports $imports"
  else
    fail "imports are '$imports'; not allowed: '${extra}'"
  fi

  # Resources: the icon group QVSDK listing icon image 1, both English (US).
  local resources
  resources=$("$wrestool" -l "$dll" 2>&1)
  if grep -q -- "--type=14 --name='QVSDK' --language=1033 " <<<"$resources" &&
    grep -q -- "--type=3 --name=1 --language=1033 " <<<"$resources" &&
    [ "$(grep -c -- '--type=' <<<"$resources")" = 2 ]; then
    pass "resources: icon group QVSDK and icon 1, language 1033"
  else
    fail "resources are: $resources"
  fi
  # The group's directory: 1 image, 32 x 32, 16 colours, 1 plane, 4 bits,
  # resource id 1 (the image's byte count, bytes 14-17, may vary).
  local group
  group=$("$wrestool" -x --raw --type=14 --name=QVSDK "$dll" | od -An -v -tx1 | tr -d ' \n')
  if [[ "$group" =~ ^0000010001002020100001000400[0-9a-f]{8}0100$ ]]; then
    pass "icon group: one 32x32 16-colour image, id 1"
  else
    fail "icon group directory is $group"
  fi
}

check_native() {
  local module=$1 platform=$2
  local nm=${NM:-nm} readelf=${READELF:-readelf}
  local defined
  defined=$("$nm" -D --defined-only "$module" | awk '{print $NF}' | words) || {
    fail "$nm cannot read $module"
    return
  }
  if [ "$defined" = "SDK_Exit SDK_Init" ]; then
    pass "defined dynamic symbols: $defined"
  else
    fail "defined dynamic symbols are '$defined', want 'SDK_Exit SDK_Init'"
  fi
  if [ -f "$platform" ]; then
    pass "platform library $(basename "$platform") built"
  else
    fail "no platform library at $platform"
  fi
  # The shipped platform library shows the Windows names and nothing else:
  # the test instrument lives in the test build only.
  local platform_defined
  platform_defined=$("$nm" -D --defined-only "$platform" | awk '{print $NF}' | words)
  local windows_names
  windows_names=$(printf '%s\n' GlobalAlloc GlobalLock GlobalUnlock GlobalFree GlobalHandle \
    OpenFile _lread _hread _llseek _lclose DeleteObject | words)
  if [ "$platform_defined" = "$windows_names" ]; then
    pass "platform library exports only the Windows names"
  else
    fail "platform library exports '$platform_defined', want '$windows_names'"
  fi
  if "$readelf" -d "$module" | grep -q "NEEDED.*\[$(basename "$platform")\]"; then
    pass "module needs $(basename "$platform")"
  else
    fail "$module does not link $(basename "$platform")"
  fi
}

usage() {
  echo "usage: $0 win32 DLL | native MODULE PLATFORM_LIBRARY" >&2
  exit 2
}
case "${1:-}" in
  win32) [ $# -eq 2 ] || usage; check_win32 "$2" ;;
  native) [ $# -eq 3 ] || usage; check_native "$2" "$3" ;;
  *) usage ;;
esac

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
