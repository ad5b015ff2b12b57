#!/usr/bin/env bash
# Runs the shell examples of a document and checks that each prints what the
# document shows. Usage: doc_examples.sh FORMAT DOCUMENT BINARY EXAMPLES
#   FORMAT    markdown: examples are ```console blocks;
#             mdoc: examples are the literal blocks of a manual page, as
#             rendered by mandoc or groff (skipped, 77, without either);
#   BINARY    the jolly to run, reachable as `jolly` and as `./build/jolly`;
#   EXAMPLES  the examples folder, copied in as ./examples.
# In a block, a line starting with "$ " is a command and the lines up to the
# next command or the end of the block are its output, standard error
# included. The commands of a document run in order in one scratch folder.
# A command that is `jolly` alone is a session typed by hand: it is not run,
# nor are the lines shown after it.
set -u
format=$1 document=$2 binary=$3 examples=$4

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/run" "$scratch/run/build"
ln -s "$binary" "$scratch/run/build/jolly"
cp -R "$examples" "$scratch/run/examples"
export PATH="$(dirname "$binary"):$PATH"

# Prints the examples as records: "C<line>:<command>", "O<output line>".
extract_markdown() {
  local in_block=0 number=0 line
  while IFS= read -r line || [ -n "$line" ]; do
    number=$((number + 1))
    case $line in
      '```console') in_block=1; continue ;;
      '```'*) in_block=0; continue ;;
    esac
    [ "$in_block" -eq 1 ] || continue
    case $line in
      '$ '*) echo "C$number:${line#\$ }" ;;
      *) echo "O$line" ;;
    esac
  done < "$document"
}

# The same for a manual page, read as the reader sees it, rendered: there a
# literal block is a run of lines indented alike, a command starts with "$ ".
extract_mdoc() {
  local number=0 indent= line
  while IFS= read -r line; do
    number=$((number + 1))
    if [[ $line =~ ^(\ +)\$\ (.*)$ ]]; then
      indent=${BASH_REMATCH[1]}
      echo "C$number:${BASH_REMATCH[2]}"
    elif [ -n "$indent" ] && [[ $line == "$indent"[^\ ]* ]]; then
      echo "O${line#"$indent"}"
    else
      indent=
    fi
  done < <(render)
}

# The manual page as plain text, tabs expanded.
render() {
  if command -v mandoc > /dev/null; then
    mandoc -Tascii "$document" | col -bx
  else
    groff -Tascii -mandoc -P-cbou "$document" | col -bx
  fi
}

if [ "$format" = mdoc ] && ! command -v mandoc > /dev/null && ! command -v groff > /dev/null; then
  echo "neither mandoc nor groff is installed (Debian: apt-get install mandoc)"
  exit 77
fi

faults=0 ran=0 where= command=
: > "$scratch/want"
# Runs the pending command, if any, and compares its output with the lines
# collected for it.
finish() {
  [ -n "$command" ] || return 0
  if [ "$command" != jolly ]; then
    # A command still running after 30 s is killed, and ends the test.
    local status=0
    (cd "$scratch/run" && timeout -k 5 30 bash -c "$command") > "$scratch/got" 2>&1 || status=$?
    ran=$((ran + 1))
    if [ "$status" -eq 124 ]; then
      echo "FAIL [$document, $where] \$ $command: still running after 30 s, killed"
      exit 1
    fi
    if ! cmp -s "$scratch/want" "$scratch/got"; then
      echo "FAIL [$document, $where] \$ $command"
      diff "$scratch/want" "$scratch/got" | sed 's/^/    /'
      faults=1
    fi
  fi
  command=
  : > "$scratch/want"
}
while IFS= read -r record; do
  case $record in
    C*)
      finish
      where=${record%%:*}
      where="line ${where#C}"
      [ "$format" = markdown ] || where="rendered $where"
      command=${record#*:}
      ;;
    O*) printf '%s\n' "${record#O}" >> "$scratch/want" ;;
  esac
done < <("extract_$format")
finish
if [ "$ran" -eq 0 ]; then
  echo "FAIL: no examples found in $document"
  exit 1
fi
[ "$faults" -eq 0 ] || exit 1
echo "$ran examples of $document print what it shows"
