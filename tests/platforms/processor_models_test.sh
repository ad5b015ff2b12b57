#!/usr/bin/env bash
# The x86-64 binaries as packaged (the .deb's, and the release tarball's
# static one where the build makes it), on processors without AVX, with AVX but
# without AVX2, and with AVX2, emulated by qemu-x86_64-static -cpu MODEL: it
# must give the reference model's bytes on the examples and on generated
# inputs under each: its own start-up choice of block scan runs, not the
# tests' switch. Before that, the probe $3 checks that each model offers what
# the AVX2 kernel needs exactly when it should, and refuses an AVX2
# instruction where it does not, so that choosing AVX2 there would end the
# run with SIGILL.
#
#   processor_models_test.sh BUILD INPUTS_TOOL PROBE SOURCE
#
# Exits 77 (skipped) without qemu-x86_64-static or the Debian tools.
set -u
build=$1 inputs_tool=$2 probe=$3 source=$4
here=$(dirname "$0")
source "$here/../packaging/make_package.sh"

require_tools "qemu-user-static" qemu-x86_64-static
require_tools "dpkg-dev file" dpkg-deb dpkg-shlibdeps file
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
make_deb "$build" "$scratch/out" || exit 1
dpkg-deb -x "$deb" "$scratch/root"
binaries=("$scratch/root/usr/bin/jolly")
# The static binary starts otherwise: the C library's own choice of its
# string functions by processor runs in it, not in a shared library.
if [ -x "$build/static/jolly" ]; then
  make_package TGZ "$build" "$scratch/tarball" || exit 1
  tar -xzf "$package" -C "$scratch"
  binaries+=("$scratch"/jolly-*-linux/jolly)
fi

mkdir "$scratch/inputs"
"$inputs_tool" "$scratch/inputs" 200 || { echo "FAIL: $inputs_tool"; exit 1; }
cp "$source/examples/cases.txt" "$source/examples/cases.expected" "$scratch/inputs/"

faults=0
# One row per model: its name, what the probe must print.
models=(Nehalem "no avx2" SandyBridge "no avx2" Haswell "avx2")
for ((i = 0; i < ${#models[@]}; i += 2)); do
  model=${models[i]} offers=${models[i + 1]}
  emulate=(qemu-x86_64-static -cpu "$model")
  # Every run bounded (check_outputs.sh bounds its own): a hang fails this
  # model within the test's limit.
  got=$(timeout -k 10 120 "${emulate[@]}" "$probe" 2> /dev/null)
  if [ "$got" != "$offers" ]; then
    echo "FAIL [$model]: the probe finds '$got', expected '$offers'"; faults=1; continue
  fi
  status=0
  timeout -k 10 120 "${emulate[@]}" "$probe" run > /dev/null 2>&1 || status=$?
  if [ "$offers" = "no avx2" ] && [ "$status" -ne 132 ]; then
    echo "FAIL [$model]: an AVX2 instruction ends with status $status, not SIGILL (132)"; faults=1; continue
  elif [ "$offers" = "avx2" ] && [ "$status" -ne 0 ]; then
    echo "FAIL [$model]: an AVX2 instruction ends with status $status"; faults=1; continue
  fi
  echo "$model: $offers"
  for binary in "${binaries[@]}"; do
    echo "${binary#"$scratch"/}:"
    "$here/check_outputs.sh" "$scratch/inputs" "${emulate[@]}" "$binary" || faults=1
  done
done
exit "$faults"
