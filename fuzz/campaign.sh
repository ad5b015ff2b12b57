#!/usr/bin/env bash
# Fuzzing campaigns on the libFuzzer targets of a -DJOLLY_FUZZ=ON build.
#
#   fuzz/campaign.sh run [--data FILE] TARGET WORKERS MINUTES OUT [FLAG...]
#       WORKERS processes of TARGET for MINUTES minutes on one shared scratch
#       corpus (OUT/corpus, seeded from fuzz/corpus and fuzz/distilled; each
#       worker picks up what the others found every 30 s), with any further
#       libFuzzer flags (-max_len=2048, say), then the scratch corpus
#       merged (-merge=1) into a distilled one, OUT/distilled, which keeps
#       the smallest inputs that reach every feature any of them reached.
#       Prints the inputs run, inputs a second per worker, coverage and
#       corpus size before and after, the findings (crashes, failed checks,
#       leaks and inputs that ran past timeout_seconds, in OUT/artifacts)
#       and apart from them the slow units (inputs that took more than
#       libFuzzer's -report_slow_units, 10 s unless a FLAG says otherwise,
#       kept there as slow-unit-*), and writes them as a row of a data file:
#       FILE, appended to (so that the runs of one campaign share it), or
#       OUT/campaign.dat. Exits 1 if there was a finding; a slow unit alone
#       does not fail the run.
#   fuzz/campaign.sh merge [--data FILE] OUT TARGET...
#       The distilled corpora of the runs under OUT (OUT/*/distilled) and
#       the checked-in ones merged into one, OUT/distilled, through each
#       TARGET in turn (each keeps what the ones before it kept, and adds
#       the inputs that reach a feature of its own), so that one corpus
#       serves every target and build; prints its coverage under each
#       TARGET beside the checked-in corpora's and writes a row for each,
#       as run does (stage "merged").
#   fuzz/campaign.sh install OUT
#       Replaces fuzz/distilled with OUT/distilled.
#   fuzz/campaign.sh compare TARGET MINUTES OUT
#       One worker with the target's own mutator and one with plain byte
#       mutation (JOLLY_FUZZ_MUTATOR=bytes), side by side from the same seed
#       corpus, in legs of a minute; prints coverage, features and new
#       inputs after each minute for both.
#
# TARGET is BUILD/fuzz/jolly_fuzz_lean or BUILD/fuzz/jolly_fuzz. A corpus's
# bytes are the sum of its files' sizes (directories not counted).
#
# The data file: a header line of column names, comment lines naming the
# run (the commit of the source tree, -dirty if a tracked file differs from
# it; the date the file was begun; the processor; clang's version; what each
# build is), then a row per target run (stage "fuzz") or merge (stage
# "merged": no workers, no inputs run). A row is appended only under the
# same commit, processor and compiler as the file's header: a file holds
# one campaign.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# libFuzzer's -timeout for every worker: an input that runs longer is a
# finding (timeout-*), so that a hang shows within seconds rather than as a
# slow unit after libFuzzer's default of 1,200 s. The slowest inputs, the
# thorough target's generated long cases, take some 60 ms under the
# sanitizers: 30 s leaves them room on a loaded machine, and lies above the
# 10 s at which libFuzzer reports a slow unit, so that an input between the
# two is counted as slow, not as a finding.
timeout_seconds=30

usage() { sed -n '2,45p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }

# "cov ft" of a corpus: the target run over it once, without fuzzing.
coverage_of() {
  local target=$1
  shift
  "$target" -runs=0 "$@" 2>&1 | sed -n 's/.*INITED cov: \([0-9]*\) ft: \([0-9]*\).*/\1 \2/p' | tail -n 1
}

bytes_of() { find "$@" -type f -printf '%s\n' | awk '{ sum += $1 } END { print sum + 0 }'; }
files_of() { find "$@" -type f | wc -l; }

columns="stage target build kernels workers minutes wall_s runs runs_per_s_per_worker cov_before ft_before cov_after ft_after distilled_files distilled_bytes findings slow_units flags"

# The comment lines that name a run of TARGET ($1): those that must match
# to append to a data file, then the date.
run_header() {
  local build_dir compiler commit model flags
  build_dir=$(cd "$(dirname "$1")/.." && pwd)
  compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
  # The cache holds the name as given (clang++) or as found (/usr/bin/clang++).
  compiler=$(command -v "$compiler" 2>/dev/null || echo "$compiler")
  if commit=$(git -C "$here/.." rev-parse --short=7 HEAD 2>/dev/null); then
    [ -z "$(git -C "$here/.." status --porcelain --untracked-files=no -- . ':!docs/*.dat')" ] || commit+=-dirty
  else
    commit=unknown
  fi
  model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
  flags=" $(sed -n 's/^flags[[:space:]]*: //p' /proc/cpuinfo | head -n 1) "
  echo "# commit: $commit"
  echo "# processor: ${model:-$(uname -m)}, $(nproc) processors visible;" \
       "avx512_vbmi2 $([[ $flags == *" avx512_vbmi2 "* ]] && echo yes || echo no)," \
       "avx2 $([[ $flags == *" avx2 "* ]] && echo yes || echo no)"
  echo "# compiler: ${compiler:-unknown}: $("${compiler:-false}" --version 2>/dev/null | head -n 1)"
  echo "# builds: native = -DCMAKE_CXX_COMPILER=clang++ -DJOLLY_FUZZ=ON, every kernel compiled for this" \
       "processor; emulated = the same and -DJOLLY_EMULATE_KERNELS=ON, the SIMD kernels on SIMDe's portable" \
       "intrinsics (kernels: each one the target picks from, :native or :emulated)"
  echo "# bytes: the sum of the distilled files' sizes, directories not counted; runs: every worker's" \
       "stat::number_of_executed_units; cov, ft: libFuzzer's INITED line over the checked-in corpora" \
       "(before) and over the distilled corpus (after); findings: the files in the artifacts folder but" \
       "slow-unit-*, which slow_units counts"
  echo "# date: $(date -u '+%Y-%m-%d %H:%M') UTC (the first run's start)"
}

# Appends the row ($2) to the data file $1, headed by $3 if it is new;
# refuses a file that another commit, processor or compiler began.
write_row() {
  local data=$1 row=$2 header=$3
  mkdir -p "$(dirname "$data")"
  (
    flock 9
    if [ ! -s "$data" ]; then
      { echo "# $columns"; echo "$header"; } >&9
    elif [ "$(sed -n 2,4p "$data")" != "$(sed -n 1,3p <<< "$header")" ] || [ "$(head -n 1 "$data")" != "# $columns" ]; then
      echo "campaign: $data holds another campaign; its header:" >&2
      sed -n 2,4p "$data" >&2
      echo "this run's:" >&2
      sed -n 1,3p <<< "$header" >&2
      echo "the row is not written:" >&2
      echo "$row" >&2
      exit 1
    fi
    echo "$row" >&9
  ) 9>> "$data"
}

# "TARGET BUILD KERNELS" of the target $1: its name, native or emulated, and
# the kernels it picks from, each :native or :emulated.
describe_target() {
  local build_dir build=native kernels
  build_dir=$(cd "$(dirname "$1")/.." && pwd)
  grep -q '^JOLLY_EMULATE_KERNELS:BOOL=ON$' "$build_dir/CMakeCache.txt" && build=emulated
  # "block-scan kernels: avx512 native, avx2 emulated (SIMDe), portable native; ..."
  kernels=$("$build_dir/tests/jolly_scan_kinds" 2>/dev/null | sed -n 's/^block-scan kernels: \([^;]*\);.*/\1/p' |
            sed 's/ (SIMDe)//g; s/ \([a-z]*\)/:\1/g; s/,:/,/g')
  echo "$(basename "$1") $build ${kernels:-unknown}"
}

run_campaign() {
  local data=
  if [ "${1:-}" = --data ]; then
    [ $# -ge 6 ] || usage
    data=$2
    shift 2
  fi
  local target=$1 workers=$2 minutes=$3 out=$4
  shift 4
  [ -n "$data" ] || data=$out/campaign.dat
  local header
  header=$(run_header "$target")
  rm -rf "$out"
  mkdir -p "$out/corpus" "$out/artifacts" "$out/logs" "$out/distilled"
  read -r cov_before ft_before <<< "$(coverage_of "$target" "$here/corpus" "$here/distilled")"
  local started=$SECONDS pids=() i
  for ((i = 0; i < workers; i++)); do
    "$target" -max_total_time=$((minutes * 60)) -timeout="$timeout_seconds" -print_final_stats=1 \
      -dict="$here/jolly.dict" -reload=30 "$@" \
      -artifact_prefix="$out/artifacts/" -seed=$((i + 1)) "$out/corpus" "$here/corpus" "$here/distilled" \
      > "$out/logs/worker-$i.log" 2>&1 &
    pids+=($!)
  done
  local failed=0
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  local elapsed=$((SECONDS - started))
  "$target" -merge=1 "$out/distilled" "$here/corpus" "$out/corpus" "$here/distilled" > "$out/logs/merge.log" 2>&1
  read -r cov_after ft_after <<< "$(coverage_of "$target" "$out/distilled")"
  local runs
  runs=$(cat "$out"/logs/worker-*.log | sed -n 's/^stat::number_of_executed_units: *//p' | awk '{ s += $1 } END { print s + 0 }')
  local findings slow_units
  findings=$(find "$out/artifacts" -type f ! -name 'slow-unit-*' | wc -l)
  slow_units=$(find "$out/artifacts" -type f -name 'slow-unit-*' | wc -l)
  echo "target:           $(basename "$target")"
  echo "workers, time:    $workers workers, $minutes min ($elapsed s of wall time)"
  echo "inputs run:       $runs ($((runs / (elapsed > 0 ? elapsed : 1) / workers)) a second per worker)"
  echo "coverage:         cov $cov_before ft $ft_before from the checked-in corpora; cov $cov_after ft $ft_after distilled"
  echo "corpus:           checked in $(files_of "$here/corpus" "$here/distilled") files, $(bytes_of "$here/corpus" "$here/distilled") bytes;" \
       "scratch $(files_of "$out/corpus") files; distilled $(files_of "$out/distilled") files, $(bytes_of "$out/distilled") bytes"
  echo "findings:         $findings$( [ "$findings" -eq 0 ] || echo " (in $out/artifacts)")"
  echo "slow units:       $slow_units$( [ "$slow_units" -eq 0 ] || echo " (in $out/artifacts, slow-unit-*)"), timeout ${timeout_seconds} s"
  local row
  row="fuzz $(describe_target "$target") $workers $minutes $elapsed $runs"
  row+=" $((runs / (elapsed > 0 ? elapsed : 1) / workers)) $cov_before $ft_before $cov_after $ft_after"
  row+=" $(files_of "$out/distilled") $(bytes_of "$out/distilled") $findings $slow_units $(IFS=,; echo "${*:--}")"
  write_row "$data" "$row" "$header"
  echo "data:             $data"
  [ "$failed" -eq 0 ] && [ "$findings" -eq 0 ]
}

merge_runs() {
  local data=
  if [ "${1:-}" = --data ]; then
    [ $# -ge 4 ] || usage
    data=$2
    shift 2
  fi
  local out=$1 target dir runs=()
  shift
  [ -n "$data" ] || data=$out/campaign.dat
  for dir in "$out"/*/distilled; do
    [ "$dir" = "$out/distilled" ] || [ ! -d "$dir" ] || runs+=("$dir")
  done
  [ ${#runs[@]} -gt 0 ] || { echo "campaign: no run's distilled corpus under $out"; exit 1; }
  rm -rf "$out/distilled"
  mkdir -p "$out/distilled" "$out/logs"
  local started=$SECONDS
  for target in "$@"; do
    "$target" -merge=1 "$out/distilled" "$here/corpus" "$here/distilled" "${runs[@]}" \
      >> "$out/logs/merge.log" 2>&1
  done
  local elapsed=$((SECONDS - started))
  echo "merged:           ${runs[*]}, into $out/distilled: $(files_of "$out/distilled") files, $(bytes_of "$out/distilled") bytes"
  for target in "$@"; do
    local cov_before ft_before cov_after ft_after header
    read -r cov_before ft_before <<< "$(coverage_of "$target" "$here/corpus" "$here/distilled")"
    read -r cov_after ft_after <<< "$(coverage_of "$target" "$out/distilled")"
    echo "$(describe_target "$target"): cov $cov_before ft $ft_before from the checked-in corpora; cov $cov_after ft $ft_after merged"
    header=$(run_header "$target")
    write_row "$data" "merged $(describe_target "$target") 0 0 $elapsed 0 0 $cov_before $ft_before $cov_after $ft_after $(files_of "$out/distilled") $(bytes_of "$out/distilled") 0 0 -" "$header"
  done
  echo "data:             $data"
}

install_distilled() {
  local out=$1
  [ -d "$out/distilled" ] || { echo "campaign: no $out/distilled"; exit 1; }
  rm -rf "$here/distilled"
  cp -r "$out/distilled" "$here/distilled"
  echo "fuzz/distilled: $(files_of "$here/distilled") files, $(bytes_of "$here/distilled") bytes"
}

compare_mutators() {
  local target=$1 minutes=$2 out=$3 way minute
  rm -rf "$out"
  for way in tokens bytes; do
    mkdir -p "$out/$way/corpus" "$out/$way/artifacts"
    cp "$here"/corpus/* "$out/$way/corpus/"
  done
  echo "minute | mutator | cov | ft | corpus files | new inputs this minute"
  local failed=0 pids
  for ((minute = 1; minute <= minutes; minute++)); do
    pids=()
    for way in tokens bytes; do
      JOLLY_FUZZ_MUTATOR=$way "$target" -max_total_time=60 -timeout="$timeout_seconds" -print_final_stats=1 \
        -dict="$here/jolly.dict" \
        -artifact_prefix="$out/$way/artifacts/" "$out/$way/corpus" > "$out/$way/minute-$minute.log" 2>&1 &
      pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
    for way in tokens bytes; do
      local log=$out/$way/minute-$minute.log
      read -r cov ft <<< "$(sed -n 's/.*DONE *cov: \([0-9]*\) ft: \([0-9]*\).*/\1 \2/p' "$log" | tail -n 1)"
      echo "$minute | $way | $cov | $ft | $(files_of "$out/$way/corpus") | $(sed -n 's/^stat::new_units_added: *//p' "$log")"
    done
  done
  if [ "$failed" -ne 0 ] || [ -n "$(find "$out"/*/artifacts -type f ! -name 'slow-unit-*')" ]; then
    echo "findings: see $out/tokens/artifacts and $out/bytes/artifacts"
    return 1
  fi
}

[ $# -ge 1 ] || usage
case $1 in
  run) [ $# -ge 5 ] || usage; shift; run_campaign "$@" ;;
  merge) [ $# -ge 3 ] || usage; shift; merge_runs "$@" ;;
  install) [ $# -eq 2 ] || usage; install_distilled "$2" ;;
  compare) [ $# -eq 4 ] || usage; compare_mutators "$2" "$3" "$4" ;;
  *) usage ;;
esac
