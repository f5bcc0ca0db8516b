#!/usr/bin/env bash
# Prints, NUL-separated, the C and C++ sources that scripts/format.sh and
# scripts/check-format.sh work on: the tracked and new (not ignored) files of
# the tree, less build trees, generated code and code of others. A vendored
# folder either sits under one of the names in $skip or holds a .clang-format
# with "DisableFormat: true".
#   scripts/format-files.sh            # the whole tree
#   scripts/format-files.sh PATH...    # those under the files or folders named
#                                      # (paths from the top of the tree)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

# Path components that mark a build tree, generated code or code of others.
skip='(^|/)(build|build[-_][^/]*|cmake-build-[^/]*|[^/]*_autogen|autogen|third[-_]?party|3rdparty|vendor|external)/'

[ $# -gt 0 ] || set -- .
git ls-files -z --cached --others --exclude-standard -- "$@" |
  while IFS= read -r -d '' f; do
    case "$f" in
      *.c | *.cc | *.cpp | *.cxx | *.h | *.hh | *.hpp | *.hxx | *.ipp | *.inl) ;;
      *) continue ;;
    esac
    [[ "$f" =~ $skip ]] && continue
    # Deleted in the work tree but still in the index.
    [ -f "$f" ] || continue
    printf '%s\0' "$f"
  done | sort -zu
