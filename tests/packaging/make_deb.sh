# Sourced by the package tests: checks that the Debian tools are there and
# builds the Debian package of a build tree.

# Exits 77 (skipped) unless every command named after the first argument is
# installed; the first argument names the Debian packages that bring them.
require_tools() {
  local packages=$1 tool
  shift
  for tool in "$@"; do
    if ! command -v "$tool" > /dev/null; then
      echo "$tool is not installed (Debian: apt-get install $packages)"
      exit 77
    fi
  done
}

# Runs `cpack -G DEB` on the build tree $1 with its package and staging tree
# in the folder $2, out of the build tree, and sets deb to the one package
# made. Prints CPack's log and returns 1 if it fails or makes no single .deb.
#
# A package for another architecture (a cross build) needs that
# architecture's C library from Debian, for dpkg-shlibdeps: without it the
# calling test exits 77 (skipped).
make_deb() {
  local build=$1 out=$2 packages architecture
  architecture=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
  if [ "$architecture" != "$(dpkg --print-architecture)" ] &&
     ! dpkg-query -W -f='${Status}' "libc6:$architecture" 2>/dev/null | grep -q 'install ok installed'; then
    echo "libc6:$architecture is not installed (Debian: dpkg --add-architecture $architecture;" \
         "apt-get update; apt-get install libc6:$architecture)"
    exit 77
  fi
  if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" > "$out.log" 2>&1; then
    cat "$out.log"
    echo "FAIL: cpack -G DEB on $build"
    return 1
  fi
  packages=("$out"/*.deb)
  if [ ${#packages[@]} -ne 1 ] || [ ! -f "${packages[0]}" ]; then
    echo "FAIL: expected one .deb in $out, found: ${packages[*]}"
    return 1
  fi
  deb=${packages[0]}
}
