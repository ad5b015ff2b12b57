#!/usr/bin/env bash
# Runs the command after the folder $1 on every input $1/*.txt and holds it
# to $1/*.expected: the same bytes on standard output, exit status 0, nothing
# on standard error but the warnings of qemu's user-mode emulator about
# processor features it does not emulate. Each run is killed after
# JOLLY_RUN_SECONDS (120 by default): a run that has not ended by then is a
# fault, and the check stops there, since the next inputs would most likely
# hang the same way. Prints one line per fault and a summary; exits 1 if
# there was any fault.
set -u
limit=${JOLLY_RUN_SECONDS:-120}
shopt -s nullglob
dir=$1
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
faults=0 count=0
for input in "$dir"/*.txt; do
  name=$(basename "$input" .txt)
  status=0
  timeout -k 10 "$limit" "$@" < "$input" > "$scratch/out" 2> "$scratch/err" || status=$?
  if [ "$status" -eq 124 ]; then
    echo "FAIL [$name]: still running after $limit s, killed; the inputs after it are not tried"
    faults=$((faults + 1)) count=$((count + 1))
    break
  fi
  grep -v "^qemu-[a-z0-9_-]*: warning: TCG doesn't support requested feature" "$scratch/err" > "$scratch/own-err"
  if [ "$status" -ne 0 ]; then
    echo "FAIL [$name]: exit status $status"; faults=$((faults + 1))
  elif ! cmp -s "$scratch/out" "$dir/$name.expected"; then
    echo "FAIL [$name]: standard output differs from $name.expected"; faults=$((faults + 1))
  elif [ -s "$scratch/own-err" ]; then
    echo "FAIL [$name]: standard error: $(head -c 200 "$scratch/own-err")"; faults=$((faults + 1))
  fi
  count=$((count + 1))
done
if [ "$count" -eq 0 ]; then
  echo "FAIL: no inputs in $dir"
  exit 1
fi
echo "$*: $((count - faults)) of $count inputs give the expected bytes"
[ "$faults" -eq 0 ]
