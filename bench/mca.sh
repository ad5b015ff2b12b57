#!/usr/bin/env bash
# Static throughput of jolly's hot loops on other cores, with llvm-mca.
#
#   bench/mca.sh [options] [NAME=]BINARY...
#
#   -f NAME      a function to look in: any defined function whose demangled
#                name holds NAME (repeatable). Default: the block-scan
#                kernels jolly::detail::scan_avx2, scan_portable, scan_avx512
#                and scan_neon, an older build's scan_blocks (its AVX2 kernel,
#                with scan_avx2 a jump to it), jolly::judge_case, into which
#                the differences and the range test are inlined, and the
#                set's insertion loops, out of line
#                (difference_set::insert_batch_into_bytes and
#                insert_batch_into_bits).
#   -l ADDRESS   take the loop that starts at ADDRESS (hex, as in the
#                listing), whatever it holds (repeatable); default: every
#                plain loop (below) of at least -m instructions
#   -m COUNT     the smallest loop body taken by default (default 10)
#   -c CORES     comma-separated -mcpu names (default: znver3,skylake on
#                x86-64, neoverse-n1,neoverse-v2,apple-m4 on arm64; a loop
#                with AVX-512 instructions gets icelake-server as well)
#   -t TOOL      the llvm-mca to run (default: on x86-64 the first of
#                llvm-mca-14, llvm-mca-19 and llvm-mca that is installed, on
#                arm64 the first of llvm-mca-19, llvm-mca; LLVM 19 is the
#                first to model neoverse-v2's and apple-m4's cores)
#   -i COUNT     llvm-mca's iterations (default 100)
#   -k           keep nested loops in an outer loop's body (default: cut out)
#   -L           list every loop of each function and stop (no llvm-mca)
#   -s           print each loop's text as handed to llvm-mca
#   -o FILE      also write the rows to the data file FILE (docs/arm64-mca.dat
#                for bench/doc_tables.py's arm64-mca table): columns build,
#                function, loop (start-end), cut (1: without the loops
#                inside), instructions, core, rthroughput, cycles (total
#                cycles / iteration), ipc, headed as bench/datafile.py heads a
#                run (into docs/ from a clean tree alone, unless -D)
#   -D           write -o FILE into docs/ from a dirty tree, marked so
#   -h           this help
#
# Each BINARY is a built jolly (or an object file of it), x86-64 or arm64 (aarch64),
# with its symbols: an x86-64 one is disassembled with objdump, an arm64 one
# with aarch64-linux-gnu-objdump, NAME (default: its directory's name) naming
# it in the rows. llvm-mca (-t) does the rest. It
# prints a Markdown table, a row per loop and core: llvm-mca's Block
# RThroughput (the cycles an iteration needs for its instructions' use of the
# core's ports alone) and its simulated total cycles over the iterations,
# divided by them (which adds the dependencies from one iteration to the
# next), instructions per iteration and IPC.
#
# Finding the loops. Every backward branch within a function (a jump whose
# target lies at or before it, in the same function) closes a loop from its
# target to itself. A loop is plain when nothing in it calls or returns and
# no unconditional jump leaves it before its end: what a compiler makes of a
# loop in the source. A range of blocks that merely lie between a jump and
# its target, as judge_case's layout has many of, is not plain. Loops that lie
# wholly inside a loop are cut out of its body (unless -k): the outer row is
# then an iteration in which the inner loops do not run, and they have rows of
# their own. The text handed to llvm-mca is the body in address order, each
# branch target replaced by a label at the loop's start.
#
# Limits. llvm-mca models one core's steady state on a block run over and
# over: every load hits the L1 cache, every branch is predicted, memory
# dependencies are not tracked (a store and a later load never alias), and
# the block is one straight line, so code that a forward branch skips on most
# iterations is counted on every one. What an iteration handles (one 64-byte
# block, eight numbers, one number, four differences...) depends on the loop
# and has to be read from the code; divide by it for cycles per value. The
# figures compare builds and cores; they do not predict a run's time, which
# the benchmarks (bench/run.py) measure.
set -euo pipefail

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
  exit "${1:-0}"
}
all=("$@")

functions=()
loops=()
min_count=10
cores=""
iterations=100
keep_nested=0
list_only=0
show=0
tool=""
output=""
dirty=""
while getopts "f:l:m:c:i:t:kLso:Dh" opt; do
  case "$opt" in
    f) functions+=("$OPTARG") ;;
    l) loops+=("$(printf '%x' "0x${OPTARG#0x}")") ;;
    m) min_count="$OPTARG" ;;
    c) cores="$OPTARG" ;;
    i) iterations="$OPTARG" ;;
    t) tool="$OPTARG" ;;
    k) keep_nested=1 ;;
    L) list_only=1 ;;
    s) show=1 ;;
    o) output="$OPTARG" ;;
    D) dirty=--allow-dirty ;;
    h) usage 0 ;;
    *) usage 2 >&2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || usage 2 >&2
work="$(mktemp -d "${TMPDIR:-/tmp}/jolly-mca.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# Several binaries: this script on each, their rows in one data file.
if [ $# -gt 1 ]; then
  options=("${all[@]:0:$((${#all[@]} - $#))}")
  i=0
  for each in "$@"; do
    i=$((i + 1))
    [ -z "$output" ] || options+=(-o "$work/rows.$i")
    "$0" "${options[@]}" "$each"
    [ -z "$output" ] || unset 'options[${#options[@]}-1]' 'options[${#options[@]}-1]'
    options=("${options[@]}")
    echo
  done
  if [ -n "$output" ]; then
    { grep '^#' "$work/rows.1" | grep -v '^# binary:'; grep -h '^# binary:' "$work"/rows.*; grep -hv '^#' "$work"/rows.*; } > "$work/all"
    mkdir -p "$(dirname "$output")" && cp "$work/all" "$output"
  fi
  exit 0
fi
build_name="${1%%=*}" binary="${1#*=}"
[ "$build_name" != "$1" ] || build_name="$(basename "$(dirname "$(realpath "$binary")")")"
[ -r "$binary" ] || { echo "mca.sh: cannot read $binary" >&2; exit 2; }

# The ELF machine (bytes 18 and 19): 0x3e x86-64, 0xb7 arm64.
case "$(od -An -tx1 -j18 -N2 "$binary" | tr -d ' \n')" in
  3e00)
    arch=x86-64 objdump=objdump nm=nm triple=x86_64-unknown-linux-gnu
    default_cores=znver3,skylake tools="llvm-mca-14 llvm-mca-19 llvm-mca" ;;
  b700)
    arch=arm64 objdump=aarch64-linux-gnu-objdump nm=aarch64-linux-gnu-nm triple=aarch64-unknown-linux-gnu
    default_cores=neoverse-n1,neoverse-v2,apple-m4 tools="llvm-mca-19 llvm-mca" ;;
  *) echo "mca.sh: $binary is neither an x86-64 nor an arm64 ELF file" >&2; exit 2 ;;
esac
cores="${cores:-$default_cores}"
mca=""
for candidate in ${tool:-$tools}; do
  if command -v "$candidate" > /dev/null; then mca="$candidate"; break; fi
done
for tool in "$objdump" "$nm"; do
  command -v "$tool" > /dev/null || { echo "mca.sh: $tool is not installed (binutils for $arch)" >&2; exit 2; }
done
[ -n "$mca" ] || [ "$list_only" = 1 ] || { echo "mca.sh: none of ${tool:-$tools} is installed" >&2; exit 2; }
if [ -n "$output" ]; then
  { echo "# build function loop cut instructions core rthroughput cycles ipc"
    python3 "$(dirname "$0")/datafile.py" header --dest "$(dirname "$output")" $dirty \
      --tool "llvm-mca=$mca --version" --tool "objdump=$objdump --version"
    echo "# what: llvm-mca's model of each plain loop of jolly's hot functions (bench/mca.sh), $iterations iterations; cycles per iteration, not times"
    compiler=$(cat "$(dirname "$binary")"/CMakeFiles/*/CMakeCXXCompiler.cmake 2> /dev/null |
      sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' | head -n 1)
    [ -n "$compiler" ] && compiler="$("$compiler" --version | head -n 1)" || compiler="a compiler not known"
    echo "# binary: $build_name=$binary ($arch), built by $compiler"
  } > "$work/data"
fi

# Defined functions as "address size name", clones (.cold and the like) left out.
"$nm" -C -S --defined-only "$binary" | awk '$3 ~ /^[tTwW]$/ && !/\[clone / {
    name = $0; sub(/^[^ ]+ [^ ]+ [^ ]+ /, "", name); print $1, $2, name }' > "$work/symbols"
if [ ${#functions[@]} -eq 0 ]; then
  functions=("jolly::detail::scan_avx2(" "jolly::detail::scan_portable(" "jolly::detail::scan_avx512("
             "jolly::detail::scan_neon(" "::scan_blocks(" "jolly::judge_case("
             "jolly::difference_set::insert_batch_into_bytes(" "jolly::difference_set::insert_batch_into_bits(")
fi

# One instruction a line, "address<TAB>mnemonic<TAB>operands", comments gone.
disassemble() {  # start size
  local start=$((16#$1)) size=$((16#$2))
  "$objdump" -d --no-show-raw-insn --start-address="$start" --stop-address=$((start + size)) "$binary" |
    awk -v arch="$arch" -F'\t' '
      $1 ~ /^ *[0-9a-f]+:$/ && NF >= 2 {
        address = $1; gsub(/[ :]/, "", address)
        text = $2; for (i = 3; i <= NF; ++i) text = text " " $i
        if (arch == "x86-64") sub(/ *#.*$/, "", text); else sub(/ *\/\/.*$/, "", text)
        # Prefixes objdump writes on padding, which llvm-mca would count as instructions.
        while (text ~ /^(data16|cs|ds) /) sub(/^[a-z0-9]+ /, "", text)
        if (text ~ /^(\(bad\)|\.byte|rex(\.[A-Z]+)?$|data16$)/) next
        mnemonic = text; sub(/ .*/, "", mnemonic)
        operands = text; sub(/^[^ ]+ */, "", operands)
        print address "\t" mnemonic "\t" operands
      }'
}

# A hex number's value, in awk (mawk has no strtonum).
awk_hex='
    function hex(s,    i, v) {
      v = 0; s = tolower(s)
      for (i = 1; i <= length(s); ++i) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
      return v
    }'

# Every loop of a function, in address order: "start end count plain
# nested-count", count the instructions from start to end, plain 1 or 0,
# nested-count the loops that lie wholly inside it.
find_loops() {  # instructions-file function-start
  awk -v arch="$arch" -v first=$((16#$2)) -F'\t' "$awk_hex"'
    function target(mnemonic, operands,    t) {
      if (arch == "x86-64") { if (mnemonic !~ /^j/) return -1 }
      else if (mnemonic !~ /^(b|b\.[a-z]+|cbn?z|tbn?z)$/) return -1
      if (!match(operands, /(^|[ ,])[0-9a-f]+ </)) return -1
      t = substr(operands, RSTART, RLENGTH); gsub(/[ ,<]/, "", t)
      return hex(t)
    }
    function leaves(mnemonic, operands) {  # calls, returns, unconditional or indirect jumps
      if (arch == "x86-64") return mnemonic ~ /^(call|ret|jmp|bnd|notrack)/
      return mnemonic ~ /^(bl|blr|ret|br|b)$/
    }
    { address[NR] = hex($1); name[NR] = $1; mnemonic[NR] = $2; operands[NR] = $3
      t = target($2, $3)
      if (t >= first && t <= address[NR]) {
        # Branches back to the same start close one loop, up to the last of them.
        if (!(t in loop_at)) { loop_at[t] = ++loops; top[loops] = t }
        end[loop_at[t]] = address[NR]; end_name[loop_at[t]] = $1
      }
    }
    END {
      for (l = 1; l <= loops; ++l) {
        count = 0; plain = 1
        for (i = 1; i <= NR; ++i) {
          if (address[i] < top[l] || address[i] > end[l]) continue
          ++count
          if (address[i] == end[l]) continue
          t = target(mnemonic[i], operands[i])
          if (leaves(mnemonic[i], operands[i]) && !(t >= top[l] && t <= end[l])) plain = 0
        }
        nested = 0
        for (m = 1; m <= loops; ++m)
          if (top[m] > top[l] && end[m] <= end[l]) ++nested
        for (i = 1; i <= NR; ++i) if (address[i] == top[l]) top_name = name[i]
        printf "%.0f %s %s %d %d %d\n", top[l], top_name, end_name[l], count, plain, nested
      }
    }' "$1" | sort -n -k1,1 -k3,3 | cut -d' ' -f2-
}

# The body of a loop as llvm-mca takes it.
loop_text() {  # instructions-file loops-file start end
  awk -v arch="$arch" -v keep="$keep_nested" -v top=$((16#$3)) -v end=$((16#$4)) -F'\t' "$awk_hex"'
    FNR == NR { cut_top[FNR] = hex($1); cut_end[FNR] = hex($2); cuts = FNR; next }
    {
      a = hex($1)
      if (a < top || a > end) next
      if (!keep) for (c = 1; c <= cuts; ++c)
        if (cut_top[c] > top && cut_end[c] <= end && a >= cut_top[c] && a <= cut_end[c]) next
      operands = $3
      gsub(/[0-9a-f]+ <[^>]*>/, ".Lloop", operands)
      print "\t" $2 (operands == "" ? "" : (arch == "x86-64" ? " " : "\t") operands)
    }' <(awk '{ print $1 "\t" $2 }' "$2") "$1" | { echo ".Lloop:"; cat; }
}

if [ "$list_only" = 1 ]; then
  echo "| function | loop | instructions | plain | loops inside |"
  echo "|---|---|---:|---|---:|"
else
  echo "llvm-mca: $($mca --version | sed -n 's/.*LLVM version \([^ ]*\).*/\1/p'), $iterations iterations, $binary ($arch)"
  echo
  echo "| function | loop | instructions | core | Block RThroughput | total cycles / iteration | IPC |"
  echo "|---|---|---:|---|---:|---:|---:|"
fi
found_any=0
for pattern in "${functions[@]}"; do
  while read -r start size name; do
    [ -n "$start" ] || continue
    found_any=1
    short="${name//(anonymous namespace)/{anonymous\}}"
    short="${short%%(*}"
    disassemble "$start" "$size" > "$work/instructions"
    find_loops "$work/instructions" "$start" > "$work/loops"
    taken=0
    while read -r top end count plain nested; do
      if [ "$list_only" = 1 ]; then
        echo "| $short | $top–$end | $count | $([ "$plain" = 1 ] && echo yes || echo no) | $nested |"
        continue
      fi
      if [ ${#loops[@]} -gt 0 ]; then
        picked=0
        for wanted in "${loops[@]}"; do [ "$wanted" = "$top" ] && picked=1; done
        [ "$picked" = 1 ] || continue
        echo "$top" >> "$work/loops-found"
      else
        [ "$plain" = 1 ] && [ "$count" -ge "$min_count" ] || continue
      fi
      taken=1
      loop_text "$work/instructions" "$work/loops" "$top" "$end" > "$work/loop.s"
      body=$(($(wc -l < "$work/loop.s") - 1))
      loop_cores="$cores"
      if [ "$arch" = x86-64 ] && grep -qE '%zmm|%k[1-7]' "$work/loop.s" && [[ ",$cores," != *,icelake-server,* ]]; then
        loop_cores="$cores,icelake-server"
      fi
      if [ "$show" = 1 ]; then
        { echo "$short, loop $top–$end:"; sed 's/^/    /' "$work/loop.s"; } >&2
      fi
      label="$top–$end"
      [ "$body" = "$count" ] || label="$label (without the loops inside)"
      for core in ${loop_cores//,/ }; do
        if "$mca" -mtriple="$triple" -mcpu="$core" -iterations="$iterations" "$work/loop.s" \
               > "$work/mca.out" 2> "$work/mca.err"; then
          awk -v f="$short" -v l="$label" -v c="$core" '
            /^Iterations:/ { n = $2 } /^Instructions:/ { ins = $2 } /^Total Cycles:/ { cycles = $3 }
            /^IPC:/ { ipc = $2 } /^Block RThroughput:/ { rt = $3 }
            END { printf "| %s | %s | %.0f | %s | %s | %.2f | %s |\n", f, l, ins / n, c, rt, cycles / n, ipc }' \
            "$work/mca.out" | tee "$work/row"
          [ -z "$output" ] || awk -F' [|] ' -v b="$build_name" -v l="$top-$end" -v cut=$([ "$body" = "$count" ] && echo 0 || echo 1) '
            { f = $1; sub(/^[|] /, "", f); gsub(/ /, "_", f); sub(/ [|]$/, "", $7)
              print b, f, l, cut, $3, $4, $5, $6, $7 }' "$work/row" >> "$work/data"
        else
          echo "| $short | $label | $body | $core | llvm-mca: $(grep -m1 -i 'error' "$work/mca.err" | sed 's/.*error: //; s/|/\\|/g') | | |"
        fi
      done
    done < "$work/loops"
    if [ "$taken" = 0 ] && [ "$list_only" = 0 ] && [ ${#loops[@]} -eq 0 ]; then
      echo "| $short | no plain loop of $min_count instructions or more | | | | | |"
    fi
  done < <(awk -v p="$pattern" 'index($0, p) { print }' "$work/symbols" | awk '{ s = $0; sub(/^[^ ]+ [^ ]+ /, "", s); print $1, $2, s }')
done
[ "$found_any" = 1 ] || { echo "mca.sh: $binary has none of the functions: ${functions[*]}" >&2; exit 1; }
if [ -n "$output" ]; then
  mkdir -p "$(dirname "$output")" && cp "$work/data" "$output"
fi
for wanted in "${loops[@]}"; do
  grep -qx "$wanted" "$work/loops-found" 2> /dev/null ||
    { echo "mca.sh: no loop starts at $wanted in the functions looked in (see -L)" >&2; exit 1; }
done
