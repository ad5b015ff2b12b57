#!/usr/bin/env bash
# Configures the source tree $1 with the compiler $2 and the CMake generator
# $3 for a cross target whose architecture cmake/packaging.cmake has no
# package names for (mips64, whose Debian name would be mips64el) and checks
# that the configuration goes on without the packages: it says so in one
# line, writes no CPack configuration, and keeps the shipping tests but
# leaves out those that make a package.
set -u
source_dir=$1 compiler=$2 generator=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/build
if ! cmake -S "$source_dir" -B "$tree" -G "$generator" -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=mips64 \
       -DCMAKE_CXX_COMPILER="$compiler" -DJOLLY_TESTS=OFF -DJOLLY_PACKAGING_TESTS=ON > "$scratch/log" 2>&1; then
  cat "$scratch/log"
  echo "FAIL: configuring for mips64 stops"
  exit 1
fi
faults=0
said=$(grep -c '^No package architecture is known for mips64: the packages are left out\.$' "$scratch/log")
[ "$said" -eq 1 ] || { echo "FAIL: the configuration says $said times that the packages are left out"; faults=1; }
[ ! -e "$tree/CPackConfig.cmake" ] || { echo "FAIL: $tree/CPackConfig.cmake is written"; faults=1; }
tests=" $(ctest --test-dir "$tree" -N | sed -n 's/^ *Test *#[0-9]*: //p' | tr '\n' ' ')"
for test in readme_examples install_prefix; do
  [[ $tests == *" $test "* ]] || { echo "FAIL: no test $test"; faults=1; }
done
for test in debian_package debian_lintian reproducible_packages rpm_package rpm_lint release_tarball; do
  [[ $tests != *" $test "* ]] || { echo "FAIL: test $test without a package"; faults=1; }
done
[ "$faults" -eq 0 ] || { cat "$scratch/log"; exit 1; }
echo "configured for mips64 without the packages; tests:$tests"
