#!/usr/bin/env bash
# Fails, and lists the files, when a C or C++ source of ours differs from what
# clang-format makes of it (.clang-format at the top, and the folders' own
# .clang-format files beside their code). scripts/format.sh fixes them.
#   scripts/check-format.sh            # the tracked and new files of the tree
#   scripts/check-format.sh PATH...    # those under the files or folders named
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
# shellcheck source=scripts/clang-format-tool.sh
source "$here/scripts/clang-format-tool.sh"

mapfile -d '' files < <(bash "$here/scripts/format-files.sh" "$@")
[ ${#files[@]} -gt 0 ] || exit 0

# One clang-format per file, as many at a time as there are processors;
# each file that would change, or that clang-format cannot read, comes back
# NUL-terminated. Errors other than a layout difference are shown.
mapfile -d '' bad < <(printf '%s\0' "${files[@]}" |
  xargs -0 -r -n 1 -P "$(nproc)" sh -c '
    out=$("$0" --dry-run -Werror -- "$1" 2>&1 >/dev/null) && exit 0
    case $out in
      *clang-format-violations*) ;;
      *) printf "%s\n" "$out" >&2 ;;
    esac
    printf "%s\0" "$1"' "$clang_format" | sort -z)
[ ${#bad[@]} -eq 0 ] && exit 0
echo "not formatted as .clang-format says (fix with scripts/format.sh):" >&2
printf '  %s\n' "${bad[@]}" >&2
exit 1
