#!/usr/bin/env bash
# Every directive of a seeds file must leave its own seed: a fuzzer started
# from one seed instead of its whole set reaches far less of its decoder.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/build/data" "$work/corpus"
printf 'one' >"$work/build/data/a.bin"
printf 'two' >"$work/build/data/b.bin"
cat >"$work/fuzz.seeds" <<SEEDS
# all kinds at once
text alpha\x00beta
text gamma
build data/*.bin
lines scripts/tests/fuzz_seeds_lines.txt
SEEDS
"$root/scripts/fuzz-seeds.sh" /bin/false "$work/fuzz.seeds" "$work/build" "$work/corpus"
count=$(find "$work/corpus" -type f | wc -l)
# 2 texts + 2 build files + 2 lines
if [ "$count" -ne 6 ]; then
  echo "expected 6 seeds, found $count" >&2
  exit 1
fi
# the text seeds are written
if ! cat "$work"/corpus/* | grep -qaF "$(printf 'alpha')"; then
  echo "text seed missing" >&2
  exit 1
fi
# seeding again adds nothing
"$root/scripts/fuzz-seeds.sh" /bin/false "$work/fuzz.seeds" "$work/build" "$work/corpus"
[ "$(find "$work/corpus" -type f | wc -l)" -eq 6 ] || { echo "reseeding added files" >&2; exit 1; }
echo ok
