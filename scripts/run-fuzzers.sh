#!/usr/bin/env bash
# Runs every libFuzzer target of a build tree for a number of seconds each,
# several at a time, and prints executions per second and coverage per target.
#   scripts/run-fuzzers.sh <build dir> <seconds> [parallel runs]
#
# The targets are listed in <build>/fuzzers.txt (name, executable, seeds
# file). Each keeps its corpus in <build>/fuzz/<name>/corpus, seeded from the
# fixtures its seeds file names (scripts/fuzz-seeds.sh); a crash leaves its
# input in <build>/fuzz/<name>/ and makes the run fail.
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=$2
parallel=${3:-4}
root=$(cd "$(dirname "$0")/.." && pwd)

list="$build/fuzzers.txt"
[ -s "$list" ] || { echo "no fuzzers listed in $list (configure with -DKELVO_FUZZ=ON)" >&2; exit 1; }

run_one() {
  local name=$1 exe=$2 seeds=$3
  local dir="$build/fuzz/$name"
  mkdir -p "$dir/corpus"
  "$root/scripts/fuzz-seeds.sh" "$exe" "$seeds" "$build" "$dir/corpus"
  # A dictionary beside the seeds file (<name>.dict) gives mutations whole tokens.
  local dict=()
  [ -f "${seeds%.seeds}.dict" ] && dict=(-dict="${seeds%.seeds}.dict")
  # -rss_limit_mb: the doors' own limits (96 MiB bodies and their copies)
  # fit well inside; anything near it is a leak or an unbounded buffer.
  if "$exe" "$dir/corpus" "${dict[@]}" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
       -max_len=262144 -print_final_stats=1 -artifact_prefix="$dir/" >"$dir/log" 2>&1; then
    echo ok >"$dir/status"
  else
    echo failed >"$dir/status"
  fi
}

names=()
while read -r name exe seeds; do
  [ -n "${name:-}" ] || continue
  names+=("$name")
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  run_one "$name" "$exe" "$seeds" &
done <"$list"
wait

failed=0
printf '%-22s %10s %8s %8s %8s  %s\n' target runs exec/s cov ft status
for name in "${names[@]}"; do
  dir="$build/fuzz/$name"
  log="$dir/log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  eps=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  status=$(cat "$dir/status")
  printf '%-22s %10s %8s %8s %8s  %s\n' "$name" "${runs:--}" "${eps:--}" "${cov:--}" "${ft:--}" "$status"
  if [ "$status" != ok ]; then
    failed=1
    echo "---- $name: last lines of $log" >&2
    tail -n 40 "$log" >&2
  fi
done
exit "$failed"
