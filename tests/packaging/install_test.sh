#!/usr/bin/env bash
# Installs the build tree $1 into a fresh prefix with `cmake --install`, checks
# that the binary and the manual page land in $2 (bin) and $3 (man) under it,
# and runs the installed binary.
set -u
build=$1 bindir=$2 mandir=$3
source "$(dirname "$0")/smoke.sh"

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
if ! cmake --install "$build" --prefix "$prefix"; then
  echo "FAIL: cmake --install $build --prefix $prefix"
  exit 1
fi
faults=0
for file in "$bindir/jolly" "$mandir/man1/jolly.1"; do
  [ -f "$prefix/$file" ] || { echo "FAIL: $file is not installed"; faults=1; }
done
[ -x "$prefix/$bindir/jolly" ] || { echo "FAIL: $bindir/jolly is not executable"; faults=1; }
[ "$faults" -eq 0 ] || exit 1
smoke_check "$prefix/$bindir/jolly" || exit 1
echo "installed and ran $prefix/$bindir/jolly"
