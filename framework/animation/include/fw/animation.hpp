#pragma once
#include "fw/animation/animation_clip.hpp"
#include "fw/animation/animation_player.hpp"
#include "fw/animation/sampling.hpp"
