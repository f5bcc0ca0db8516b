#!/usr/bin/env bash
# scripts/check-sql.sh on a table of literals: statements it must report and
# texts it must let pass (prose, comments, column lists, criteria).
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# expect <reported|passes> <C++ source line>
expect() {
  local want=$1 line=$2
  printf '%s\n' "$line" >"$work/case.cpp"
  if bash "$here/scripts/check-sql.sh" "$work/case.cpp" >/dev/null 2>&1; then got=passes; else got=reported; fi
  if [ "$got" != "$want" ]; then
    echo "FAIL: expected $want, got $got: $line"
    failed=1
  fi
}

expect reported 'auto q = QStringLiteral("Select QY_ID From VTKD_DJ_DZDW");'
expect reported 'auto q = " select count(*) from t";'
expect reported 'q.exec(QStringLiteral("Commit"));'
expect reported 'q.exec("  rollback ");'
expect reported 'auto s = "Begin Immediate";'
expect reported 'auto s = "PRAGMA foreign_keys";'
expect reported 'auto s = QStringLiteral("Update t Set x=1");'
expect reported 'auto s = "Insert Into t (a) Values (1)";'
expect reported 'auto s = "Delete From t";'
expect reported 'auto s = "Create Temp Table If Not Exists p (id)";'
expect reported 'auto s = "Drop Table p";'
expect reported 'auto s = "Alter Table t Rename To u";'
expect reported 'auto s = "Savepoint one";'
expect reported 'auto s = "Release one";'
expect reported 'auto s = "x In ( Select id From y)";'
expect reported 'auto s = "a; Delete From t";'
expect reported 'auto s = R"(Select * From t)";'
expect passes 'auto s = "cannot create a temporary folder";'
expect passes 'auto s = "Cannot delete file \"";'
expect passes 'auto s = "Release";'
expect passes 'auto s = " SSQSRQ Between 20240101 And 20240131";'
expect passes 'auto s = "请选择要导出的数据！";'
expect passes '// Select everything; comments may say what they like'
expect passes '/* Update t Set x=1 */ int x = 0;'
expect passes 'char c = '"'"'"'"'"'; auto s = "the list";'
expect reported 'char c = '"'"'"'"'"'; auto s = "Select 1";'

[ $failed = 0 ] && echo "check-sql: all cases as expected"
exit $failed
