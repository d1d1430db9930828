#pragma once
// One closed piece of a soft body's surface whose enclosed volume the
// volume constraint keeps near its rest value.

#include <cstdint>
#include <vector>

namespace kelvo::physics {

struct SoftVolumeRegion {
  // Indices into the body's `surface_triangles`, ascending.
  std::vector<std::uint32_t> triangles;
  // The particles of those triangles, ascending, no repeats.
  std::vector<std::uint32_t> particles;
  // Signed volume enclosed by the triangles in the rest shape.
  float rest_volume = 0.f;
  // Accumulated impulse of the region's constraint (warm start); carried
  // over by rebuilds.
  float warm_start = 0.f;
  // 1: the constraint negates its target (an inside-out region).
  std::uint8_t orientation_flipped = 0;
};

}  // namespace kelvo::physics
