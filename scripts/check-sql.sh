#!/usr/bin/env bash
# Fails when a string literal of a production source holds an SQL statement:
# every statement lives in common/sql (one function per statement, each
# dialect side by side). Tests, db/ (schema and sample data), bench/ and fuzz/
# may write their own SQL; so may common/sql itself.
#
# A literal counts as a statement when one of the statement keywords below
# (letter case ignored) opens it after any leading blanks, or opens a
# statement inside it: after "(", ")" or ";" and blanks, as in a subquery or
# a second statement. The keyword must be followed by a blank and more text,
# or, for Begin / Commit / Rollback, stand alone. A keyword after a word
# ("cannot create a folder") is prose, not a statement.
#   scripts/check-sql.sh            # the tracked and new files of the tree
#   scripts/check-sql.sh FILE...    # the files named
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' |
    grep -Ev '(^|/)tests/|^db/|^bench/|^fuzz/|^common/sql/' | sort -u)
fi
[ ${#files[@]} -gt 0 ] || exit 0

perl -e '
use strict;
use warnings;
my $keywords = qr/SELECT|INSERT|UPDATE|DELETE|CREATE|DROP|ALTER|BEGIN|COMMIT|ROLLBACK|SAVEPOINT|RELEASE|PRAGMA/i;
my $alone = qr/BEGIN|COMMIT|ROLLBACK/i;
my $found = 0;
for my $file (@ARGV) {
    next unless -f $file;
    open(my $in, "<", $file) or die "$file: $!\n";
    local $/;
    my $src = <$in>;
    close $in;
    my $line = 1;
    # One token at a time: comments, raw strings, string and character
    # literals, anything else; only string literals are looked into.
    while ($src =~ m{\G(?:
            (//[^\n]*)
          | (/\*.*?\*/)
          | R"([^(\s]{0,16})\((.*?)\)\3"
          | "((?:[^"\\\n]|\\.)*)"
          | (\x27(?:[^\x27\\\n]|\\.)*\x27)
          | ([^"/R\x27\n]+|.|\n)
        )}gcsx) {
        my $token = $&;
        my $text = defined $4 ? $4 : $5;
        if (defined $text) {
            if ($text =~ /(?:^|[();])\s*($keywords)(?=\s+\S)/ || $text =~ /^\s*($alone)\s*$/) {
                my $shown = $text;
                $shown = substr($shown, 0, 70) . "..." if length($shown) > 73;
                print "$file:$line: SQL outside common/sql: \"$shown\"\n";
                $found = 1;
            }
        }
        $line += ($token =~ tr/\n//);
    }
}
exit $found;
' "${files[@]}" || {
  echo "Statements belong in common/sql (ExportSql, ImportSql, FoundationSql); call them from there." >&2
  exit 1
}
