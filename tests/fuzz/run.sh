#!/usr/bin/env bash
# Runs one fuzz target for a fixed number of executions from its seed corpus:
#   run.sh FUZZER CORPUS WORK RUNS
# New inputs and any crash go to WORK, never into the corpus in the repository.
# Inputs may grow to 4096 bytes from the start (-len_control=0): a script that
# plays a whole download, both handshakes, both verdicts and the replies to
# "nvk.cfg", is longer than the lengths libFuzzer would otherwise allow.
set -euo pipefail
fuzzer=$1 corpus=$2 work=$3 runs=$4
rm -rf "$work"
mkdir -p "$work/corpus"
exec "$fuzzer" -runs="$runs" -seed=1 -len_control=0 -max_len=4096 -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/corpus" "$corpus"
