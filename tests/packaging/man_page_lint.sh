#!/bin/sh
# Lints the manual page $1: any message about the page fails the test,
# but the one explained below. Uses mandoc when present, else groff's
# warnings; exits 77 (skipped) when neither is installed.
page=$1
if command -v mandoc > /dev/null; then
  # -W all: every level down to style suggestions, and the conventions of a
  # BSD base system's manual pages.
  output=$(mandoc -T lint -W all "$page" 2>&1) || status=$?
  # The one message left out, which the page cannot avoid: "operating system
  # explicitly specified" for .Os with an argument. A base system's pages
  # leave .Os blank, so that the footer names the system they ship with;
  # jolly ships with none, and its footer names the program and its version
  # (.Os jolly VERSION, which man_page_version checks).
  os_argument=': STYLE: operating system explicitly specified: Os jolly '
  # mandoc also looks up each .Xr reference among the manual pages installed
  # in /usr/share/man, which says what this machine has, not what the page
  # is: a reference it does not find ("referenced manual not found") is
  # printed below as a note, not a failure, and a reference it finds without
  # an index of the pages ("outdated mandoc.db lacks ... entry", a line about
  # the machine's index with no place in the page) is passed over.
  not_installed=': STYLE: referenced manual not found: '
  no_index='^mandoc: outdated mandoc\.db lacks [^ ]* entry, run makewhatis '
  notes=$(printf '%s\n' "$output" | grep -F -e "$not_installed")
  messages=$(printf '%s\n' "$output" | grep -v -F -e "$os_argument" -e "$not_installed" | grep -v -e "$no_index")
  # Style suggestions and base-system conventions give exit status 1, so
  # that status stands for the messages above; anything higher is a warning
  # or worse, which is among the messages anyway.
  if [ -z "$messages" ] && [ "${status:-0}" -eq 1 ]; then
    status=0
  fi
  [ -z "$notes" ] || printf 'note: not installed on this machine:\n%s\n' "$notes"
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
