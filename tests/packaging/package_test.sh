#!/usr/bin/env bash
# Builds the Debian package of the build tree $1 with `cpack -G DEB` into a
# scratch folder, checks its control fields against the version $2, the
# maintainer $3 and the architecture $5, checks that it holds the binary, the
# manual page (compressed), the copyright file and the changelog with the
# right modes, that these match
# man/jolly.1, LICENSE and CHANGELOG.md of the source tree $4, unpacks it and
# runs the binary. Exits 77 (skipped) without the Debian tools.
set -u
build=$1 version=$2 maintainer=$3 source=$4 architecture=$5
here=$(dirname "$0")
source "$here/smoke.sh"
source "$here/make_package.sh"

require_tools "dpkg-dev file" dpkg-deb dpkg-shlibdeps dpkg-parsechangelog file
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
make_deb "$build" "$scratch/out" || exit 1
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
expect_field Architecture "$architecture"
# dpkg-shlibdeps names the C library the binary links against.
[[ $(field Depends) == *libc6* ]] || { echo "FAIL: Depends '$(field Depends)' lacks libc6"; faults=1; }
[ -n "$(field Description)" ] || { echo "FAIL: no Description"; faults=1; }

listing=$(dpkg-deb -c "$deb")
# One row per file: its mode as dpkg-deb -c shows it, its path.
files=(
  -rwxr-xr-x ./usr/bin/jolly
  -rw-r--r-- ./usr/share/man/man1/jolly.1.gz
  -rw-r--r-- ./usr/share/doc/jolly/copyright
  -rw-r--r-- ./usr/share/doc/jolly/changelog.gz
)
for ((i = 0; i < ${#files[@]}; i += 2)); do
  mode=${files[i]} path=${files[i + 1]}
  entry=$(grep " $path\$" <<< "$listing")
  if [ -z "$entry" ]; then
    echo "FAIL: dpkg-deb -c does not list $path"; faults=1
  elif [ "${entry%% *}" != "$mode" ]; then
    echo "FAIL: $path has mode ${entry%% *}, expected $mode"; faults=1
  fi
done
[ "$faults" -eq 0 ] || { echo "$listing"; exit 1; }

dpkg-deb -x "$deb" "$scratch/root"
doc=$scratch/root/usr/share/doc/jolly
if ! gzip -dc "$scratch/root/usr/share/man/man1/jolly.1.gz" | cmp -s - "$source/man/jolly.1"; then
  echo "FAIL: the packaged manual page is not man/jolly.1"; faults=1
fi

# copyright: the holder and, in the stand-alone License paragraph, the text
# of LICENSE that follows its copyright line, one blank of indent, " ." for
# an empty line.
format=$(head -n 1 "$doc/copyright")
[ "$format" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  { echo "FAIL: copyright starts with '$format'"; faults=1; }
holder=$(sed -n 's/^Copyright (c) //p' "$source/LICENSE")
grep -qx "Copyright: $holder" "$doc/copyright" || { echo "FAIL: copyright does not name '$holder'"; faults=1; }
sed '1,/^Copyright (c) /d' "$source/LICENSE" | sed '/./,$!d' > "$scratch/license.want"
# A blank continuation line would end the paragraph: it shows as a fault.
awk '/^License: Expat$/ { text = ""; next }
     /^ / { line = substr($0, 2)
            text = text (line == "." ? "" : line ~ /^[ \t]*$/ ? "(blank line)" : line) "\n" }
     END { printf "%s", text }' "$doc/copyright" > "$scratch/license.got"
# $(...) drops the empty lines at the end, which the copyright file leaves out.
if [ "$(cat "$scratch/license.want")" != "$(cat "$scratch/license.got")" ]; then
  echo "FAIL: the licence text in copyright is not that of LICENSE:"
  diff "$scratch/license.want" "$scratch/license.got" | sed 's/^/    /'; faults=1
fi

# changelog.gz: dpkg-parsechangelog reads it without a warning, finds the
# releases of CHANGELOG.md in its order, the newest one first, and on each
# the package's name, distribution and maintainer.
gzip -dc "$doc/changelog.gz" > "$scratch/changelog"
dpkg-parsechangelog -l "$scratch/changelog" --all --format rfc822 > "$scratch/entries" 2> "$scratch/warnings"
if [ -s "$scratch/warnings" ]; then
  echo "FAIL: dpkg-parsechangelog on changelog.gz:"; sed 's/^/    /' "$scratch/warnings"; faults=1
fi
got=$(sed -n 's/^Version: //p' "$scratch/entries" | tr '\n' ' ')
want=$(sed -n 's/^## \([^ ]*\) - .*/\1/p' "$source/CHANGELOG.md" | tr '\n' ' ')
[ "$got" = "$want" ] && [ "${got%% *}" = "$version" ] ||
  { echo "FAIL: changelog.gz has releases '$got', CHANGELOG.md '$want', the package $version"; faults=1; }
for expected in "Source: jolly" "Distribution: unstable" "Maintainer: $maintainer"; do
  got=$(grep "^${expected%%:*}: " "$scratch/entries" | sort -u)
  [ "$got" = "$expected" ] || { echo "FAIL: changelog.gz has '$got', expected '$expected' on each entry"; faults=1; }
done
[ "$faults" -eq 0 ] || exit 1

smoke_check "$scratch/root/usr/bin/jolly" || exit 1
echo "unpacked and ran usr/bin/jolly from $(basename "$deb")"
