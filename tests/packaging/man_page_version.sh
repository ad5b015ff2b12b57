#!/bin/sh
# Checks that the manual page $1 names the program and the version $2, the
# one in project() of CMakeLists.txt, on its .Os line (the footer every
# formatter prints).
page=$1 version=$2
os=$(grep -m 1 '^\.Os' "$page")
if [ "$os" = ".Os jolly $version" ]; then
  echo "$page is the manual page of jolly $version"
else
  echo "FAIL: $page has '$os', not '.Os jolly $version'"
  exit 1
fi
