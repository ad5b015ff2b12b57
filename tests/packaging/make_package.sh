# Sourced by the package tests: checks that the tools are there and builds
# one kind of package of a build tree.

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

# Runs `cpack -G $1` (DEB, RPM or TGZ) on the build tree $2 with its package
# and staging tree in the folder $3, out of the build tree, and sets package
# to the one package made. Prints CPack's log and returns 1 if it fails or
# makes no single package of that kind.
make_package() {
  local kind=$1 build=$2 out=$3 pattern made
  case $kind in
    DEB) pattern='*.deb' ;;
    RPM) pattern='*.rpm' ;;
    TGZ) pattern='*.tar.gz' ;;
    *) echo "FAIL: make_package knows no kind $kind"; return 1 ;;
  esac
  if ! cpack -G "$kind" --config "$build/CPackConfig.cmake" -B "$out" > "$out.log" 2>&1; then
    cat "$out.log"
    echo "FAIL: cpack -G $kind on $build"
    return 1
  fi
  made=("$out"/$pattern)
  if [ ${#made[@]} -ne 1 ] || [ ! -f "${made[0]}" ]; then
    echo "FAIL: expected one $pattern in $out, found: ${made[*]}"
    return 1
  fi
  package=${made[0]}
}

# The Debian package: make_package DEB, the package in deb.
make_deb() {
  make_package DEB "$@" || return 1
  deb=$package
}
