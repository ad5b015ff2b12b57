#!/usr/bin/env bash
# Fuzzing campaigns on the libFuzzer targets of a -DJOLLY_FUZZ=ON build.
#
#   fuzz/campaign.sh run TARGET WORKERS MINUTES OUT [FLAG...]
#       WORKERS processes of TARGET for MINUTES minutes on one shared scratch
#       corpus (OUT/corpus, seeded from fuzz/corpus and fuzz/distilled; each
#       worker picks up what the others found every 30 s), with any further
#       libFuzzer flags (-max_len=2048, say), then the scratch corpus
#       merged (-merge=1) into a distilled one, OUT/distilled, which keeps
#       the smallest inputs that reach every feature any of them reached.
#       Prints the inputs run, inputs a second per worker, coverage and
#       corpus size before and after, and the findings (OUT/artifacts).
#       Exits 1 if there was a finding.
#   fuzz/campaign.sh install OUT
#       Replaces fuzz/distilled with OUT/distilled.
#   fuzz/campaign.sh compare TARGET MINUTES OUT
#       One worker with the target's own mutator and one with plain byte
#       mutation (JOLLY_FUZZ_MUTATOR=bytes), side by side from the same seed
#       corpus, in legs of a minute; prints coverage, features and new
#       inputs after each minute for both.
#
# TARGET is build-fuzz/fuzz/jolly_fuzz_lean or build-fuzz/fuzz/jolly_fuzz.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

usage() { sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }

# "cov ft" of a corpus: the target run over it once, without fuzzing.
coverage_of() {
  local target=$1
  shift
  "$target" -runs=0 "$@" 2>&1 | sed -n 's/.*INITED cov: \([0-9]*\) ft: \([0-9]*\).*/\1 \2/p' | tail -n 1
}

bytes_of() { du -sb "$@" | awk '{ sum += $1 } END { print sum }'; }
files_of() { find "$@" -type f | wc -l; }

run_campaign() {
  local target=$1 workers=$2 minutes=$3 out=$4
  shift 4
  rm -rf "$out"
  mkdir -p "$out/corpus" "$out/artifacts" "$out/logs" "$out/distilled"
  read -r cov_before ft_before <<< "$(coverage_of "$target" "$here/corpus" "$here/distilled")"
  local started=$SECONDS pids=() i
  for ((i = 0; i < workers; i++)); do
    "$target" -max_total_time=$((minutes * 60)) -print_final_stats=1 -dict="$here/jolly.dict" -reload=30 "$@" \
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
  local findings
  findings=$(find "$out/artifacts" -type f | wc -l)
  echo "target:           $(basename "$target")"
  echo "workers, time:    $workers workers, $minutes min ($elapsed s of wall time)"
  echo "inputs run:       $runs ($((runs / (elapsed > 0 ? elapsed : 1) / workers)) a second per worker)"
  echo "coverage:         cov $cov_before ft $ft_before from the checked-in corpora; cov $cov_after ft $ft_after distilled"
  echo "corpus:           checked in $(files_of "$here/corpus" "$here/distilled") files, $(bytes_of "$here/corpus" "$here/distilled") bytes;" \
       "scratch $(files_of "$out/corpus") files; distilled $(files_of "$out/distilled") files, $(bytes_of "$out/distilled") bytes"
  echo "findings:         $findings$( [ "$findings" -eq 0 ] || echo " (in $out/artifacts)")"
  [ "$failed" -eq 0 ] && [ "$findings" -eq 0 ]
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
      JOLLY_FUZZ_MUTATOR=$way "$target" -max_total_time=60 -print_final_stats=1 -dict="$here/jolly.dict" \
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
  if [ "$failed" -ne 0 ] || [ -n "$(find "$out"/*/artifacts -type f)" ]; then
    echo "findings: see $out/tokens/artifacts and $out/bytes/artifacts"
    return 1
  fi
}

[ $# -ge 1 ] || usage
case $1 in
  run) [ $# -ge 5 ] || usage; shift; run_campaign "$@" ;;
  install) [ $# -eq 2 ] || usage; install_distilled "$2" ;;
  compare) [ $# -eq 4 ] || usage; compare_mutators "$2" "$3" "$4" ;;
  *) usage ;;
esac
