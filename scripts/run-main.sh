#!/usr/bin/env bash
# Runs the main job from a build folder: the development HUD host starts
# the game with a loopback port and a fresh token, completes the token
# hand-shake, sends the commands of tools/hud_host/demo.hud and prints what
# the game replies; the game runs a bounded number of frames and exits.
set -euo pipefail
# Options after the build folder:
#   --grass-history    the committed grass history on, with a fixture of 16
#                      swaying grass meshes in front of the camera
#   --grass-trace DIR  also the grass fragment trace into DIR (made absolute),
#                      armed by DIR/arm.txt; the fixture then has 64 meshes,
#                      since only a frame of exactly 64 sources is traced
#   --grass-capture DIR  also the grass history capture into DIR (made
#                      absolute) of the four lens phases 11-14, one each
build=${1:-build/release}
shift || true
while [ $# -gt 0 ]; do
  case "$1" in
    --grass-history)
      export DROVAN_CINEMATIC_GRASS_COMMITTED_HISTORY=1
      export KELVO_GRASS_FIXTURE=${KELVO_GRASS_FIXTURE:-16}
      shift ;;
    --grass-trace)
      [ $# -ge 2 ] || { echo "run-main.sh: --grass-trace needs a folder" >&2; exit 2; }
      mkdir -p "$2"
      trace_dir=$(cd "$2" && pwd)
      printf 'grass-fragment-trace-v10\n' > "$trace_dir/arm.txt"
      export DROVAN_CINEMATIC_GRASS_COMMITTED_HISTORY=1
      export DROVAN_GRASS_HISTORY_FRAGMENT_TRACE_DIR=$trace_dir
      export KELVO_GRASS_FIXTURE=64
      shift 2 ;;
    --grass-capture)
      [ $# -ge 2 ] || { echo "run-main.sh: --grass-capture needs a folder" >&2; exit 2; }
      mkdir -p "$2"
      export DROVAN_GRASS_HISTORY_CAPTURE_DIR=$(cd "$2" && pwd)
      export DROVAN_CINEMATIC_GRASS_COMMITTED_HISTORY=1
      export KELVO_GRASS_CAPTURE_PHASES=11,12,13,14
      export KELVO_GRASS_FIXTURE=${KELVO_GRASS_FIXTURE:-16}
      shift 2 ;;
    *) echo "run-main.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
root=$(cd "$(dirname "$0")/.." && pwd)
# The build's generated assets (city and scanned characters).
export KELVO_GAME_ASSETS=${KELVO_GAME_ASSETS:-$(cd "$build" && pwd)/assets}
# Enough frames for the script's walk and city travel to play out.
export KELVO_FRAMES=${KELVO_FRAMES:-600}
# The Vulkan back end (Mesa's CPU device where no GPU is present), so the
# frames the game draws are the ones a player sees.
export WEBVANE_BACKEND=${WEBVANE_BACKEND:-vulkan}
# A sanitizer build's leak check ignores what Mesa's CPU device and its LLVM
# keep until exit (scripts/lsan-mesa.supp); our own leaks still fail the run.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$root/scripts/lsan-mesa.supp:print_suppressions=0"
# One screenshot of the primary window, written into the build folder.
export KELVO_SCREENSHOT=${KELVO_SCREENSHOT:-$(cd "$build" && pwd)/kelvo_game.png}
# Every frame is drawn, on Mesa's CPU device where no GPU is present: about
# a quarter of a second a frame there in a release build (600 frames in about
# three minutes); the host waits up to 30 minutes and then stops the run.
exec "$build/tools/hud_host/hud_host" --game "$build/game/kelvo_game" --script "$root/tools/hud_host/demo.hud" \
  --timeout "${KELVO_HUD_TIMEOUT:-1800}"
