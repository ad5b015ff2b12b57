#!/usr/bin/env bash
# Builds the Debian package of the build tree $1 with `cpack -G DEB` into a
# scratch folder, checks its control fields against the version $2 and the
# maintainer $3, checks that it holds the binary and the manual page $4
# (compressed), unpacks it and runs the binary. Exits 77 (skipped) without
# the Debian tools.
set -u
build=$1 version=$2 maintainer=$3 page=$4
source "$(dirname "$0")/smoke.sh"

for tool in dpkg-deb dpkg-shlibdeps file; do
  if ! command -v "$tool" > /dev/null; then
    echo "$tool is not installed (Debian: apt-get install dpkg-dev file)"
    exit 77
  fi
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# -B keeps the package and CPack's staging tree out of the build folder.
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" > "$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  echo "FAIL: cpack -G DEB"
  exit 1
fi
shopt -s nullglob
packages=("$scratch"/out/*.deb)
if [ ${#packages[@]} -ne 1 ]; then
  echo "FAIL: expected one .deb, found: ${packages[*]:-none}"
  exit 1
fi
deb=${packages[0]}
echo "built $(basename "$deb")"

faults=0
field() { dpkg-deb -f "$deb" "$1"; }
expect_field() {
  local got
  got=$(field "$1")
  [ "$got" = "$2" ] || { echo "FAIL: $1 is '$got', expected '$2'"; faults=1; }
}
expect_field Package jolly
expect_field Version "$version"
expect_field Section utils
expect_field Maintainer "$maintainer"
expect_field Architecture "$(dpkg --print-architecture)"
# dpkg-shlibdeps names the C library the binary links against.
[[ $(field Depends) == *libc6* ]] || { echo "FAIL: Depends '$(field Depends)' lacks libc6"; faults=1; }
[ -n "$(field Description)" ] || { echo "FAIL: no Description"; faults=1; }

listing=$(dpkg-deb -c "$deb")
for path in ./usr/bin/jolly ./usr/share/man/man1/jolly.1.gz; do
  grep -q " $path\$" <<< "$listing" || { echo "FAIL: dpkg-deb -c does not list $path"; faults=1; }
done
[ "$faults" -eq 0 ] || { echo "$listing"; exit 1; }

dpkg-deb -x "$deb" "$scratch/root"
if ! gzip -dc "$scratch/root/usr/share/man/man1/jolly.1.gz" | cmp -s - "$page"; then
  echo "FAIL: the packaged manual page is not $page"
  exit 1
fi
smoke_check "$scratch/root/usr/bin/jolly" || exit 1
echo "unpacked and ran usr/bin/jolly from $(basename "$deb")"
