#pragma once
// The fixed-size number groups the records share.

#include <array>

namespace kelvo::game {

// x, z on the ground plane (or any pair of single-precision numbers).
using Vec2 = std::array<float, 2>;
// x, y, z, or red, green, blue.
using Vec3 = std::array<float, 3>;

}  // namespace kelvo::game
