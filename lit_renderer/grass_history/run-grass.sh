#!/usr/bin/env bash
# Developer runs of the committed grass history: the main job
# (scripts/run-main.sh) with the history's switches set (see "Grass history
# switches" in lit_renderer/README.md).
#
#   lit_renderer/grass_history/run-grass.sh BUILD --history
#       the committed grass history on, with a fixture of 16 swaying grass
#       meshes in front of the camera
#   lit_renderer/grass_history/run-grass.sh BUILD --trace DIR
#       also the grass fragment trace into DIR (made absolute), armed by
#       DIR/arm.txt; the fixture then has 64 meshes, since only a frame of
#       exactly 64 sources is traced
#   lit_renderer/grass_history/run-grass.sh BUILD --capture DIR
#       also the grass history capture into DIR (made absolute) of the four
#       lens phases 11-14, one each
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: run-grass.sh BUILD --history | --trace DIR | --capture DIR" >&2; exit 2; }
build=$1
shift
root=$(cd "$(dirname "$0")/../.." && pwd)
while [ $# -gt 0 ]; do
  case "$1" in
    --history)
      export DROVAN_CINEMATIC_GRASS_COMMITTED_HISTORY=1
      export KELVO_GRASS_FIXTURE=${KELVO_GRASS_FIXTURE:-16}
      shift ;;
    --trace)
      [ $# -ge 2 ] || { echo "run-grass.sh: --trace needs a folder" >&2; exit 2; }
      mkdir -p "$2"
      trace_dir=$(cd "$2" && pwd)
      printf 'grass-fragment-trace-v10\n' > "$trace_dir/arm.txt"
      export DROVAN_CINEMATIC_GRASS_COMMITTED_HISTORY=1
      export DROVAN_GRASS_HISTORY_FRAGMENT_TRACE_DIR=$trace_dir
      export KELVO_GRASS_FIXTURE=64
      shift 2 ;;
    --capture)
      [ $# -ge 2 ] || { echo "run-grass.sh: --capture needs a folder" >&2; exit 2; }
      mkdir -p "$2"
      export DROVAN_GRASS_HISTORY_CAPTURE_DIR=$(cd "$2" && pwd)
      export DROVAN_CINEMATIC_GRASS_COMMITTED_HISTORY=1
      export KELVO_GRASS_CAPTURE_PHASES=11,12,13,14
      export KELVO_GRASS_FIXTURE=${KELVO_GRASS_FIXTURE:-16}
      shift 2 ;;
    *) echo "run-grass.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
exec "$root/scripts/run-main.sh" "$build"
