#pragma once
// Palette colours of the firework show, typed in sRGB, turned linear for
// the lights and particles that draw them.

#include "fw/math/vec3.hpp"

namespace kelvo::game::scenery {

// The sRGB transfer function per channel; channels at or below 0 stay as
// they are.
fw::Vec3 palette_to_linear(fw::Vec3 srgb);

}  // namespace kelvo::game::scenery
