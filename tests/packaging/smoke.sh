# Sourced by the install and package tests: runs a jolly binary that was put
# somewhere by installation or unpacking, and checks that it is the whole
# program, not merely a file with the right name.

# One row per case: name, input (printf %b escapes), expected standard output.
smoke_rows=(
  "one jolly case"              '4 1 4 2 3\n'             'Jolly\n'
  "failing case skips its line" '3 1 1 2 8 9\n1 5\n'      'Not jolly\nJolly\n'
  "values run over a line end"  '3 1 2\n4\n'              'Jolly\n'
  "word where a count stands"   '1 7\nend\n2 1 2\n'       'Jolly\n'
)

# The example input shipped in the repository, and its verdicts.
smoke_examples=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../examples" && pwd)

# Runs every row through the binary $1, then the example input, then a
# directory as standard input, each run killed after 30 s; one that had to be
# killed ends the check. Prints one line per fault, naming the row; returns 1
# if there was any.
smoke_check() {
  local binary=$1 scratch faults=0 i name status
  scratch=$(mktemp -d)
  for ((i = 0; i < ${#smoke_rows[@]}; i += 3)); do
    name=${smoke_rows[i]}
    printf '%b' "${smoke_rows[i + 2]}" > "$scratch/want"
    status=0
    printf '%b' "${smoke_rows[i + 1]}" | timeout -k 5 30 "$binary" > "$scratch/got" 2> "$scratch/err" || status=$?
    if [ "$status" -eq 124 ]; then
      echo "FAIL [$name]: $binary still running after 30 s, killed"; rm -rf "$scratch"; return 1
    elif [ "$status" -ne 0 ]; then
      echo "FAIL [$name]: exit status $status from $binary"; faults=1
    elif ! cmp -s "$scratch/want" "$scratch/got"; then
      echo "FAIL [$name]: standard output differs:"; diff "$scratch/want" "$scratch/got"; faults=1
    elif [ -s "$scratch/err" ]; then
      echo "FAIL [$name]: unexpected standard error: $(cat "$scratch/err")"; faults=1
    fi
  done
  status=0
  timeout -k 5 30 "$binary" < "$smoke_examples/cases.txt" > "$scratch/got" 2> "$scratch/err" || status=$?
  if [ "$status" -ne 0 ] || ! cmp -s "$smoke_examples/cases.expected" "$scratch/got" || [ -s "$scratch/err" ]; then
    echo "FAIL [examples/cases.txt]: exit status $status, standard error: $(cat "$scratch/err"), standard output:"
    diff "$smoke_examples/cases.expected" "$scratch/got"; faults=1
  fi
  status=0
  timeout -k 5 30 "$binary" < / > "$scratch/got" 2> "$scratch/err" || status=$?
  if [ "$status" -eq 124 ]; then
    echo "FAIL [directory as input]: $binary still running after 30 s, killed"; faults=1
  elif [ "$status" -ne 1 ] || [ "$(cat "$scratch/err")" != "jolly: read error: Is a directory" ]; then
    echo "FAIL [directory as input]: exit status $status, standard error: $(cat "$scratch/err")"; faults=1
  fi
  rm -rf "$scratch"
  return "$faults"
}
