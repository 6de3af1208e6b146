#!/usr/bin/env bash
# Fails when a C or C++ file of the tree is not as clang-format (.clang-format)
# would write it. Run from anywhere; `clang-format -i FILE` mends a file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
files=$(find include module chart tile info platform writer host tools examples tests bench fuzz gdal \
  -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) | sort)
clang-format --dry-run -Werror $files
echo "check-format: $(echo "$files" | wc -l) files as clang-format writes them"
