#!/usr/bin/env bash
# Builds jolly from the source tree $1 twice, with the compiler $2 (or the
# toolchain file $4, when one is given) and the CMake generator $3, in two
# fresh build trees under different paths, at different times and with the
# umasks 022 and 077 (under 077 every file the build makes is private unless
# the build sets its mode), makes the Debian package of each and checks that
# the two are the same bytes. Then packages the second tree again under umask
# 077 and checks that the package lists the same files with the same modes:
# only the modes of the three members of the .deb's ar container follow the
# umask of cpack. SOURCE_DATE_EPOCH is unset, so that the time stamps are the
# ones the build itself derives.
# Exits 77 (skipped) without the Debian tools.
set -u
source_dir=$1 compiler=$2 generator=$3 toolchain=${4:-}
if [ -n "$toolchain" ]; then
  target=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
else
  target=(-DCMAKE_CXX_COMPILER="$compiler")
fi
here=$(dirname "$0")
source "$here/make_deb.sh"

require_tools "dpkg-dev file" dpkg-deb dpkg-shlibdeps file
unset SOURCE_DATE_EPOCH
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
debs=()
for row in one/build:022 second/build-tree:077; do
  tree=$scratch/${row%:*}
  # Any time stamp taken from the clock differs between the two.
  [ ${#debs[@]} -eq 0 ] || sleep 1
  umask "${row#*:}"
  if ! { cmake -S "$source_dir" -B "$tree" -G "$generator" "${target[@]}" \
           -DCMAKE_BUILD_TYPE=Release -DJOLLY_TESTS=OFF &&
         cmake --build "$tree" -j 2; } > "$scratch/build.log" 2>&1; then
    cat "$scratch/build.log"
    echo "FAIL: configuring or building $tree"
    exit 1
  fi
  umask 022
  make_deb "$tree" "$tree-out" || exit 1
  debs+=("$deb")
done
if ! cmp "${debs[0]}" "${debs[1]}"; then
  echo "FAIL: two builds of one source give different packages"
  diff <(dpkg-deb -I "${debs[0]}"; dpkg-deb -c "${debs[0]}") <(dpkg-deb -I "${debs[1]}"; dpkg-deb -c "${debs[1]}")
  for i in 0 1; do dpkg-deb -x "${debs[i]}" "$scratch/root$i"; done
  diff -r "$scratch/root0" "$scratch/root1"
  exit 1
fi
echo "two builds give the same $(basename "${debs[0]}"), $(stat -c %s "${debs[0]}") bytes"

umask 077
make_deb "$tree" "$tree-077" || exit 1
if ! diff <(dpkg-deb -c "${debs[0]}") <(dpkg-deb -c "$deb"); then
  echo "FAIL: the package made under umask 077 lists other files or modes"
  exit 1
fi
echo "and the package made under umask 077 lists the same files and modes"
