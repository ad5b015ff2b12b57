#!/bin/sh
# Checks that the top release heading of the changelog $1 names the version
# $2, the one in project() of CMakeLists.txt.
changelog=$1 version=$2
top=$(grep -m 1 '^## ' "$changelog")
case $top in
  "## $version - "*) echo "the newest release in $changelog is $version" ;;
  *) echo "FAIL: the newest release in $changelog is '$top', the project's version $version"; exit 1 ;;
esac
