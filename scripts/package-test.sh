#!/usr/bin/env bash
# Builds the Debian packages from a built tree (BUILD_DIR, default build/),
# checks them with lintian (no errors), installs them with apt-get and uses
# them as an office does, with installed files only:
#   - as a new operator in the group quorin: the export tool exports a sample
#     database and the import tool imports a sample data file (their windows
#     operated in their own process by the build tree's driver library,
#     loaded with LD_PRELOAD, as the window tests operate them);
#     quorin-verify accepts the exported file and rejects a changed copy;
#     a C host built with pkg-config calls the four svc_gate exports and
#     svc_relay's SendDeptMsgD against the installed quorin-backoffice, and
#     beginupgrade hands over to a stand-in Download.exe; the same host
#     builds with find_package(QuorinReceipt); the calls go through a
#     site's own libwtuxws32.so put in place with dpkg-divert, which a
#     reinstallation of the package leaves alone;
#   - as a user outside the group: the registry message names the hive file;
# then purges the packages and checks that nothing of them is left.
# Needs root or sudo; it adds and removes two users. scripts/test.sh runs it
# after the tests (SKIP_PACKAGES=1 skips it there).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
started=$SECONDS

packages=(quorin-receipt-tools quorin-receipt-dev quorin-backoffice)
operator=quorin-pt-operator
outsider=quorin-pt-outsider
hive=/var/lib/quorin/registry/hklm.reg
work=$(mktemp -d /tmp/quorin-package-test.XXXXXX)
chmod 0755 "$work"
server_pid_file=$work/op/server.pid

step() { echo "== package-test: $*"; }
fail() {
  echo "package-test: FAILED: $*" >&2
  exit 1
}

remove_user() {
  if getent passwd "$1" >/dev/null; then
    $SUDO userdel --remove --force "$1" >/dev/null 2>&1 || true
  fi
}
# Purges whatever of the packages is installed or left configured.
purge_packages() {
  local present=() state
  for p in "${packages[@]}"; do
    state=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null) || continue
    [ "$state" = not-installed ] || present+=("$p")
  done
  [ ${#present[@]} -eq 0 ] || $SUDO dpkg --purge "${present[@]}" >/dev/null
}
stop_server() {
  if [ -s "$server_pid_file" ]; then
    $SUDO kill "$(cat "$server_pid_file")" 2>/dev/null || true
    $SUDO rm -f "$server_pid_file"
  fi
}
# Takes the site's client away and brings ours back under its name.
undivert() {
  local lib=/usr/lib/quorin/libwtuxws32.so
  if dpkg-divert --list "$lib" | grep -q .; then
    $SUDO rm -f "$lib"
    $SUDO dpkg-divert --local --rename --remove "$lib" >/dev/null
  fi
}
cleanup() {
  local rc=$?
  stop_server
  undivert || true
  remove_user "$operator"
  remove_user "$outsider"
  purge_packages || true
  $SUDO rm -rf "$work"
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Runs a command as a user, in a folder, with a clean environment plus the
# given VAR=value settings: as_user USER DIR [VAR=value...] COMMAND...
as_user() {
  local user=$1 dir=$2
  shift 2
  local home run=$work/run-$user
  home=$(getent passwd "$user" | cut -d: -f6)
  [ -d "$run" ] || $SUDO install -d -m 0700 -o "$user" "$run"
  $SUDO runuser -u "$user" -- env -i -C "$dir" HOME="$home" USER="$user" LOGNAME="$user" \
    PATH=/usr/bin:/bin LANG=C.UTF-8 XDG_RUNTIME_DIR="$run" QT_QPA_PLATFORM=offscreen "$@"
}

# ---- packages ----------------------------------------------------------------

step "building the packages (cpack)"
rm -rf "$build/packages"
if ! cpack --config "$build/CPackConfig.cmake" -B "$build/packages" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack"
fi
debs=()
for p in "${packages[@]}"; do
  deb=$(ls "$build"/packages/"${p}"_*.deb)
  cp "$deb" "$work/"
  debs+=("$work/$(basename "$deb")")
done
printf '   %s\n' "${debs[@]##*/}"

step "lintian"
lintian --fail-on error "${debs[@]}" || fail "lintian reports errors"

step "installing with apt-get"
purge_packages
remove_user "$operator"
remove_user "$outsider"
# What the packages bring, and which of it the machine had before (the
# folders they share with others).
for deb in "${debs[@]}"; do
  dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's#^\./#/#' -e 's#/$##' | grep -v '^/\?$'
done | sort -u >"$work/files"
while read -r f; do
  if [ -e "$f" ] || [ -L "$f" ]; then echo "$f"; fi
done <"$work/files" >"$work/before"
$SUDO apt-get install -y -q --no-install-recommends "${debs[@]}" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get install"; }

step "installed layout"
prog=/usr/lib/quorin
for f in ReceiptExport ReceiptImport; do [ -x "$prog/$f" ] || fail "$prog/$f missing"; done
for lib in libsvc_gate.so libsvc_relay.so libUpGrade.so libwtuxws32.so; do
  [ -f "$prog/$lib" ] || fail "$prog/$lib missing"
  runpath=$(readelf -d "$prog/$lib" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [ "$runpath" = '$ORIGIN' ] || fail "$lib: RUNPATH '$runpath', not \$ORIGIN"
  ! readelf -d "$prog/$lib" | grep -q '(RPATH)' || fail "$lib carries an RPATH"
done
for f in ImportStyle.imp ReceiptTools.ini UpGrade.ini UpGradeAddr.ini; do
  [ "$(readlink "$prog/$f")" = "/etc/quorin/$f" ] || fail "$prog/$f is no link to /etc/quorin/$f"
  grep -qx "/etc/quorin/$f" /var/lib/dpkg/info/quorin-receipt-tools.conffiles || fail "$f is no conffile"
done
[ -x /usr/bin/quorin-verify ] || fail "/usr/bin/quorin-verify missing"
for tool in ReceiptExport ReceiptImport; do
  ! command -v "$tool" >/dev/null || fail "$tool is on PATH"
done
! grep -h '\.desktop$' "$work/files" || fail "a desktop entry is installed"
getent group quorin >/dev/null || fail "no group quorin"
[ "$(stat -c '%a %U %G' /var/lib/quorin/registry)" = "2775 root quorin" ] ||
  fail "registry folder: $(stat -c '%a %U %G' /var/lib/quorin/registry)"
[ "$(stat -c '%a %U %G' "$hive")" = "664 root quorin" ] || fail "hive: $(stat -c '%a %U %G' "$hive")"

step "a site's own libwtuxws32.so in place of ours (dpkg-divert, as the README says)"
# A stand-in for the site's client: ours with bytes appended, so that it is
# told apart and still loads. Reinstalling the package (which also runs its
# postinst again) must leave it in place; the calls below go through it.
$SUDO dpkg-divert --local --rename --divert "$prog/libwtuxws32.so.quorin" --add "$prog/libwtuxws32.so" >/dev/null
{ cat "$prog/libwtuxws32.so.quorin"; echo "site client"; } >"$work/site-libwtuxws32.so"
$SUDO install -m 644 "$work/site-libwtuxws32.so" "$prog/libwtuxws32.so"
$SUDO dpkg -i "${debs[0]}" >/dev/null
cmp -s "$work/site-libwtuxws32.so" "$prog/libwtuxws32.so" || fail "reinstalling replaced the site's libwtuxws32.so"
cmp -s "$work/site-libwtuxws32.so" "$prog/libwtuxws32.so.quorin" && fail "ours was not kept under the diverted name"
[ "$(stat -c '%a %U %G' "$hive")" = "664 root quorin" ] || fail "hive after reinstalling: $(stat -c '%a %U %G' "$hive")"

step "an operator in the group quorin, and a user outside it"
$SUDO useradd --create-home --shell /bin/sh --groups quorin "$operator"
$SUDO useradd --create-home --shell /bin/sh "$outsider"
op=$work/op
mkdir -p "$op/office" "$op/out" "$op/changed" "$op/host" "$op/upgrade" "$op/cmake-host"
driver=$op/quorin_gui_driver.so
cp "$build/bin/libquorin_gui_driver.so" "$driver"
cp "$here/packaging/tests/host.c" "$op/host.c"
cp "$here/packaging/tests/cmake-host/CMakeLists.txt" "$op/cmake-host/"
printf '#!/bin/sh\nprintf "%%s|%%s" "$1" "$(pwd)" > download.record\n' >"$op/upgrade/Download.exe"
chmod 0755 "$op/upgrade/Download.exe"
# Sample data, made with the build tree's generators as the demo makes it.
"$build/bin/gen_sample_db" -o "$op/office/invoices_B.mdb" -n 300 >/dev/null
"$build/bin/gen_import_file" -d "$op/office" -f ServerData.xml -n 200 --first 100000000 >/dev/null
chmod -R a+rX "$op"
$SUDO chown -R "$operator:" "$op"
# Writes standard input to a file of the operator's.
op_write() { as_user "$operator" "$op" tee "$1" >/dev/null; }

step "the tools refuse a start by hand"
status=0
as_user "$operator" "$op/office" LD_PRELOAD="$driver" QUORIN_DRIVE=export QUORIN_DRIVE_LOG="$op/refused.log" \
  timeout 60 "$prog/ReceiptExport" >/dev/null 2>&1 || status=$?
grep -q '本软件只能由"Quorin税票代开系统"主程序运行！' "$op/refused.log" && [ "$status" -ne 0 ] ||
  fail "ReceiptExport started by hand (status $status): $(cat "$op/refused.log" 2>/dev/null)"

step "export of a sample database"
as_user "$operator" "$op/office" LD_PRELOAD="$driver" QUORIN_DRIVE=export QUORIN_DRIVE_PATH="$op/out" \
  QUORIN_DRIVE_LOG="$op/export.log" timeout 120 "$prog/ReceiptExport" QuorinExporter 0001 演示操作员 0 \
  >"$op/export.out" 2>&1 || fail "ReceiptExport: $(cat "$op/export.out")"
notice=$(grep '数据导出成功，共 ' "$op/export.log") || fail "no export notice: $(cat "$op/export.log")"
count=$(sed -n 's/.*共 \([0-9]*\) 条.*/\1/p' <<<"$notice")
data=${notice##*保存至\\r}
[ "${count:-0}" -gt 0 ] && [ -f "$data" ] || fail "export: $notice"
name=${data##*/}
manifest=${data%/*}/${name%%.*}CRC.xml
[ -f "$manifest" ] || fail "no manifest $manifest"
marked=$(as_user "$operator" "$op/office" sqlite3 invoices_B.mdb 'SELECT count(*) FROM VTKD_KJBGB WHERE isExport = 1')
[ "$marked" -ge "$count" ] || fail "$count exported, $marked marked"
echo "   $count receipts in ${data##*/}"

step "quorin-verify"
line=$(as_user "$operator" "$op" quorin-verify "$data") || fail "quorin-verify refused the exported file: $line"
IFS=$'\t' read -r v_file v_manifest v_count v_dkse v_status v_journal <<<"$line"
[ "$v_file" = "$data" ] && [ "$v_manifest" = "$manifest" ] && [ "$v_count" = "$count" ] && [ "$v_status" = OK ] &&
  [ -n "$v_dkse" ] && [ "$v_dkse" != - ] || fail "quorin-verify: $line"
# The copy differs in one byte of the root's date.
changed=$op/changed/${data##*/}
as_user "$operator" "$op" cp "$data" "$manifest" "$op/changed/"
as_user "$operator" "$op" env LC_ALL=C sed -i 's/ Date="2/ Date="3/' "$changed"
cmp -s "$data" "$changed" && fail "the copy was not changed"
status=0
line=$(as_user "$operator" "$op" quorin-verify "$changed") || status=$?
[ "$status" -eq 1 ] && [[ "$line" == *"可能已被修改！"$'\t'* ]] || fail "changed file: status $status, $line"
echo "   accepted (DKSE $v_dkse), changed copy refused with status 1"

step "import of a sample data file"
as_user "$operator" "$op/office" LD_PRELOAD="$driver" QUORIN_DRIVE=import \
  QUORIN_DRIVE_PATH="$op/office/ServerData.xml" QUORIN_DRIVE_LOG="$op/import.log" \
  timeout 120 "$prog/ReceiptImport" QuorinImporter 0001 演示操作员 >"$op/import.out" 2>&1 ||
  fail "ReceiptImport: $(cat "$op/import.out")"
imported=$(sed -n 's/.*数据导入完毕，共\([0-9]*\)条！.*/\1/p' "$op/import.log")
[ "${imported:-0}" -gt 0 ] || fail "import: $(cat "$op/import.log")"
echo "   $imported records"
as_user "$operator" "$op" quorin-verify "$op/office/ServerData.xml" >/dev/null || fail "quorin-verify ServerData.xml"

step "back office, C host (pkg-config), beginupgrade"
as_user "$operator" "$op" sh -c 'echo $$ > "$1"; exec /usr/sbin/quorin-backoffice --listen 127.0.0.1:0 --rules /etc/quorin/backoffice.rules' \
  sh "$server_pid_file" >"$op/server.out" 2>&1 &
address=""
for _ in $(seq 100); do
  address=$(sed -n 's/^listening //p' "$op/server.out" 2>/dev/null)
  [ -n "$address" ] && break
  sleep 0.1
done
[ -n "$address" ] || fail "quorin-backoffice did not start: $(cat "$op/server.out")"
# The address source of the calls, and the host folder's files of the
# upgrade library.
printf '[svc_gate]\nTC=%s\nCNC=%s\nDefault=%s\n[svc_relay]\nFORMAL=%s\nOTHER=%s\n' \
  "$address" "$address" "$address" "$address" "$address" | op_write "$op/host/addr.ini"
op_write "$op/host/UpGradeAddr.ini" <"$op/host/addr.ini"
printf '[UpGrade]\nTCAddress=//%s\nCNCAddress=//%s\n' "$address" "$address" | op_write "$op/host/UpGrade.ini"
as_user "$operator" "$op/host" sh -c 'cc -Wall -o host ../host.c $(pkg-config --cflags --libs quorin-svc-gate quorin-svc-relay quorin-upgrade)' ||
  fail "the C host does not build with pkg-config"
as_user "$operator" "$op/host" ./host gate addr.ini || fail "service calls"
as_user "$operator" "$op/upgrade" timeout 60 ../host/host upgrade || fail "beginupgrade"
record=$(cat "$op/upgrade/download.record" 2>/dev/null) || fail "Download.exe was not started"
[[ "$record" == host\$r1\$*\$http://dl.example/\|"$op/upgrade" ]] || fail "Download.exe got: $record"
[ -s "$op/upgrade/UpGradeInfo.inf" ] || fail "no UpGradeInfo.inf"
[ "$(stat -c '%a %G' "$hive")" = "664 quorin" ] || fail "hive after the calls: $(stat -c '%a %G' "$hive")"
grep -q 'Tuxedo' "$hive" || fail "the operator's calls wrote nothing to $hive"
as_user "$operator" "$op/host" ldd ./host | grep -q "libwtuxws32.so => $prog/libwtuxws32.so" ||
  fail "the host does not load the client of the program folder"

step "the same host built with find_package(QuorinReceipt)"
as_user "$operator" "$op/cmake-host" sh -c 'cmake -S . -B build -G Ninja >cmake.log 2>&1 && cmake --build build >>cmake.log 2>&1' ||
  fail "find_package(QuorinReceipt): $(cat "$op/cmake-host/cmake.log")"
as_user "$operator" "$op/host" "$op/cmake-host/build/host" connect addr.ini >/dev/null ||
  fail "the CMake-built host cannot connect"

step "a user outside the group quorin"
status=0
message=$(as_user "$outsider" "$op/host" ./host connect addr.ini | iconv -f GBK -t UTF-8) || status=$?
[[ "$message" == "注册表写入失败!$hive: Permission denied"* ]] || fail "outsider (status $status): $message"
echo "   $message"
stop_server

step "purging"
undivert
remove_user "$operator"
remove_user "$outsider"
$SUDO apt-get purge -y -q "${packages[@]}" >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "purge"; }
left=$(comm -23 "$work/files" "$work/before" | while read -r f; do
  if [ -e "$f" ] || [ -L "$f" ]; then echo "$f"; fi
done)
[ -z "$left" ] || fail "left after purging: $left"
[ ! -e /var/lib/quorin ] || fail "/var/lib/quorin left after purging"

step "passed in $((SECONDS - started)) s"
