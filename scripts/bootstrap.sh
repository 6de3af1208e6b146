#!/usr/bin/env bash
# Installs the packages one purpose needs, once:
#
#   scripts/bootstrap.sh demo    what `make demo` needs: the native build of
#                                the module, the command line, the server
#                                and the GDAL driver, and the map it shows
#   scripts/bootstrap.sh test    everything: every build, test and benchmark
#                                (`make test`, `make bench`; the default)
#
# Runs apt-get as root, through sudo otherwise. Safe to run again: it only
# installs what is missing.
#
# Each list below is what one purpose needs; a package that a new build,
# test or benchmark needs goes into the list of that purpose (or a new list,
# named for it and added to the purposes at the end).
set -euo pipefail

# Building the module, the host library, the command line, the chart
# writer and the image library natively.
native_build=(
  cmake ninja-build make g++ binutils pkg-config
  zlib1g-dev libdeflate-dev libisal-dev libexif-dev
  libpng-dev libjpeg-dev libimagequant-dev libcli11-dev nlohmann-json3-dev
)
# Building `tilechart serve`: its HTTP library (Boost.Beast and Boost.Asio,
# header-only in libboost-dev) and Leaflet, which the page loads from where
# Debian puts it; the world map's base map is Natural Earth from
# marble-qt-data (demo_data), drawn with cairo.
serve_build=(libboost-dev libjs-leaflet libcairo2-dev)
# Building the GDAL driver, and GDAL's own tools that read through it.
gis_build=(libgdal-dev gdal-bin)
# The map `make demo` turns into a chart.
demo_data=(marble-qt-data)

# The native tests: GoogleTest's sources, the format check (clang-format;
# git lists the files to check), Valgrind's memcheck; render's files are
# read back with PIL too.
native_test=(libgtest-dev googletest clang-format git valgrind python3 python3-pil)
# The sanitizer and libFuzzer builds.
fuzz_test=(clang-14 libclang-rt-14-dev)
# The 32-bit Windows build and its tests under Wine. dpkg-dev: the build
# fetches and unpacks Debian's libdeflate source package
# (scripts/fetch-libdeflate.sh) to link it into the DLL; python3 draws the
# DLL's icon and icoutils' wrestool reads it back.
cross_test=(g++-mingw-w64-i686 gcc-mingw-w64-i686 binutils-mingw-w64-i686 libz-mingw-w64-dev
  wine wine32:i386 dpkg-dev python3 icoutils)
# The server's browser tests: Debian's chromium through chromium-driver with
# Selenium, screenshots read with PIL.
serve_test=(chromium chromium-driver python3-selenium python3-pil)
# The GDAL driver's tests: gdal2tiles comes with the Python bindings.
gis_test=(python3-gdal)
# QGIS (PyQGIS, offscreen) and rasterio draw and place charts in the GIS
# tests as users' own tools do.
qgis_test=(qgis python3-qgis qgis-providers python3-rasterio)
# The benchmarks: Google Benchmark; the source images are drawn with PIL;
# the tile server beside MapServer (WMS through our GDAL driver, FastCGI
# under spawn-fcgi behind nginx) and nginx serving the same tiles as files,
# loaded by wrk.
bench=(libbenchmark-dev python3-pil wrk nginx cgi-mapserver mapserver-bin spawn-fcgi)

purpose=${1:-test}
case $purpose in
  demo) want=("${native_build[@]}" "${serve_build[@]}" "${gis_build[@]}" "${demo_data[@]}") ;;
  test)
    want=("${native_build[@]}" "${serve_build[@]}" "${gis_build[@]}" "${demo_data[@]}"
      "${native_test[@]}" "${fuzz_test[@]}" "${cross_test[@]}" "${serve_test[@]}"
      "${gis_test[@]}" "${qgis_test[@]}" "${bench[@]}")
    ;;
  *)
    echo "bootstrap: unknown purpose '$purpose' (demo or test)" >&2
    exit 2
    ;;
esac

if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "bootstrap ($purpose): installing ${missing[*]}" >&2
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
  ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${as_root[@]}" dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
