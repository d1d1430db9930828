#!/usr/bin/env bash
# Runs the main job from a build folder: the development HUD host starts
# the game with a loopback port and a fresh token, completes the token
# hand-shake and plays tools/hud_host/demo.hud, every step paced by the
# game's status reports: a walk, a jump and a traversal, the car summoned
# at a car centre and driven past 30 km/h, a venue visit, rain at dusk,
# night and the overview map. Each moment leaves a named screenshot, and
# the game writes a contact sheet of them at exit; the last lines say where.
# The run fails (non-zero) when an await times out, the game prints a fatal
# line or exits with another status than 0.
#
#   scripts/run-main.sh [BUILD]      (default build/release)
set -euo pipefail
build=${1:-build/release}
root=$(cd "$(dirname "$0")/.." && pwd)
build_abs=$(cd "$build" && pwd)
# The build's generated assets (city and scanned characters).
export KELVO_GAME_ASSETS=${KELVO_GAME_ASSETS:-$build_abs/assets}
# The headless clock steps 1/15 s a frame (the fixed update stays at 60
# Hz, four steps a frame), so the demo's game time costs a quarter of the
# frames a 60 Hz clock would draw: about 220 frames. The host ends the game
# once the script has played out (--end-after-script); KELVO_FRAMES only
# bounds a run that stalls, and a run that reaches it before the script's
# end is a failed run.
export KELVO_FRAME_RATE=${KELVO_FRAME_RATE:-15}
export KELVO_FRAMES=${KELVO_FRAMES:-2000}
# The Vulkan back end (Mesa's CPU device where no GPU is present), so the
# frames the game draws are the ones a player sees.
export WEBVANE_BACKEND=${WEBVANE_BACKEND:-vulkan}
# A sanitizer build's leak check ignores what Mesa's CPU device and its LLVM
# keep until exit (scripts/lsan-mesa.supp); our own leaks still fail the run.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$root/scripts/lsan-mesa.supp:print_suppressions=0"
# The named screenshots of each moment and their contact sheet.
shots=${KELVO_SCREENSHOT_DIR:-$build_abs/screenshots}
rm -rf "$shots"
mkdir -p "$shots"
export KELVO_SCREENSHOT_DIR=$shots
width=${KELVO_RUN_WIDTH:-1280}
height=${KELVO_RUN_HEIGHT:-720}
# Every frame is drawn: on Mesa's CPU device about a quarter of a second a
# frame in a release build on an idle machine (about a second on a busy
# one; README.md has the times); the host stops a game that is still
# running after 30 minutes.
status=0
"$build/tools/hud_host/hud_host" --game "$build/game/kelvo_game" --script "$root/tools/hud_host/demo.hud" \
  --width "$width" --height "$height" --timeout "${KELVO_HUD_TIMEOUT:-1800}" --end-after-script || status=$?
echo
echo "run-main.sh: screenshots in $shots:"
for f in "$shots"/*.png; do
  [ -e "$f" ] && echo "  $f"
done
if [ "$status" -ne 0 ]; then
  echo "run-main.sh: the run failed (status $status); see the hud_host lines above" >&2
  exit "$status"
fi
echo "run-main.sh: contact sheet $shots/contact-sheet.png"
