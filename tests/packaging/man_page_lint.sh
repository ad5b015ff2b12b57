#!/bin/sh
# Lints the manual page $1 with warnings treated as errors: any message from
# the formatter fails the test. Uses mandoc when present, else groff; exits 77
# (skipped) when neither is installed.
page=$1
if command -v mandoc > /dev/null; then
  # -Wwarning: warnings and worse. Style hints are left out: they depend on
  # which other manual pages the machine has installed.
  messages=$(mandoc -Tlint -Wwarning "$page" 2>&1) || status=$?
elif command -v groff > /dev/null; then
  messages=$(groff -ww -z -mandoc "$page" 2>&1) || status=$?
else
  echo "neither mandoc nor groff is installed (Debian: apt-get install mandoc)"
  exit 77
fi
if [ -n "$messages" ] || [ "${status:-0}" -ne 0 ]; then
  printf '%s\n' "$messages"
  echo "FAIL: $page does not format cleanly (status ${status:-0})"
  exit 1
fi
echo "$page formats without warnings"
