#!/usr/bin/env bash
# scripts/check-format.sh and scripts/format.sh on a small tree of their own:
# which files they take (names with blanks, new files) and which they leave
# (build trees, generated and vendored code, other files), that the check
# names exactly the files that differ, and that after format.sh it passes.
# Exits 77 (skipped) when clang-format is not installed.
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
command -v clang-format >/dev/null 2>&1 || command -v clang-format-14 >/dev/null 2>&1 || exit 77
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

cd "$work"
git init -q .
mkdir -p scripts src build third_party/lib src/app_autogen vendored
cp "$here"/scripts/{format.sh,check-format.sh,format-files.sh,clang-format-tool.sh} scripts/
printf 'BasedOnStyle: LLVM\n' >.clang-format
printf '/build/\n' >.gitignore
messy='int  f( int a ){return a+1 ;}\n'
printf "$messy" >"src/two words.cpp"         # tracked
printf "$messy" >"src/new file.h"            # new, not yet added
printf "$messy" >src/gone.cpp                # in the index, deleted below
printf 'int f(int a) { return a + 1; }\n' >src/ok.cpp
printf "$messy" >build/gen.cpp               # ignored build tree
printf "$messy" >third_party/lib/x.cpp       # vendored by name
printf "$messy" >src/app_autogen/moc.cpp     # generated
printf 'DisableFormat: true\n' >vendored/.clang-format
printf "$messy" >vendored/y.cpp              # vendored by its .clang-format
printf "$messy" >notes.txt
git add .gitignore src/two\ words.cpp src/gone.cpp src/ok.cpp third_party vendored notes.txt
rm src/gone.cpp
touch -d '2000-01-01' src/ok.cpp

out=$(bash scripts/check-format.sh 2>&1) && fail "check passed on an unformatted tree"
listed=$(printf '%s\n' "$out" | sed -n 's/^  //p')
[ "$listed" = $'src/new file.h\nsrc/two words.cpp' ] || fail "check listed: $listed"

bash scripts/check-format.sh src/ok.cpp || fail "check of a formatted file named on the command line"
bash scripts/check-format.sh "src/two words.cpp" >/dev/null 2>&1 && fail "check of an unformatted file named"

out=$(bash scripts/format.sh) || fail "format.sh failed"
[ "$(printf '%s\n' "$out" | sort)" = $'formatted: src/new file.h\nformatted: src/two words.cpp' ] ||
  fail "format.sh said: $out"
[ "$(cat "src/two words.cpp")" = 'int f(int a) { return a + 1; }' ] || fail "not formatted: $(cat "src/two words.cpp")"
for f in build/gen.cpp third_party/lib/x.cpp src/app_autogen/moc.cpp vendored/y.cpp notes.txt; do
  [ "$(cat "$f")" = "$(printf "$messy")" ] || fail "format.sh changed $f"
done
[ "$(stat -c %Y src/ok.cpp)" = "$(date -d '2000-01-01' +%s)" ] || fail "format.sh rewrote a formatted file"
bash scripts/check-format.sh || fail "check fails after format.sh"

[ $failed = 0 ] && echo "format scripts: all cases as expected"
exit $failed
