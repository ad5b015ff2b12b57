#!/usr/bin/env bash
# Builds the RPM of the build tree $1 with `cpack -G RPM` into a scratch
# folder and runs rpmlint on it with the settings in rpmlint.toml: any error
# or warning fails the test, but for these three, shown and explained:
#   no-signature: an RPM is signed by whoever distributes it, with their own
#     key (rpmsign --addsign); a build has no key to sign with.
#   no-manual-page-for-binary jolly: rpmlint 2.4.0 (Debian 12's) records
#     the section of each manual page it finds ("1") where it means the
#     page's name ("jolly"), so it reports every binary of every package; the
#     page is there, /usr/share/man/man1/jolly.1.gz, as rpm_package checks.
#   name-repeated-in-summary jolly: the summary says what the program tells
#     apart, jolly sequences, which is also its name; the word is the one a
#     user searches for.
# Exits 77 (skipped) without rpmlint, rpm or rpmbuild.
set -u
build=$1
here=$(dirname "$0")
source "$here/make_package.sh"

require_tools "rpmlint rpm" rpmlint rpm rpmbuild
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
make_package RPM "$build" "$scratch/out" || exit 1

rpmlint -c "$here/rpmlint.toml" "$package" > "$scratch/report" 2>&1
cat "$scratch/report"
explained='^(no-signature|no-manual-page-for-binary jolly|name-repeated-in-summary jolly)$'
findings=$(sed -n 's/^[^ ]*: [EW]: //p' "$scratch/report")
if ! grep -q 'packages and 0 specfiles checked' "$scratch/report"; then
  echo "FAIL: rpmlint did not check $(basename "$package")"
  exit 1
fi
unexplained=$(grep -Ev "$explained" <<< "$findings" | grep .)
if [ -n "$unexplained" ]; then
  echo "FAIL: rpmlint finds, unexplained:"
  echo "$unexplained"
  exit 1
fi
echo "rpmlint finds no error or warning in $(basename "$package") but the $(grep -c . <<< "$findings") explained"
