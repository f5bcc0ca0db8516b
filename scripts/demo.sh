#!/usr/bin/env bash
# Builds the tools, makes a sample database in demo/ and starts the export
# tool there the way the host program does. Extra arguments replace the
# operator texts and the mode (default: 0001 演示操作员 0).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
bash "$here/scripts/build.sh" "$build"
demo="$here/demo"
mkdir -p "$demo"
if [ ! -f "$demo/invoices_B.mdb" ]; then
  "$build/bin/gen_sample_db" --out "$demo/invoices_B.mdb" --rows 5000
fi
[ -f "$demo/ImportStyle.imp" ] || cp "$here/db/ImportStyle.imp" "$demo/" 2>/dev/null || true
cd "$demo"
args=("${@:-}")
[ $# -eq 3 ] || args=(0001 演示操作员 0)
run=("$build/bin/ReceiptExport" QuorinExporter "${args[@]}")
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running under a virtual X server (xvfb-run)." >&2
  exec xvfb-run -a "${run[@]}"
fi
exec "${run[@]}"
