#!/usr/bin/env bash
# Instructions that arm64 builds of jolly execute per value, counted under
# qemu's user-mode emulator, without an arm64 machine.
#
#   bench/arm64_instructions.sh [-i DIR] [-n NAMES] [-o FILE [-D]] NAME=BINARY...
#
#   -i DIR    the benchmark inputs, those missing written there first
#             (default build/bench-inputs)
#   -n NAMES  comma-separated inputs (default m-zigzag-1e7,m-random-1e4)
#   -o FILE   the data file (default build/bench-data/arm64-instructions.dat;
#             docs/arm64-instructions.dat from a clean tree, or marked by -D)
#
# Each BINARY is an arm64 jolly (the default cross build runs the NEON
# kernel). It reads the first 10^5 and the first 5*10^5 values of each input
# (a prefix cut after a value) under qemu-aarch64-static -singlestep -d
# nochain,exec, which logs a line per instruction executed; the difference
# over the values between leaves out start-up, the end of input and a long
# case's first differences, which go through its hash table. The table's
# hash takes a random seed each run, which moves the shorter count by up to a
# few hundred thousand instructions: each count is the median of three runs.
# Counts of qemu's model of the instruction set compare builds; they are not
# times. Writes a row per binary and input, headed as bench/datafile.py heads
# a run (qemu and each build's compiler), and prints it.
set -euo pipefail

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
  exit "${1:-0}"
}

cd "$(dirname "$0")/.."
inputs_dir=build/bench-inputs names=m-zigzag-1e7,m-random-1e4 output=build/bench-data/arm64-instructions.dat dirty=""
short=100000 long=500000 runs=3
while getopts "i:n:o:Dh" opt; do
  case "$opt" in
    i) inputs_dir="$OPTARG" ;;
    n) names="$OPTARG" ;;
    o) output="$OPTARG" ;;
    D) dirty=--allow-dirty ;;
    h) usage 0 ;;
    *) usage 2 >&2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || usage 2 >&2
command -v qemu-aarch64-static > /dev/null || { echo "arm64_instructions.sh: qemu-aarch64-static is not installed (qemu-user-static)" >&2; exit 2; }
sysroot=/usr/aarch64-linux-gnu
for build in "$@"; do
  binary="${build#*=}"
  [ "$build" != "$binary" ] && [ -x "$binary" ] || { echo "arm64_instructions.sh: not NAME=BINARY: $build" >&2; exit 2; }
  [ "$(od -An -tx1 -j18 -N2 "$binary" | tr -d ' \n')" = b700 ] || { echo "arm64_instructions.sh: not an arm64 binary: $binary" >&2; exit 2; }
done

python3 bench/make_inputs.py --dir "$inputs_dir" --only "$names" > /dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/jolly-arm64-instructions.XXXXXX")"
trap 'rm -rf "$work"' EXIT
tools=(--tool "qemu=qemu-aarch64-static --version")
for build in "$@"; do
  compiler=$(cat "$(dirname "${build#*=}")"/CMakeFiles/*/CMakeCXXCompiler.cmake 2>/dev/null |
    sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' | head -n 1)
  [ -z "$compiler" ] || tools+=(--tool "compiler of ${build%%=*}=$compiler --version")
done
python3 bench/datafile.py header --dest "$(dirname "$output")" $dirty "${tools[@]}" > "$work/header"

# The input's first COUNT values: the counts that begin its cases are not
# values; the prefix ends after the last value's byte, with a line feed.
prefix() {  # input count out
  python3 - "$1" "$2" > "$3" << 'EOF'
import re, sys
path, wanted = sys.argv[1], int(sys.argv[2])
values = left = 0
out = []
with open(path, "rb") as f:
    for line in f:
        for token in re.finditer(rb"\S+", line):
            if left == 0:
                left = int(token.group())
                continue
            left -= 1
            values += 1
            if values == wanted:
                out.append(line[:token.end()] + b"\n")
                sys.stdout.buffer.write(b"".join(out))
                sys.exit(0)
        out.append(line)
sys.exit(f"{path} has fewer than {wanted} values")
EOF
}

# The instructions a run executes: one line of qemu's log each, counted as
# qemu writes them (a file of its own could take gigabytes); the median of
# the runs.
instructions() {  # binary input
  local run
  for ((run = 0; run < runs; ++run)); do
    rm -f "$work/log"
    mkfifo "$work/log"
    wc -l < "$work/log" > "$work/count" &
    QEMU_SET_ENV="LD_LIBRARY_PATH=$sysroot/lib" qemu-aarch64-static -L "$sysroot" -singlestep -d nochain,exec \
      -D "$work/log" "$1" < "$2" > /dev/null
    wait
    cat "$work/count"
  done | sort -n | awk '{ count[NR] = $1 } END { print count[int((NR + 1) / 2)] }'
}

{
  echo "# build input first_count last_count per_value"
  cat "$work/header"
  echo "# what: instructions executed per value by arm64 builds of jolly, counted under qemu-aarch64-static -singlestep -d nochain,exec (bench/arm64_instructions.sh); counts, not times"
  echo "# prefixes: the count for the first $long values of an input less the count for its first $short, over the $((long - short)) values between"
  echo "# runs: each count the median of $runs"
} > "$work/data"
for name in ${names//,/ }; do
  prefix "$inputs_dir/$name.txt" "$short" "$work/short"
  prefix "$inputs_dir/$name.txt" "$long" "$work/long"
  for build in "$@"; do
    binary="${build#*=}"
    a=$(instructions "$binary" "$work/short")
    b=$(instructions "$binary" "$work/long")
    echo "${build%%=*} $name $a $b $(awk -v a="$a" -v b="$b" -v n=$((long - short)) 'BEGIN { printf "%.1f", (b - a) / n }')" >> "$work/data"
  done
done
mkdir -p "$(dirname "$output")"
cp "$work/data" "$output"
cat "$output"
