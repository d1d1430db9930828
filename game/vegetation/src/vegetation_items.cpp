/*
 * Supplies the arithmetic behind plant meshes and trunk colliders: variant seeds, trunk
 * dimensions, and the placing of mesh vertices and normals. The placing functions append to the
 * caller's buffer, so several plants can be merged into one mesh.
 */
#include "kelvo/game/vegetation/vegetation_items.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/game/vegetation/plant_mesh.hpp"

namespace kelvo::game::vegetation {

// The array length must equal VARIANTS, as the mesh builders index it that far. Species 1, variant
// 2 gives 4951 + 9377 + 3046 = 17374.
std::array<std::uint32_t, 6> plant_variant_seeds(std::uint32_t c) {
  std::array<std::uint32_t, 6> out{};
  for (std::uint32_t i = 0; i < 6; ++i) out[i] = 4951u * c + 9377u + 1523u * i;
  return out;
}

TrunkCollider trunk_collider(const VegetationInstance& tree, fw::Vec3 reference) {
  // Collider height is a share of the plant's height: at height 10, 7.9 for the frond species and
  // 4.7 for others.
  const float g = tree.species == FROND_SPECIES ? tree.height * 0.79f : tree.height * 0.47f;
  const float unit = SPECIES[std::min<std::size_t>(tree.species, SPECIES_COUNT - 1)].trunk_radius;
  // Height 10 and width 1 give max(1, 5.3) = 5.3, which is scaled by the species' trunk radius and
  // then held within 0.09 to 0.52.
  const float radius = std::clamp(std::max(tree.width, 0.53f * tree.height) * unit, 0.09f, 0.52f);
  // The plant's y is its base, so the centre is raised by half the collider height.
  return TrunkCollider{{tree.x - reference.x, tree.y - reference.y + g / 2.0f, tree.z - reference.z}, g / 2.0f, radius};
}

std::vector<TrunkCollider> trunk_collider_parts(std::span<const VegetationInstance> trees, fw::Vec3 centre) {
  std::vector<TrunkCollider> out;
  out.reserve(trees.size());
  for (const VegetationInstance& t : trees) out.push_back(trunk_collider(t, centre));
  return out;
}

void place_vertices(std::span<const fw::Vec3> positions, const fw::Quat& rotation, fw::Vec3 scale,
                    fw::Vec3 translation, std::vector<fw::Vec3>& out) {
  out.reserve(out.size() + positions.size());
  // Scale comes first, then rotation, then translation; another order would shear or shift the
  // plant.
  for (const fw::Vec3& p : positions) out.push_back(rotation * (scale * p) + translation);
}

void place_normals(std::span<const fw::Vec3> normals, const fw::Quat& rotation, fw::Vec3 scale,
                   std::vector<fw::Vec3>& out) {
  out.reserve(out.size() + normals.size());
  // Dividing by the scale keeps normals perpendicular to unevenly scaled surfaces, so no scale
  // component may be zero.
  for (const fw::Vec3& n : normals) out.push_back(rotation * (n / scale).normalize());
}

}  // namespace kelvo::game::vegetation
