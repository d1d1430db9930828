#pragma once
// Per-tree and per-vertex work of the vegetation: the seeds of a species'
// six plant variants, the trunk colliders of a cell's trees, and the
// placement of plant vertices and normals into a chunk.
//
// Pure. Species indices are 0..7; beyond that the trunk radius of the last
// species is used.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"
#include "kelvo/game/vegetation/plant_table.hpp"

namespace kelvo::game::vegetation {

// 4951 c + 9377 + 1523 i for i = 0..5, wrapping in 32 bits.
std::array<std::uint32_t, 6> plant_variant_seeds(std::uint32_t species_index);

// An upright cylinder, no rotation.
struct TrunkCollider {
  fw::Vec3 centre;  // relative to the reference point
  float half_height = 0.0f;
  float radius = 0.0f;  // 0.09..0.52
  friend bool operator==(const TrunkCollider&, const TrunkCollider&) = default;
};

// Length 0.79 (fronds) or 0.47 of the height; radius max(width, 0.53
// height) times the species' trunk radius, clamped to [0.09, 0.52].
TrunkCollider trunk_collider(const VegetationInstance& tree, fw::Vec3 reference);
// One cylinder per tree of the cell, in list order, around the cell centre.
std::vector<TrunkCollider> trunk_collider_parts(std::span<const VegetationInstance> trees, fw::Vec3 centre);

// rotation * (scale * p) + translation, appended.
void place_vertices(std::span<const fw::Vec3> positions, const fw::Quat& rotation, fw::Vec3 scale,
                    fw::Vec3 translation, std::vector<fw::Vec3>& out);
// rotation * normalize(n / scale), appended.
void place_normals(std::span<const fw::Vec3> normals, const fw::Quat& rotation, fw::Vec3 scale,
                   std::vector<fw::Vec3>& out);

}  // namespace kelvo::game::vegetation
