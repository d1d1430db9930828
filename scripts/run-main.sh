#!/usr/bin/env bash
# Runs the main job from a build folder: the game, headless, for a bounded
# number of frames.
set -euo pipefail
build=${1:-build/release}
exec "$build/game/kelvo_game"
