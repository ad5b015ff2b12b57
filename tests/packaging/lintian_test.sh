#!/usr/bin/env bash
# Builds the Debian package of the build tree $1 with `cpack -G DEB` into a
# scratch folder and runs lintian on it: any error or warning fails the test.
# Exits 77 (skipped) without lintian or the Debian tools CPack needs.
#
# The informational tags lintian still gives, shown but not failing:
#   hardening-no-bindnow, hardening-no-fortify-functions: jolly is built
#     with the compiler flags of its CMake build type, not those of
#     dpkg-buildflags (-z now, _FORTIFY_SOURCE); they are a choice of the
#     build, not of the package, and the benchmarks time that build.
set -u
build=$1
here=$(dirname "$0")
source "$here/make_package.sh"

require_tools "lintian dpkg-dev file" lintian dpkg-deb dpkg-shlibdeps file
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
make_deb "$build" "$scratch/out" || exit 1

# --display-info shows the informational tags; --fail-on makes errors and
# warnings, and only those, a non-zero status.
status=0
lintian --fail-on error,warning --display-info "$deb" > "$scratch/tags" 2> "$scratch/errors" || status=$?
cat "$scratch/tags"
# As root, lintian warns that it runs with root privileges; that is no
# finding about the package.
grep -v '^running with root privileges is not recommended!$' "$scratch/errors"
if [ "$status" -ne 0 ]; then
  echo "FAIL: lintian exits with status $status on $(basename "$deb")"
  exit 1
fi
echo "lintian finds no error or warning in $(basename "$deb")"
