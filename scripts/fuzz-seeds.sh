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
# next sets $seed to a fresh file name; it must not run in a subshell, or the
# counter never moves and every seed overwrites the one before.
n=0
next() { n=$((n + 1)); seed="$tmp/seed$n"; }

shopt -s nullglob globstar
while read -r kind arg rest; do
  case "${kind:-#}" in
    \#*) ;;
    src) for f in "$root"/$arg; do [ -f "$f" ] && { next; cp "$f" "$seed"; }; done ;;
    build) for f in "$build"/$arg; do [ -f "$f" ] && { next; cp "$f" "$seed"; }; done ;;
    lines)
      while IFS= read -r line; do
        case "$line" in '' | \#*) continue ;; esac
        next
        printf '%s' "$line" >"$seed"
      done <"$root/$arg" ;;
    bundle)
      next
      : >"$seed"
      for f in "$root/$arg"/$rest; do
        [ -f "$f" ] && { printf '//@ %s\n' "${f#"$root/$arg"/}"; cat "$f"; } >>"$seed"
      done ;;
    builtin) KELVO_FUZZ_SEED_OUT="$tmp" "$exe" >/dev/null 2>&1 && { next; mv "$tmp/builtin" "$seed"; } ;;
    text) next; printf '%b' "$arg${rest:+ $rest}" >"$seed" ;;
    *) echo "$seeds: unknown directive '$kind'" >&2; exit 1 ;;
  esac
done <"$seeds"

for f in "$tmp"/seed*; do
  cp "$f" "$out/seed-$(sha1sum "$f" | cut -c1-16)"
done
