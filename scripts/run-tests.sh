#!/usr/bin/env bash
# Configures, builds and tests one or more builds, then says which failed.
#
#   scripts/run-tests.sh [native] [win32] [sanitize] [tsan] [valgrind] [fuzz]
#                                                      (default: native win32)
#
# native, win32 and sanitize are CMake presets. tsan builds the tests of
# what runs on several threads (the module pool, the platform library from
# many threads, the GDAL driver read from many threads, render on every
# core, the server and its world map tiles) with
# ThreadSanitizer and runs them: any report fails them. valgrind runs the native
# build's test programs under memcheck (after native), fuzz a short libFuzzer
# run of $TILECHART_FUZZ_SECONDS seconds (default 60).
#
# Each build goes to build/<preset>; $TILECHART_BUILD_ROOT replaces build/, and
# $TILECHART_BUILD_PREFIX goes before the preset's name (build/ci-native for
# TILECHART_BUILD_PREFIX=ci-). The win32 tests run under Wine: one wineserver is
# started for the build's prefix before ctest and stopped after it, so no
# test pays for Wine's start-up and shut-down. Parallel ctest jobs: $TILECHART_TEST_JOBS
# (default 1; test programs share one scratch folder).
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_root=${TILECHART_BUILD_ROOT:-$root/build}
mkdir -p "$build_root"
build_root=$(cd "$build_root" && pwd)
jobs=${TILECHART_TEST_JOBS:-1}

presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(native win32)

# The Wine environment of a build: the same as the emulator line in
# cmake/mingw-i686.cmake, so ctest's wine processes find this server.
wine_env() {
  export WINEPREFIX=$1/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
}

# Stops the wineserver this script started, and only that one.
wine_started=
stop_wine() {
  if [ -n "$wine_started" ]; then
    WINEPREFIX=$wine_started wineserver -k >/dev/null 2>&1 || true
  fi
  wine_started=
}
trap stop_wine EXIT

run_one() {
  local preset=$1 dir=$build_root/${TILECHART_BUILD_PREFIX:-}$1
  echo "== $preset: configure ($dir)"
  cmake --preset "$preset" -B "$dir" || return 1
  local status=0
  echo "== $preset: build"
  # Keep going past a failing target so the tests that did build still run;
  # the build's failure still fails the preset.
  if ! cmake --build "$dir" -- -k 0; then
    echo "== $preset: BUILD FAILED (testing what was built)" >&2
    status=1
  fi

  if [ "$preset" = win32 ]; then
    wine_env "$dir"
    echo "== $preset: starting wineserver ($WINEPREFIX)"
    # The server first, then one program so the prefix and its services are
    # up before any test; -p alone would leave the services to the first test.
    mkdir -p "$WINEPREFIX"
    wine_started=$WINEPREFIX
    wineserver -p
    wine cmd.exe /c exit </dev/null >/dev/null 2>&1
  fi
  echo "== $preset: test"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" || status=1
  if [ "$preset" = win32 ]; then
    stop_wine
    unset WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
  fi
  return $status
}

# The ThreadSanitizer stage: only the programs whose tests run on several
# threads are built and run.
# The server's cache and tiles, and the server itself under the API and
# hardening tests (its connection threads, pool and module instances);
# render on every core; PNG images inflated ahead of libpng.
tsan_programs=(module_pool_test platform_threads_test gdal_threads_test render_bands_cli_test
  server_pieces_test serve_fixtures tilechart_cli tilechart png_inflate_ahead_test)
tsan_tests='^(ModulePool|PlatformThreads|GdalThreads|Charts/RenderOnEveryCore|TileCache|ViewPixels|ViewPng|serve_api|serve_hardening|serve_world_browser|PngInflateAhead)'
run_tsan() {
  local dir=$build_root/${TILECHART_BUILD_PREFIX:-}tsan status=0
  echo "== tsan: configure ($dir)"
  cmake --preset tsan -B "$dir" >/dev/null || return 1
  echo "== tsan: build ${tsan_programs[*]}"
  cmake --build "$dir" --target "${tsan_programs[@]}" || return 1
  echo "== tsan: test"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -R "$tsan_tests" -j "$jobs" ||
    status=1
  return $status
}

run_stage() {
  case $1 in
    tsan) run_tsan ;;
    valgrind)
      echo "== valgrind: memcheck over the native test programs"
      bash "$root/scripts/valgrind.sh" "$build_root/${TILECHART_BUILD_PREFIX:-}native" ;;
    fuzz)
      echo "== fuzz: ${TILECHART_FUZZ_SECONDS:-60} s of libFuzzer"
      local log=$build_root/${TILECHART_BUILD_PREFIX:-}fuzz.log status=0
      mkdir -p "$build_root"
      bash "$root/scripts/fuzz.sh" "${TILECHART_FUZZ_SECONDS:-60}" >"$log" 2>&1 || status=$?
      # The final count and coverage; on a finding, the report itself.
      if [ "$status" -eq 0 ]; then
        grep -E '^(#[0-9]+[[:space:]]+DONE|Done|stat::)' "$log" || tail -n 5 "$log"
      else
        tail -n 60 "$log"
        echo "== fuzz: FAILED (log: $log)" >&2
      fi
      return "$status" ;;
    *) run_one "$1" ;;
  esac
}

failed=()
for preset in "${presets[@]}"; do
  run_stage "$preset" || failed+=("$preset")
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "all passed: ${presets[*]}"
