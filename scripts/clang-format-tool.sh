# Sourced by scripts/format.sh and scripts/check-format.sh: sets clang_format
# to the formatter the CI uses. The layout of its output differs from one
# major version to the next, so another version is named, not used silently.
# CLANG_FORMAT overrides the choice.
wanted_major=14
clang_format=${CLANG_FORMAT:-}
if [ -z "$clang_format" ]; then
  if command -v clang-format-$wanted_major >/dev/null 2>&1; then
    clang_format=clang-format-$wanted_major
  elif command -v clang-format >/dev/null 2>&1; then
    clang_format=clang-format
  else
    echo "clang-format $wanted_major is not installed (scripts/install-deps.sh installs it)" >&2
    exit 2
  fi
fi
if ! "$clang_format" --version | grep -q "version $wanted_major\."; then
  echo "warning: $("$clang_format" --version | head -n1) is not clang-format $wanted_major;" \
    "its layout may differ from the CI's" >&2
fi
