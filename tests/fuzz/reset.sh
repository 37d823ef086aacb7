#!/usr/bin/env bash
# The check of the reset between runs in place (coverage.h): every input of
# the given folders runs in place, one after another (each twice in a row),
# and each also in a fresh process, and the two outcomes must be the same
# (FLX_FUZZ_COMPARE=1 makes the target abort where they differ); then RUNS
# inputs that the fuzzer makes from them, checked the same way.
#   reset.sh FUZZER WORK RUNS FOLDER...
set -euo pipefail
fuzzer=$1 work=$2 runs=$3
shift 3
rm -rf "$work"
mkdir -p "$work/corpus"
inputs=()
for folder in "$@"; do inputs+=("$folder"/*); done
export FLX_FUZZ_COMPARE=1
"$fuzzer" -runs=2 -artifact_prefix="$work/" "${inputs[@]}"
exec "$fuzzer" -runs="$runs" -seed=1 -len_control=0 -max_len=4096 -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/corpus" "$@"
