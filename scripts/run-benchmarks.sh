#!/usr/bin/env bash
# Runs every benchmark executable of a release build, one after another.
set -euo pipefail
build=${1:-build/release}
status=0
while IFS= read -r exe; do
  echo "== $exe"
  "$exe" --benchmark_min_time=0.1 || status=1
done < <(find "$build" -type f -name '*_bench' -perm -u+x | sort)
exit $status
