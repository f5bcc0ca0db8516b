#!/usr/bin/env bash
# Formats the C and C++ sources of the tree in place with clang-format and
# names the files it changed; scripts/check-format.sh then passes.
#   scripts/format.sh            # the tracked and new files of the tree
#   scripts/format.sh PATH...    # those under the files or folders named
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
# shellcheck source=scripts/clang-format-tool.sh
source "$here/scripts/clang-format-tool.sh"

# One clang-format per file, as many at a time as there are processors; a
# file is rewritten only when its layout changes.
bash "$here/scripts/format-files.sh" "$@" |
  xargs -0 -r -n 1 -P "$(nproc)" sh -c '
    "$0" --dry-run -Werror -- "$1" >/dev/null 2>&1 && exit 0
    "$0" -i -- "$1" && echo "formatted: $1"' "$clang_format"
