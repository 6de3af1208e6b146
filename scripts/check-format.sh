#!/usr/bin/env bash
# Fails when a C or C++ file of the tree is not as clang-format (.clang-format)
# would write it. Run from anywhere; `clang-format -i FILE` mends a file. The
# files are git's: those it tracks and those new and not ignored.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' '*.c' |
  sort -u | while read -r file; do [ -f "$file" ] && echo "$file"; done)
clang-format --dry-run -Werror "${files[@]}"
echo "check-format: ${#files[@]} files as clang-format writes them"
