#!/usr/bin/env bash
# The tests that depend on the tuning (the set, the input stream, the batches,
# the case loop against the reference, differential and exhaustive) under
# other tunings: each a copy of src/tuning.h with some constants rewritten,
# built and tested in one copy of the tree. The tunings take every constant to
# the extremes its static_asserts allow, and pair those that work together;
# the preconditions are checked (JOLLY_CHECKS) in every build. Then tunings
# that the static_asserts must refuse, each compiled against the header alone
# and, where that passes, against the files that assert what they need of it
# beside their code: the four block-scan kernels, in their emulated form so
# that every host compiles all of them, and the input stream. Every constant
# of src/tuning.h but those that are not tunings (set_edge_lengths, derived
# from the others, and largest_buffer_size) must be rewritten by some tuning
# of either kind, and a tuning that names a constant the header lacks stops
# the run.
#
# Usage: tests/retune.sh DIR [JOBS [TUNING...]]
# DIR is made anew; JOBS defaults to 2. TUNINGs ("NAME=VALUE NAME=VALUE")
# given after it are built and tested in place of the list below.
# RETUNE_CMAKE_ARGS, if set, is added to the configuration of the builds:
# with -DJOLLY_EMULATE_KERNELS=ON the tests run the NEON kernel too.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:?usage: tests/retune.sh DIR [JOBS [TUNING...]]}
jobs=${2:-2}
shift $(($# < 2 ? $# : 2))
tests='^(DifferenceSet|BlockScan|InputStream|differential|exhaustive)\.'

# Tunings the static_asserts allow, each a list of NAME=VALUE: all of them
# must build and pass.
allowed=(
  # The smallest input buffer, and a large one.
  "input_buffer_size=1"
  "input_buffer_size=16 * 1024 * 1024"
  # Batches of one value from the first value on; the largest batches, all
  # of them at once; batches only in long cases, none before 1000 values.
  "batch_max=1 first_batch=1 smallest_batch=1 values_before_batches=0"
  "batch_max=16384 first_batch=16384"
  "batch_max=256 first_batch=2 values_before_batches=1000 smallest_batch=1000"
  # The smallest inline bytes, a few, and the most below the flat map of
  # bytes; the most there may be, with the bytes maps above them.
  "inline_values=1"
  "inline_values=16"
  "inline_values=16383"
  "inline_values=1 << 16 flat_bytes_top=(1 << 16) + 1"
  # Flat maps of bytes for one value more than the inline bytes hold, for
  # fewer values than a map taken at once, and for 2^18 values.
  "flat_bytes_top=513"
  "flat_bytes_top=1024"
  "flat_bytes_top=1 << 18"
  # A ratio of 1; the smallest tables at half load with it, so that nearly
  # every case takes a table first; large first tables at a large ratio.
  "flat_map_ratio=1"
  "flat_map_ratio=1 first_table_slots=2 max_load_numerator=1 max_load_denominator=2"
  "first_table_slots=1024 flat_map_ratio=16"
  # Tables nearly full before they grow.
  "max_load_numerator=99 max_load_denominator=100"
  # Mapped tables handed back in pieces that do not divide them; every block
  # mapped, handed back a page at a time; mapped blocks from three pages on;
  # pieces larger than any table; no block ever mapped.
  "mapped_block_min=196608 release_step=12288"
  "mapped_block_min=0 release_step=1"
  "mapped_block_min=12288 release_step=4096"
  "release_step=1 << 30"
  "mapped_block_min=SIZE_MAX"
  # Every bitmap's words fetched one difference ahead; fetched further ahead
  # than any batch reaches; never fetched.
  "prefetched_bits_min=0 prefetch_distance=1"
  "prefetch_distance=1 << 20"
  "prefetched_bits_min=SIZE_MAX"
  # The block-scan kernels' contract at the least that all of them need (the
  # portable kernel's values past max where it converts four at a time, as
  # on x86-64; the AVX-512 kernel's bytes past the limit) and the fewest
  # refused digits; then far more than any needs.
  "scan_values_past_max=34 scan_reads_past_limit=127 scan_refused_digits=9"
  "scan_values_past_max=4096 scan_reads_past_limit=4096"
)

listed=("${allowed[@]}")
[ $# -eq 0 ] || allowed=("$@")

# Tunings the static_asserts must refuse.
refused=(
  "input_buffer_size=0"
  "input_buffer_size=(std::size_t{1} << 31) + 1"
  "batch_max=0 first_batch=0"
  "batch_max=16385"
  "first_batch=0"
  "first_batch=batch_max + 1"
  "values_before_batches=-1"
  "smallest_batch=0"
  "inline_values=0"
  "inline_values=16384"
  "inline_values=(1 << 16) + 1 flat_bytes_top=1 << 20"
  "first_table_slots=1"
  "first_table_slots=96"
  "table_slot_bytes=8"
  "flat_map_ratio=0"
  "flat_at_once_top=1000"
  "flat_bytes_top=512"
  "flat_bytes_top=0xffffffff"
  "max_load_numerator=0"
  "max_load_numerator=4"
  "max_load_numerator=1 max_load_denominator=512"
  "release_step=0"
  "prefetch_distance=0"
  "prefetch_distance=SIZE_MAX"
  # Edge lengths of more than 2^20 + 2 values, which the tests would run.
  "first_table_slots=1 << 20"
  "first_table_slots=4096 flat_map_ratio=16"
  "flat_bytes_top=(1 << 20) + 1"
  # One less than a kernel needs: the portable kernel's values past max (on
  # x86-64), the AVX-512 kernel's bytes past the limit; refused digits that the AVX2 and
  # AVX-512 kernels would take for a length of eight, and that the AVX2
  # kernel cannot tell from 15.
  "scan_values_past_max=33"
  "scan_reads_past_limit=126"
  "scan_refused_digits=8"
  "scan_refused_digits=16"
  # No value of mapped_block_min or prefetched_bits_min is refused: the set
  # takes any.
)

header=src/tuning.h
tree="$dir/tree"
build="$dir/build"

# Writes $header with the constants of the tuning $1 (NAME=VALUE ...)
# rewritten into the copy of the tree, from the original each time. A
# constant the header does not define on one line, once, stops the run.
retune() {
  local pair name value line type
  cp "$header" "$tree/$header"
  while IFS= read -r pair; do
    name=${pair%%=*}
    value=${pair#*=}
    line=$(grep -E "^inline constexpr [A-Za-z_:0-9]+ $name = .+;$" "$tree/$header" || true)
    if [ -z "$line" ] || [ "$(wc -l <<< "$line")" != 1 ]; then
      echo "retune: $header defines no constant $name on one line (inline constexpr TYPE $name = VALUE;)" >&2
      exit 1
    fi
    type=$(sed -E 's/^inline constexpr ([^ ]+) .*/\1/' <<< "$line")
    sed -i -E "s|^(inline constexpr [A-Za-z_:0-9]+ $name) = .+;$|\\1 = $(sed -e 's/[\\&|]/\\&/g' <<< "$value");|" \
      "$tree/$header"
    grep -qFx "inline constexpr $type $name = $value;" "$tree/$header" \
      || { echo "retune: $name = $value was not written into $header" >&2; exit 1; }
  done <<< "$(sed -E 's/ ([a-z_]+=)/\n\1/g' <<< "$1")"
}

# Compiles the header of the copy of the tree by itself, then the files that
# assert what they need of it.
compiles() {
  local file
  printf '#include "tuning.h"\nint main() {}\n' | "${CXX:-c++}" -std=c++20 -fsyntax-only -I "$tree/src" -x c++ - 2>&1 \
    || return 1
  for file in block_scan_portable block_scan_avx2 block_scan_avx512 block_scan_neon input_stream; do
    "${CXX:-c++}" -std=c++20 -fsyntax-only -DJOLLY_EMULATE_KERNELS -I "$tree/src" -I "$tree/tests/emulation" \
      "$tree/src/$file.cpp" 2>&1 || return 1
  done
}

# Every constant is rewritten by some tuning.
names_in_tunings=$(printf '%s\n' "${listed[@]}" "${refused[@]}" | grep -oE '(^| )[a-z_]+=' | tr -d ' =' | sort -u)
for name in $(sed -nE 's/^inline constexpr [A-Za-z_:0-9]+ ([a-z_]+)(\[\])? = .*/\1/p' "$header"); do
  case $name in set_edge_lengths | largest_buffer_size) continue ;; esac
  grep -qx "$name" <<< "$names_in_tunings" || { echo "retune: no tuning rewrites $name of $header" >&2; exit 1; }
done

rm -rf "$dir"
mkdir -p "$tree"
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$tree"

started=$SECONDS
for tuning in "${refused[@]}"; do
  retune "$tuning"
  if output=$(compiles); then
    echo "retune: $header accepts $tuning, which its static_asserts must refuse" >&2
    exit 1
  fi
  grep -qiE 'static.assert' <<< "$output" || { echo "$output"; echo "retune: $tuning fails otherwise than by a static_assert" >&2; exit 1; }
  echo "refused, as it must be: $tuning"
done

# shellcheck disable=SC2086 # RETUNE_CMAKE_ARGS is a list of arguments
cmake -S "$tree" -B "$build" -DJOLLY_PACKAGING_TESTS=OFF -DJOLLY_CHECKS=ON ${RETUNE_CMAKE_ARGS:-} > "$dir/configure.log" \
  || { cat "$dir/configure.log"; exit 1; }
summary=()
for tuning in "${allowed[@]}"; do
  begun=$SECONDS
  echo "== tuning $tuning"
  retune "$tuning"
  cmake --build "$build" -j "$jobs" --target jolly jolly_tests jolly_differential_tests > "$dir/build.log" 2>&1 \
    || { cat "$dir/build.log"; echo "retune: $tuning does not build" >&2; exit 1; }
  if ! ctest --test-dir "$build" --output-on-failure -j "$jobs" -R "$tests" > "$dir/test.log" 2>&1; then
    cat "$dir/test.log"
    echo "retune: $tuning fails the tests" >&2
    exit 1
  fi
  grep -E 'tests passed' "$dir/test.log"
  summary+=("$((SECONDS - begun)) s  $tuning")
done
echo "every tuning passed (${#allowed[@]} built and tested, ${#refused[@]} refused) in $((SECONDS - started)) s:"
printf '  %s\n' "${summary[@]}"
