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
make_deb() {
  local build=$1 out=$2 packages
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
