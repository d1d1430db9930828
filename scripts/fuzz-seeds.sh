#!/usr/bin/env bash
# Fills a fuzzer's corpus folder from the fixtures its seeds file names.
#   scripts/fuzz-seeds.sh <fuzzer> <seeds file> <build dir> <corpus dir>
#
# A seeds file holds one directive per line ('#' starts a comment):
#   src <glob>             each matching file of the repository is a seed
#   build <glob>           each matching file of the build tree is a seed
#   lines <file>           each line of the repository file (not blank, not a
#                          '#' comment) is a seed
#   bundle <dir> <glob>    one seed: the matching files below the repository
#                          folder, each after a line "//@ <path>"
#   builtin                the fuzzer writes its compiled-in text itself
#                          (KELVO_FUZZ_SEED_OUT)
#   text <string>          one seed, with printf escapes (\n, \x..)
# Seeds are named by their content's hash, so seeding again adds nothing.
set -euo pipefail
exe=$1
seeds=$2
build=$3
out=$4
root=$(cd "$(dirname "$0")/.." && pwd)
[ -f "$seeds" ] || exit 0

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
n=0
next() { n=$((n + 1)); echo "$tmp/seed$n"; }

shopt -s nullglob globstar
while read -r kind arg rest; do
  case "${kind:-#}" in
    \#*) ;;
    src) for f in "$root"/$arg; do [ -f "$f" ] && cp "$f" "$(next)"; done ;;
    build) for f in "$build"/$arg; do [ -f "$f" ] && cp "$f" "$(next)"; done ;;
    lines)
      while IFS= read -r line; do
        case "$line" in '' | \#*) continue ;; esac
        printf '%s' "$line" >"$(next)"
      done <"$root/$arg" ;;
    bundle)
      seed=$(next)
      : >"$seed"
      for f in "$root/$arg"/$rest; do
        [ -f "$f" ] && { printf '//@ %s\n' "${f#"$root/$arg"/}"; cat "$f"; } >>"$seed"
      done ;;
    builtin) KELVO_FUZZ_SEED_OUT="$tmp" "$exe" >/dev/null 2>&1 && mv "$tmp/builtin" "$(next)" ;;
    text) printf '%b' "$arg${rest:+ $rest}" >"$(next)" ;;
    *) echo "$seeds: unknown directive '$kind'" >&2; exit 1 ;;
  esac
done <"$seeds"

for f in "$tmp"/seed*; do
  cp "$f" "$out/seed-$(sha1sum "$f" | cut -c1-16)"
done
