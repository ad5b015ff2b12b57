#!/usr/bin/env bash
# Static throughput of jolly's hot loops on other cores, with llvm-mca.
#
#   bench/mca.sh [-f NAME]... [-c CORES] [-L] [-o FILE [-D]] [NAME=]BINARY...
#
#   -f NAME   a function to look in: any whose demangled name holds NAME
#             (repeatable). Default: the block-scan kernels (scan_avx512,
#             scan_avx2, scan_neon, scan_portable), judge_case, into which the
#             differences and the range test are inlined, and the set's
#             insertion loops (difference_set::insert_batch_into_bytes, _bits)
#   -c CORES  comma-separated -mcpu names (default znver3,skylake on x86-64,
#             neoverse-n1,neoverse-v2,apple-m4 on arm64; a loop with AVX-512
#             instructions gets icelake-server as well)
#   -L        list every loop of each function and stop (no llvm-mca)
#   -o FILE   also write the rows to the data file FILE (docs/arm64-mca.dat),
#             headed as bench/datafile.py heads a run: into docs/ from a
#             clean tree alone, unless -D marks it dirty
#
# Each BINARY is a jolly with its symbols, x86-64 or arm64, NAME (default its
# directory's name) naming it in the rows. A backward branch within a function
# closes a loop; a loop is plain when nothing in it calls or returns and no
# unconditional jump leaves it before its end, and each plain loop of 10
# instructions or more, the loops inside it cut out, goes to llvm-mca
# (llvm-mca-19 where installed, the first to model neoverse-v2 and apple-m4):
# a row per loop and core, its Block RThroughput (the cycles its use of the
# ports needs), cycles per iteration over 100 (adding the dependencies from
# one iteration to the next), instructions per iteration and IPC. The model
# hits L1 on every load, predicts every branch and counts the code a forward
# branch skips on every iteration; what an iteration handles depends on the
# loop. The figures compare builds and cores: they are not times.
set -euo pipefail

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
  exit "${1:-0}"
}
functions=() cores="" list_only=0 output="" dirty=""
while getopts "f:c:Lo:Dh" opt; do
  case "$opt" in
    f) functions+=("$OPTARG") ;;
    c) cores="$OPTARG" ;;
    L) list_only=1 ;;
    o) output="$OPTARG" ;;
    D) dirty=--allow-dirty ;;
    h) usage 0 ;;
    *) usage 2 >&2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || usage 2 >&2
[ ${#functions[@]} -gt 0 ] ||
  functions=("jolly::detail::scan_avx2(" "jolly::detail::scan_portable(" "jolly::detail::scan_avx512("
             "jolly::detail::scan_neon(" "jolly::judge_case("
             "jolly::difference_set::insert_batch_into_bytes(" "jolly::difference_set::insert_batch_into_bits(")
mca=llvm-mca-19
command -v "$mca" > /dev/null || mca=llvm-mca
command -v "$mca" > /dev/null || [ "$list_only" = 1 ] || { echo "mca.sh: llvm-mca is not installed" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/jolly-mca.XXXXXX")"
trap 'rm -rf "$work"' EXIT
: > "$work/binaries"
: > "$work/rows"

# One instruction a line, "address<TAB>mnemonic<TAB>operands", comments and padding prefixes gone.
disassemble() {  # start size
  local start=$((16#$1)) size=$((16#$2))
  "$objdump" -d --no-show-raw-insn --start-address="$start" --stop-address=$((start + size)) "$binary" |
    awk -v arch="$arch" -F'\t' '
      $1 ~ /^ *[0-9a-f]+:$/ && NF >= 2 {
        address = $1; gsub(/[ :]/, "", address)
        text = $2; for (i = 3; i <= NF; ++i) text = text " " $i
        if (arch == "x86-64") sub(/ *#.*$/, "", text); else sub(/ *\/\/.*$/, "", text)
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

# Every loop of a function in address order, "start end count plain nested":
# count the instructions from start to end, nested the loops wholly inside.
find_loops() {  # instructions-file function-start
  awk -v arch="$arch" -v first=$((16#$2)) -F'\t' "$awk_hex"'
    function target(mnemonic, operands,    t) {
      if (arch == "x86-64") { if (mnemonic !~ /^j/) return -1 }
      else if (mnemonic !~ /^(b|b\.[a-z]+|cbn?z|tbn?z)$/) return -1
      if (!match(operands, /(^|[ ,])[0-9a-f]+ </)) return -1
      t = substr(operands, RSTART, RLENGTH); gsub(/[ ,<]/, "", t)
      return hex(t)
    }
    function leaves(mnemonic) {  # calls, returns, unconditional or indirect jumps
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
          if (leaves(mnemonic[i]) && !(t >= top[l] && t <= end[l])) plain = 0
        }
        nested = 0
        for (m = 1; m <= loops; ++m)
          if (top[m] > top[l] && end[m] <= end[l]) ++nested
        for (i = 1; i <= NR; ++i) if (address[i] == top[l]) top_name = name[i]
        printf "%.0f %s %s %d %d %d\n", top[l], top_name, end_name[l], count, plain, nested
      }
    }' "$1" | sort -n -k1,1 -k3,3 | cut -d' ' -f2-
}

# The body of a loop as llvm-mca takes it, the loops inside cut out, each
# branch target a label at its start.
loop_text() {  # instructions-file loops-file start end
  awk -v top=$((16#$3)) -v end=$((16#$4)) -v arch="$arch" -F'\t' "$awk_hex"'
    FNR == NR { cut_top[FNR] = hex($1); cut_end[FNR] = hex($2); cuts = FNR; next }
    {
      a = hex($1)
      if (a < top || a > end) next
      for (c = 1; c <= cuts; ++c)
        if (cut_top[c] > top && cut_end[c] <= end && a >= cut_top[c] && a <= cut_end[c]) next
      operands = $3
      gsub(/[0-9a-f]+ <[^>]*>/, ".Lloop", operands)
      print "\t" $2 (operands == "" ? "" : (arch == "x86-64" ? " " : "\t") operands)
    }' <(awk '{ print $1 "\t" $2 }' "$2") "$1" | { echo ".Lloop:"; cat; }
}

# The tools for $binary, by its ELF machine (bytes 18 and 19): 0x3e x86-64, 0xb7 arm64.
elf_arch() {
  case "$(od -An -tx1 -j18 -N2 "$binary" | tr -d ' \n')" in
    3e00) arch=x86-64 objdump=objdump nm=nm triple=x86_64-unknown-linux-gnu default_cores=znver3,skylake ;;
    b700) arch=arm64 objdump=aarch64-linux-gnu-objdump nm=aarch64-linux-gnu-nm triple=aarch64-unknown-linux-gnu
          default_cores=neoverse-n1,neoverse-v2,apple-m4 ;;
    *) echo "mca.sh: $binary is neither an x86-64 nor an arm64 ELF file" >&2; exit 2 ;;
  esac
  for tool in "$objdump" "$nm"; do
    command -v "$tool" > /dev/null || { echo "mca.sh: $tool is not installed (binutils for $arch)" >&2; exit 2; }
  done
}

if [ -n "$output" ] && [ "$list_only" = 0 ]; then
  binary="${1#*=}"
  [ -r "$binary" ] || { echo "mca.sh: cannot read $binary" >&2; exit 2; }
  elf_arch
  { echo "# build function loop cut instructions core rthroughput cycles ipc"
    python3 "$(dirname "$0")/datafile.py" header --dest "$(dirname "$output")" $dirty \
      --tool "llvm-mca=$mca --version" --tool "objdump=$objdump --version"
    echo "# what: llvm-mca's model of each plain loop of jolly's hot functions (bench/mca.sh), 100 iterations; cycles per iteration, not times"
  } > "$work/data"
fi
for given in "$@"; do
  build_name="${given%%=*}" binary="${given#*=}"
  [ "$build_name" != "$given" ] || build_name="$(basename "$(dirname "$(realpath "$binary")")")"
  [ -r "$binary" ] || { echo "mca.sh: cannot read $binary" >&2; exit 2; }
  elf_arch
  compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$(dirname "$binary")"/CMakeFiles/*/CMakeCXXCompiler.cmake \
    2> /dev/null | head -n 1)
  [ -n "$compiler" ] && compiler="$("$compiler" --version | head -n 1)" || compiler="a compiler not known"
  echo "# binary: $build_name=$binary ($arch), built by $compiler" >> "$work/binaries"
  # Defined functions as "address size name", clones (.cold and the like) left out.
  "$nm" -C -S --defined-only "$binary" | awk '$3 ~ /^[tTwW]$/ && !/\[clone / {
      name = $0; sub(/^[^ ]+ [^ ]+ [^ ]+ /, "", name); print $1, $2, name }' > "$work/symbols"
  if [ "$list_only" = 1 ]; then
    echo "| function | loop | instructions | plain | loops inside |"
    echo "|---|---|---:|---|---:|"
  else
    echo "llvm-mca: $($mca --version | sed -n 's/.*LLVM version \([^ ]*\).*/\1/p'), 100 iterations, $binary ($arch)"
    echo
    echo "| function | loop | instructions | core | Block RThroughput | total cycles / iteration | IPC |"
    echo "|---|---|---:|---|---:|---:|---:|"
  fi
  found_any=0
  for pattern in "${functions[@]}"; do
    while read -r start size name; do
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
        [ "$plain" = 1 ] && [ "$count" -ge 10 ] || continue
        taken=1
        loop_text "$work/instructions" "$work/loops" "$top" "$end" > "$work/loop.s"
        body=$(($(wc -l < "$work/loop.s") - 1))
        loop_cores="${cores:-$default_cores}"
        if [ "$arch" = x86-64 ] && grep -qE '%zmm|%k[1-7]' "$work/loop.s" && [[ ",$loop_cores," != *,icelake-server,* ]]; then
          loop_cores="$loop_cores,icelake-server"
        fi
        label="$top–$end" cut=0
        [ "$body" = "$count" ] || label="$label (without the loops inside)" cut=1
        for core in ${loop_cores//,/ }; do
          if "$mca" -mtriple="$triple" -mcpu="$core" -iterations=100 "$work/loop.s" > "$work/mca.out" 2> "$work/mca.err"; then
            awk -v f="$short" -v l="$label" -v c="$core" '
              /^Iterations:/ { n = $2 } /^Instructions:/ { ins = $2 } /^Total Cycles:/ { cycles = $3 }
              /^IPC:/ { ipc = $2 } /^Block RThroughput:/ { rt = $3 }
              END { printf "| %s | %s | %.0f | %s | %s | %.2f | %s |\n", f, l, ins / n, c, rt, cycles / n, ipc }' \
              "$work/mca.out" | tee "$work/row"
            awk -F' [|] ' -v b="$build_name" -v l="$top-$end" -v cut="$cut" '
              { f = $1; sub(/^[|] /, "", f); gsub(/ /, "_", f); sub(/ [|]$/, "", $7)
                print b, f, l, cut, $3, $4, $5, $6, $7 }' "$work/row" >> "$work/rows"
          else
            echo "| $short | $label | $body | $core | llvm-mca: $(grep -m1 -i 'error' "$work/mca.err" | sed 's/.*error: //; s/|/\\|/g') | | |"
          fi
        done
      done < "$work/loops"
      [ "$taken" = 1 ] || [ "$list_only" = 1 ] || echo "| $short | no plain loop of 10 instructions or more | | | | | |"
    done < <(awk -v p="$pattern" 'index($0, p) { s = $0; sub(/^[^ ]+ [^ ]+ /, "", s); print $1, $2, s }' "$work/symbols")
  done
  [ "$found_any" = 1 ] || { echo "mca.sh: $binary has none of the functions: ${functions[*]}" >&2; exit 1; }
  [ $# = 1 ] || echo
done
if [ -n "$output" ] && [ "$list_only" = 0 ]; then
  cat "$work/binaries" "$work/rows" >> "$work/data"
  mkdir -p "$(dirname "$output")" && cp "$work/data" "$output"
fi
