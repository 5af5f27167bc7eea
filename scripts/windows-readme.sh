#!/usr/bin/env bash
# Writes the Windows zip's README.txt to standard output: packaging/windows-readme.txt.in with
# the version and the manual page's warning (folded at 92 columns) in place, with Windows line
# ends. Usage: scripts/windows-readme.sh VERSION
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 1 ] || { echo "usage: $0 VERSION" >&2; exit 2; }
warning=$(sed -n '/^\.SH WARNING$/{n;p}' packaging/lumevra.6 | fold -s -w 92 | sed 's/ *$//')
[ -n "$warning" ] || { echo "packaging/lumevra.6 has no WARNING section" >&2; exit 1; }
/usr/bin/python3 -c '
import sys
text = open(sys.argv[1], encoding="utf-8").read()
text = text.replace("@VERSION@", sys.argv[2]).replace("@WARNING@", sys.argv[3])
sys.stdout.write(text.replace("\n", "\r\n"))' packaging/windows-readme.txt.in "$1" "$warning"
