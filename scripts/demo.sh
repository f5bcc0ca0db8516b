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
  "$build/bin/gen_sample_db" -o "$demo/invoices_B.mdb" -n 5000
fi
# The import tool reads its mapping file from the program folder; a server
# data file with its manifest waits in demo/ for the import wizard.
cp "$here/db/ImportStyle.imp" "$build/bin/ImportStyle.imp"
if [ ! -f "$demo/ServerData.xml" ]; then
  "$build/bin/gen_import_file" -d "$demo" -f ServerData.xml -n 1000 --first 100000000 >/dev/null
fi
cd "$demo"
args=("${@:-}")
[ $# -eq 3 ] || args=(0001 演示操作员 0)
run=("$build/bin/ReceiptExport" QuorinExporter "${args[@]}")
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running under a virtual X server (xvfb-run)." >&2
  exec xvfb-run -a "${run[@]}"
fi
exec "${run[@]}"
