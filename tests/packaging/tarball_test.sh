#!/usr/bin/env bash
# Builds the release tarball of the build tree $1 with `cpack -G TGZ` into a
# scratch folder and checks it as a user meets it: named
# jolly-$2-$3-linux.tar.gz, it unpacks into one folder of that name holding
# the binary, the manual page, the licence and the README of the source tree
# $4 and nothing else, every member owned by user and group 0 with the usual
# modes; the
# binary is statically linked (no interpreter, no shared library) and runs
# with no library path given: the one of another processor (a cross build)
# under qemu without the target's loader and libraries that the other tests
# point it to. Exits 77 (skipped) without file or readelf.
set -u
build=$1 version=$2 machine=$3 source=$4
here=$(dirname "$0")
source "$here/smoke.sh"
source "$here/make_package.sh"

require_tools "file" file
require_tools "binutils" readelf
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
make_package TGZ "$build" "$scratch/out" || exit 1
top=jolly-$version-$machine-linux
[ "$(basename "$package")" = "$top.tar.gz" ] ||
  { echo "FAIL: the tarball is named $(basename "$package"), not $top.tar.gz"; exit 1; }

faults=0
# One row per member: its mode and owner as tar -tv shows them, its path.
# The owner is 0/0 with no user or group name: no name of whoever built it.
want="drwxr-xr-x 0/0 $top/
-rw-r--r-- 0/0 $top/LICENSE
-rw-r--r-- 0/0 $top/README.md
-rwxr-xr-x 0/0 $top/jolly
-rw-r--r-- 0/0 $top/jolly.1"
got=$(tar -tvzf "$package" | awk '{ print $1, $2, $NF }')
if [ "$got" != "$want" ]; then
  echo "FAIL: the tarball's members (mode, owner, path) are not these:"; diff <(echo "$want") <(echo "$got"); faults=1
fi
mkdir "$scratch/unpacked"
tar -xzf "$package" -C "$scratch/unpacked" || { echo "FAIL: tar -xzf $(basename "$package")"; exit 1; }
unpacked=$scratch/unpacked/$top
for row in jolly.1:man/jolly.1 LICENSE:LICENSE README.md:README.md; do
  cmp -s "$unpacked/${row%%:*}" "$source/${row#*:}" || { echo "FAIL: ${row%%:*} is not the source's ${row#*:}"; faults=1; }
done

binary=$unpacked/jolly
kind=$(file -b "$binary")
[[ $kind == *"static-pie linked"* || $kind == *"statically linked"* ]] ||
  { echo "FAIL: file says the binary is $kind"; faults=1; }
[[ $kind == *", stripped"* ]] || { echo "FAIL: file says the binary is not stripped: $kind"; faults=1; }
if readelf -lW "$binary" | grep -q 'INTERP'; then
  echo "FAIL: the binary names an interpreter:"; readelf -lW "$binary" | grep -A1 INTERP; faults=1
fi
if readelf -dW "$binary" | grep -q '(NEEDED)'; then
  echo "FAIL: the binary needs shared libraries:"; readelf -dW "$binary" | grep '(NEEDED)'; faults=1
fi
[ "$faults" -eq 0 ] || exit 1
echo "$(basename "$package"): $kind"

# No loader and no library from the cross build's sysroot: the binary alone.
unset QEMU_LD_PREFIX QEMU_SET_ENV LD_LIBRARY_PATH
smoke_check "$binary" || exit 1
echo "unpacked and ran $top/jolly with no library path"
