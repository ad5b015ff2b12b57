#!/usr/bin/env bash
# Builds jolly from the source tree $1 twice, with the compiler $2 (or the
# toolchain file $4, when one is given) and the CMake generator $3, in two
# fresh build trees under different paths, at different times and with the
# umasks 022 and 077 (under 077 every file the build makes is private unless
# the build sets its mode), makes every package of each (the .deb; the .rpm
# where rpmbuild is installed; the release tarball where the static binary
# is built) and checks that the two of each kind are the same bytes. Then
# packages the second tree again under umask 077 and checks that each
# package lists the same files with the same modes: only the modes of the
# three members of the .deb's ar container follow the umask of cpack.
# SOURCE_DATE_EPOCH is unset, so that the time stamps are the ones the build
# itself derives. Exits 77 (skipped) without the Debian tools.
set -u
source_dir=$1 compiler=$2 generator=$3 toolchain=${4:-}
if [ -n "$toolchain" ]; then
  target=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
else
  target=(-DCMAKE_CXX_COMPILER="$compiler")
fi
here=$(dirname "$0")
source "$here/make_package.sh"

require_tools "dpkg-dev file" dpkg-deb dpkg-shlibdeps file
unset SOURCE_DATE_EPOCH
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# What a package lists: its files with their modes.
listing() {
  case $1 in
    DEB) dpkg-deb -c "$2" ;;
    RPM) rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$2" ;;
    TGZ) tar -tvzf "$2" ;;
  esac
}

trees=()
for row in one/build:022 second/build-tree:077; do
  tree=$scratch/${row%:*}
  # Any time stamp taken from the clock differs between the two.
  [ ${#trees[@]} -eq 0 ] || sleep 1
  umask "${row#*:}"
  if ! { cmake -S "$source_dir" -B "$tree" -G "$generator" "${target[@]}" \
           -DCMAKE_BUILD_TYPE=Release -DJOLLY_TESTS=OFF &&
         cmake --build "$tree" -j 2; } > "$scratch/build.log" 2>&1; then
    cat "$scratch/build.log"
    echo "FAIL: configuring or building $tree"
    exit 1
  fi
  umask 022
  trees+=("$tree")
done

kinds=(DEB)
command -v rpmbuild > /dev/null && kinds+=(RPM)
[ -x "${trees[0]}/static/jolly" ] && kinds+=(TGZ)
faults=0
for kind in "${kinds[@]}"; do
  made=()
  for tree in "${trees[@]}"; do
    make_package "$kind" "$tree" "$tree-$kind" || exit 1
    made+=("$package")
  done
  name=$(basename "${made[0]}")
  if ! cmp "${made[0]}" "${made[1]}"; then
    echo "FAIL: two builds of one source give different packages $name"
    diff <(listing "$kind" "${made[0]}") <(listing "$kind" "${made[1]}")
    faults=1
    continue
  fi
  echo "two builds give the same $name, $(stat -c %s "${made[0]}") bytes"
  umask 077
  make_package "$kind" "$tree" "$tree-$kind-077" || exit 1
  umask 022
  if ! diff <(listing "$kind" "${made[0]}") <(listing "$kind" "$package"); then
    echo "FAIL: the $name made under umask 077 lists other files or modes"
    faults=1
  else
    echo "and the $name made under umask 077 lists the same files and modes"
  fi
done
exit "$faults"
