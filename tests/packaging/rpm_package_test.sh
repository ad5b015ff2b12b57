#!/usr/bin/env bash
# Builds the RPM of the build tree $1 with `cpack -G RPM` into a scratch
# folder and checks it as an rpm user meets it:
#   - its name, version $2, release, architecture $5, licence, URL $6,
#     packager $3 and summary $7, and its description, the same text as the
#     Debian package's where dpkg-deb can make that one;
#   - its files, with their modes, owners and flags (the licence %license,
#     the changelog and the manual page %doc), and no other;
#   - Requires naming the C library, which rpmbuild finds in the binary;
#   - its %changelog: the releases of CHANGELOG.md of the source tree $4,
#     newest first, each signed by the packager;
# then installs it into a scratch root with `rpm --root DIR --nodeps -i`,
# checks the manual page, the licence and the changelog installed against
# man/jolly.1, LICENSE and CHANGELOG.md, verifies the installed files with
# `rpm -V` and runs the installed binary.
# Exits 77 (skipped) without rpm and rpmbuild.
set -u
build=$1 version=$2 packager=$3 source=$4 architecture=$5 homepage=$6 summary=$7
here=$(dirname "$0")
source "$here/smoke.sh"
source "$here/make_package.sh"

require_tools "rpm" rpm rpmbuild
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
make_package RPM "$build" "$scratch/out" || exit 1
rpm=$package
echo "built $(basename "$rpm")"
[ "$(basename "$rpm")" = "jolly-$version-1.$architecture.rpm" ] ||
  { echo "FAIL: the package is named $(basename "$rpm"), not jolly-$version-1.$architecture.rpm"; exit 1; }

faults=0
query() { rpm -qp --qf "$1" "$rpm" 2> /dev/null; }
# One row per tag: the tag, the value it must have.
tags=(NAME jolly VERSION "$version" RELEASE 1 ARCH "$architecture" LICENSE MIT URL "$homepage"
      PACKAGER "$packager" SUMMARY "$summary" PREFIXES "(none)")
for ((i = 0; i < ${#tags[@]}; i += 2)); do
  got=$(query "%{${tags[i]}}")
  [ "$got" = "${tags[i + 1]}" ] || { echo "FAIL: ${tags[i]} is '$got', expected '${tags[i + 1]}'"; faults=1; }
done
description=$(query '%{DESCRIPTION}')
if [ -z "$description" ] || [[ $description == *CPack* ]]; then
  echo "FAIL: the description is not jolly's: '$description'"; faults=1
elif command -v dpkg-deb > /dev/null && command -v dpkg-shlibdeps > /dev/null; then
  make_deb "$build" "$scratch/deb" || exit 1
  debian=$(dpkg-deb -f "$deb" Description | sed 1d | sed 's/^ //')
  [ "$description" = "$debian" ] ||
    { echo "FAIL: the description differs from the Debian package's:"; diff <(echo "$debian") <(echo "$description"); faults=1; }
fi
requires=$(rpm -qp --requires "$rpm" 2> /dev/null)
grep -q '^libc\.so\.6' <<< "$requires" || { echo "FAIL: Requires names no libc.so.6:"; echo "$requires"; faults=1; }

# One row per file: its mode, its flags (d: %doc, l: %license, -: none), its path.
want=$(cat <<'EOF'
-rwxr-xr-x - /usr/bin/jolly
drwxr-xr-x - /usr/share/doc/jolly
-rw-r--r-- d /usr/share/doc/jolly/CHANGELOG.md
drwxr-xr-x - /usr/share/licenses/jolly
-rw-r--r-- l /usr/share/licenses/jolly/LICENSE
-rw-r--r-- d /usr/share/man/man1/jolly.1.gz
EOF
)
got=$(query '[%{FILEMODES:perms} %{FILEFLAGS:fflags} %{FILENAMES}\n]' | sed 's/^\([^ ]*\)  /\1 - /')
if [ "$got" != "$want" ]; then
  echo "FAIL: the package's files (mode, flags, path) are not these:"; diff <(echo "$want") <(echo "$got"); faults=1
fi
owners=$(query '[%{FILEUSERNAME}:%{FILEGROUPNAME}\n]' | sort -u)
[ "$owners" = "root:root" ] || { echo "FAIL: files owned by $owners, not root:root only"; faults=1; }

# %changelog: an entry per release of CHANGELOG.md, in its order.
got=$(query '[%{CHANGELOGNAME}\n]')
want=$(sed -n "s/^## \\([^ ]*\\) - .*/$packager - \\1-1/p" "$source/CHANGELOG.md")
if [ "$got" != "$want" ] || [[ $want != "$packager - $version-1"* ]]; then
  echo "FAIL: %changelog's entries are not CHANGELOG.md's releases, $version first:"
  diff <(echo "$want") <(echo "$got"); faults=1
fi
items=$(query '[%{CHANGELOGTEXT}\n]' | grep -c '^- ')
[ "$items" -eq "$(grep -c '^- ' "$source/CHANGELOG.md")" ] ||
  { echo "FAIL: %changelog has $items items, CHANGELOG.md $(grep -c '^- ' "$source/CHANGELOG.md")"; faults=1; }
[ "$faults" -eq 0 ] || exit 1

# Installed into a scratch root: every file where the listing says, as the
# source tree has it; another processor's package (a cross build) too.
root=$scratch/root
if ! { rpm --root "$root" --initdb && rpm --root "$root" --nodeps --ignorearch -i "$rpm"; } 2> "$scratch/rpm.err"; then
  cat "$scratch/rpm.err"; echo "FAIL: rpm --root $root --nodeps -i $(basename "$rpm")"; exit 1
fi
[ "$(rpm --root "$root" -q jolly)" = "jolly-$version-1.$architecture" ] ||
  { echo "FAIL: rpm -q jolly in the scratch root says '$(rpm --root "$root" -q jolly)'"; faults=1; }
rpm --root "$root" -V --nodeps jolly || { echo "FAIL: rpm -V finds the installed files changed"; faults=1; }
gzip -dc "$root/usr/share/man/man1/jolly.1.gz" | cmp -s - "$source/man/jolly.1" ||
  { echo "FAIL: the installed manual page is not man/jolly.1"; faults=1; }
cmp -s "$root/usr/share/licenses/jolly/LICENSE" "$source/LICENSE" ||
  { echo "FAIL: the installed licence is not LICENSE"; faults=1; }
cmp -s "$root/usr/share/doc/jolly/CHANGELOG.md" "$source/CHANGELOG.md" ||
  { echo "FAIL: the installed changelog is not CHANGELOG.md"; faults=1; }
[ "$faults" -eq 0 ] || exit 1

smoke_check "$root/usr/bin/jolly" || exit 1
echo "installed $(basename "$rpm") into a scratch root and ran usr/bin/jolly"
