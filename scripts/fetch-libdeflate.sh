#!/usr/bin/env bash
# Fetches Debian's source package of libdeflate, at the version the native
# build links (libdeflate-dev's), and unpacks it with Debian's patches into
# DEST/source. Called by the Windows build's configure step; the DLL links
# a static libdeflate built from it.
#
#   scripts/fetch-libdeflate.sh DEST
#
# apt runs with a configuration of its own under DEST/apt: the machine's
# Debian entries copied with `deb-src` types, its own lists and cache. No
# file of the system is changed, and nothing needs root.
set -euo pipefail

dest=${1:?usage: $0 DEST}
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)

package=libdeflate-dev
if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
  echo "fetch-libdeflate: $package is not installed (run scripts/bootstrap.sh)" >&2
  exit 1
fi
for tool in apt-get dpkg-source; do
  if ! command -v "$tool" >/dev/null; then
    echo "fetch-libdeflate: $tool is missing (run scripts/bootstrap.sh)" >&2
    exit 1
  fi
done
# The source package and version behind the installed binary package (a
# binary-only rebuild adds +bN to the binary's version, not the source's).
source_name=$(dpkg-query -W -f='${source:Package}' "$package")
version=$(dpkg-query -W -f='${source:Version}' "$package")
upstream=${version#*:}
upstream=${upstream%-*}

unpacked=$dest/source
stamp=$dest/source.version
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$source_name $version" ] && [ -d "$unpacked" ]; then
  exit 0
fi

# The machine's own Debian entries, as deb-src. Debian 12 keeps them in
# deb822 form in debian.sources; older setups in the one-line sources.list.
apt_dir=$dest/apt
rm -rf "$apt_dir"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
if [ -s /etc/apt/sources.list.d/debian.sources ]; then
  list=$apt_dir/deb-src.sources
  sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$list"
elif [ -s /etc/apt/sources.list ]; then
  list=$apt_dir/deb-src.list
  sed -nE 's/^[[:space:]]*deb(-src)?([[:space:]])/deb-src\2/p' /etc/apt/sources.list |
    awk '!seen[$0]++' >"$list"
else
  echo "fetch-libdeflate: no /etc/apt/sources.list.d/debian.sources or /etc/apt/sources.list" >&2
  exit 1
fi

apt_options=(
  -o "Dir::Etc::SourceList=$list"
  -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
)

echo "fetch-libdeflate: $source_name $version from Debian's sources into $dest" >&2
apt-get -q "${apt_options[@]}" update >"$apt_dir/update.log" 2>&1 || {
  cat "$apt_dir/update.log" >&2
  echo "fetch-libdeflate: apt-get update of the deb-src entries failed" >&2
  exit 1
}
downloads=$dest/download
rm -rf "$downloads"
mkdir -p "$downloads"
# As root apt hands downloads to its _apt user, who may not write into a
# build tree; the files are checked against the signed indexes either way.
source_options=()
[ "$(id -u)" -eq 0 ] && source_options=(-o APT::Sandbox::User=root)
(cd "$downloads" &&
  apt-get -q "${apt_options[@]}" "${source_options[@]}" source --download-only --only-source "$source_name=$version") || {
  echo "fetch-libdeflate: cannot download $source_name $version (is it still in the archive?)" >&2
  exit 1
}

rm -rf "$unpacked"
dsc=$downloads/${source_name}_${version#*:}.dsc
dpkg-source --no-copy -x "$dsc" "$unpacked" >"$dest/unpack.log" 2>&1 || {
  cat "$dest/unpack.log" >&2
  echo "fetch-libdeflate: dpkg-source cannot unpack $dsc" >&2
  exit 1
}
if [ ! -f "$unpacked/libdeflate.h" ]; then
  echo "fetch-libdeflate: $unpacked has no libdeflate.h (upstream $upstream)" >&2
  exit 1
fi
echo "$source_name $version" >"$stamp"
