#pragma once
// Per-tree and per-vertex work of the vegetation: the seeds of a species'
// six plant variants, a tree's trunk collider, and the placement of plant
// vertices and normals into a chunk.
//
// Pure. Species indices are 0..7; beyond that the trunk factor of the last
// species is used.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"

namespace kelvo::game::world {

// m + 1523 k - 7615 for k = 0..5 with m = 4951 c + 16992, wrapping in 32 bits.
std::array<std::uint32_t, 6> plant_variant_seeds(std::uint32_t species_index);

struct TreeTrunk {
  fw::Vec3 position;       // the tree's world position
  float size = 0.0f;       // the tree's size value w
  float trunk = 0.0f;      // the tree's trunk value k
  std::uint8_t species = 0;
};

// An upright cylinder, no rotation.
struct TrunkCollider {
  fw::Vec3 centre;  // relative to the reference point
  float half_height = 0.0f;
  float radius = 0.0f;  // 0.09..0.52
  friend bool operator==(const TrunkCollider&, const TrunkCollider&) = default;
};

TrunkCollider trunk_collider(const TreeTrunk& tree, fw::Vec3 reference);

// rotation * (scale * p) + translation, appended.
void place_vertices(std::span<const fw::Vec3> positions, const fw::Quat& rotation, fw::Vec3 scale,
                    fw::Vec3 translation, std::vector<fw::Vec3>& out);
// normalize(rotation * (n / scale)), appended.
void place_normals(std::span<const fw::Vec3> normals, const fw::Quat& rotation, fw::Vec3 scale,
                   std::vector<fw::Vec3>& out);

}  // namespace kelvo::game::world
