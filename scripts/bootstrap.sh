#!/usr/bin/env bash
# Installs every package the build, the tests, the demo and the benchmarks
# need, once.
# Runs apt-get as root, through sudo otherwise. Safe to run again: it only
# installs what is missing.
set -euo pipefail

# git: the source_format test lists the files to check with git ls-files.
native_packages=(
  cmake ninja-build make g++ binutils pkg-config
  zlib1g-dev libgtest-dev googletest libbenchmark-dev
  clang-14 libclang-rt-14-dev valgrind clang-format
  libpng-dev libjpeg-dev libimagequant-dev libcli11-dev nlohmann-json3-dev
  libdeflate-dev
  icoutils python3 python3-pil
  git
)
# dpkg-dev: the Windows build fetches and unpacks Debian's libdeflate source
# package (scripts/fetch-libdeflate.sh) to link it into the DLL.
cross_packages=(g++-mingw-w64-i686 gcc-mingw-w64-i686 binutils-mingw-w64-i686 libz-mingw-w64-dev wine wine32:i386
  dpkg-dev)
# tilechart serve: its HTTP library (Boost.Beast and Boost.Asio, header-only
# in libboost-dev) and Leaflet; its browser tests drive
# Debian's chromium through chromium-driver with Selenium and read the
# screenshots with PIL.
serve_packages=(libboost-dev libjs-leaflet chromium chromium-driver python3-selenium python3-pil)
demo_packages=(marble-qt-data)
gis_packages=(libgdal-dev gdal-bin python3-gdal)
# make bench: the tile server beside MapServer (WMS through our GDAL driver,
# FastCGI under spawn-fcgi behind nginx) and nginx serving the same tiles
# as files, loaded by wrk.
bench_packages=(wrk nginx cgi-mapserver mapserver-bin spawn-fcgi)
# QGIS through PyQGIS, offscreen: the driver under QGIS's parallel renderer
# (a test, and the benchmark of the module pool).
qgis_packages=(python3-qgis qgis-providers)

want=("${native_packages[@]}" "${cross_packages[@]}" "${serve_packages[@]}" "${demo_packages[@]}"
  "${gis_packages[@]}" "${bench_packages[@]}" "${qgis_packages[@]}")

if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "bootstrap: installing ${missing[*]}" >&2
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${as_root[@]}" dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
