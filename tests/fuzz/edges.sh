#!/usr/bin/env bash
# The edges of the system's code (and the tools and targets) that a corpus
# reaches, by folder, as libFuzzer counts them (-print_coverage=1 over
# every input of the corpus; nothing new is made):
#   edges.sh FUZZER CORPUS...
set -euo pipefail
fuzzer=$1
shift
"$fuzzer" -runs=0 -print_coverage=1 "$@" 2>&1 |
  awk '/^(UN)?COVERED_FUNC:/ {
         split($5, e, "/"); file = $NF
         if (!match(file, /\/(src\/[^\/]+|src\/platform\/host\/[^\/]+|tools|tests\/[^\/]+)\//)) next
         key = substr(file, RSTART + 1, RLENGTH - 2)
         hit[key] += e[1]; all[key] += e[2]
       }
       END { for (k in all) printf "%-26s %5d of %5d edges\n", k, hit[k], all[k] }' | sort
