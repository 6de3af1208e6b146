#!/usr/bin/env bash
# The demo behind `make demo`: installs what is missing, builds the module
# and the tilechart command line, then turns a real map into a chart and
# reads it back through the module the way a host does; it ends with the
# command that shows the chart in a web browser.
#
# The map is G. van Schagen's world map of 1689, a public-domain scan that
# Debian ships in the marble-qt-data package: a plate carree image of the
# whole globe, so its outer edges are -180..180 and -90..90. Results go to
# demo-output/ at the top of the tree (ignored by git).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# A native build of the programs without the tests (preset demo), so the
# demo needs none of the test packages; the same folder rules as
# scripts/run-tests.sh.
dir=${TILECHART_BUILD_ROOT:-$root/build}/${TILECHART_BUILD_PREFIX:-}demo
out=$root/demo-output

bash "$root/scripts/bootstrap.sh" demo
cmake --preset demo -B "$dir" >/dev/null
cmake --build "$dir" --target tilechart tilechart_cli
tool=$dir/bin/tilechart

image=$(dpkg -L marble-qt-data 2>/dev/null | grep '/schagen1689/schagen1689\.jpg$' | head -n 1 || true)
if [ -z "$image" ] || [ ! -r "$image" ]; then
  echo "demo: the map image of marble-qt-data is missing (apt-get install marble-qt-data)" >&2
  exit 1
fi
copyright=/usr/share/doc/marble-qt-data/copyright
theme=$(dirname "$image")/schagen1689.dgml

step() { printf '\n== %s\n' "$*"; }

step "Source image"
echo "$image"
if [ -r "$theme" ]; then
  # The package's own note on the licence of the map content.
  licence=$(sed -n 's:.*<license[^>]*>\(.*\)</license>.*:\1:p' "$theme" | head -n 1)
  [ -n "$licence" ] && echo "Licence of the map content (from $theme): $licence"
fi
echo "Package copyright and licence terms: $copyright"

mkdir -p "$out"
chart=$out/schagen1689.chart
overview=$out/schagen1689-overview.png
tile=$out/schagen1689-tile-5-2.png

step "tilechart make"
"$tool" make "$image" -o "$chart" --bounds 90,-90,-180,180 \
  --title "World map by G. van Schagen, Amsterdam 1689"

step "tilechart info"
"$tool" info "$chart"

step "tilechart locate (Amsterdam, Sydney, Honolulu; then the pixel at the image's middle)"
"$tool" locate "$chart" --latlon 52.37,4.90 --latlon -33.87,151.21 --latlon 21.31,-157.86 \
  --pixel 1350,675

step "tilechart verify"
"$tool" verify "$chart"

step "tilechart render (whole chart at 1/4 scale)"
"$tool" render "$chart" -o "$overview" --reduce 4

step "tilechart render (tile at column 5, row 2)"
"$tool" render "$chart" -o "$tile" --tile 5,2

step "GDAL: gdalinfo and gdal_translate to GeoTIFF through the TileChart driver"
# The driver is a GDAL plug-in in $dir/gdalplugins; it loads the module
# named by TILECHART_MODULE. The corners fit an affine map, so the GeoTIFF
# gets a geotransform (GCPS=AUTO leaves the GCPs out).
cmake --build "$dir" --target gdal_tilechart
geotiff=$out/schagen1689.tif
export GDAL_DRIVER_PATH=$dir/gdalplugins TILECHART_MODULE=$dir/bin/tilechart.so
gdalinfo -noct "$chart"
gdal_translate -q -of GTiff -co COMPRESS=DEFLATE -oo GCPS=AUTO "$chart" "$geotiff"
gdalinfo -noct -nomd "$geotiff"

step "Results"
echo "Chart:     $chart"
echo "Overview:  $overview"
echo "One tile:  $tile"
echo "GeoTIFF:   $geotiff"

step "See it in a web browser (then open the address it prints; Ctrl-C stops it)"
echo "$tool serve $chart"
