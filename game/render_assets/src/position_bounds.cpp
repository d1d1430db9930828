/*
 * Boxes positions and reports whether every coordinate is finite, either from a list or while
 * copying them out of strided records.
 */
#include "kelvo/game/render_assets/position_bounds.hpp"

#include "position_box.hpp"

namespace kelvo::game::render_assets {

// An empty list returns true with an inverted box, low at +infinity and high at -infinity.
bool finite_position_bounds(std::span<const fw::Vec3> positions, PositionBounds& bounds) {
  const auto lanes_of = [](const fw::Vec3& p) { return geometry::F32x4::from_lanes(p.x, p.y, p.z, 0.0f); };
  PositionBoxPasses box;
  const std::size_t n = positions.size();
  std::size_t i = 0;
  for (; i + PositionBoxPasses::PASSES <= n; i += PositionBoxPasses::PASSES)
    for (std::size_t k = 0; k < PositionBoxPasses::PASSES; ++k) box.take(k, lanes_of(positions[i + k]));
  // With 10 points, the last two go to passes 0 and 1.
  for (std::size_t k = 0; i < n; ++i, ++k) box.take(k, lanes_of(positions[i]));
  return box.finish(positions, bounds);
}

bool copy_finite_positions(const std::byte* records, std::size_t stride, std::span<fw::Vec3> out,
                           PositionBounds& bounds) {
  return copy_boxed_positions<PositionBoxPasses::PASSES>(records, stride, out, bounds, [](std::size_t, const std::byte*) {});
}

}  // namespace kelvo::game::render_assets
