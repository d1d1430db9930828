/*
 * Derives plant seeds and trunk colliders from plain numbers, and appends transformed vertices and
 * normals to caller-owned lists.
 */
#include "kelvo/game/world/vegetation_items.hpp"

#include <algorithm>
#include <cmath>

namespace kelvo::game::world {
namespace {

constexpr std::array<float, 8> TRUNK_FACTORS = {0.041f, 0.031f, 0.044f, 0.03f, 0.045f, 0.026f, 0.032f, 0.045f};

}  // namespace

std::array<std::uint32_t, 6> plant_variant_seeds(std::uint32_t c) {
  const std::uint32_t m = 4951u * c + 16992u;
  std::array<std::uint32_t, 6> out{};
  // Unsigned arithmetic wraps, so every c is valid. Since 1523 * 5 = 7615, the last seed equals m:
  // c = 0 gives 9377 up to 16992.
  for (std::uint32_t k = 0; k < 6; ++k) out[k] = m + 1523u * k - 7615u;
  return out;
}

TrunkCollider trunk_collider(const TreeTrunk& tree, fw::Vec3 reference) {
  const float w = tree.size;
  const float g = tree.species == 7 ? w * 0.79f : w * 0.47f;
  const float factor = TRUNK_FACTORS[std::min<std::size_t>(tree.species, 7)];
  // Size 10, trunk 4 and species 0 give max(4, 5.3) * 0.041 = 0.2173, with a height g of 4.7.
  // Species above 7 share the last factor.
  const float radius = std::clamp(std::max(tree.trunk, 0.53f * w) * factor, 0.09f, 0.52f);
  const fw::Vec3 at = tree.position - reference;
  return TrunkCollider{{at.x, at.y + g / 2.0f, at.z}, g / 2.0f, radius};
}

void place_vertices(std::span<const fw::Vec3> positions, const fw::Quat& rotation, fw::Vec3 scale,
                    fw::Vec3 translation, std::vector<fw::Vec3>& out) {
  out.reserve(out.size() + positions.size());
  for (const fw::Vec3& p : positions) out.push_back(rotation * (scale * p) + translation);
}

void place_normals(std::span<const fw::Vec3> normals, const fw::Quat& rotation, fw::Vec3 scale,
                   std::vector<fw::Vec3>& out) {
  out.reserve(out.size() + normals.size());
  // Dividing by the scale keeps normals perpendicular under uneven scaling; no scale component may
  // be zero.
  for (const fw::Vec3& n : normals) out.push_back((rotation * (n / scale)).normalize());
}

}  // namespace kelvo::game::world
