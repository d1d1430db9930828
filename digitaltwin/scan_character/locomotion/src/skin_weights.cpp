/*
 * Computes four joint indices and weights per vertex from the mesh's positions, stores both as
 * attributes and then derives the skinned bounds from them.
 */
#include "kelvo/digitaltwin/scan_character/locomotion/skin_weights.hpp"

#include <array>
#include <vector>

#include "fw/core/fatal.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/body_model.hpp"

namespace kelvo::digitaltwin::scan_character {

void generate_skin_weights(fw::Mesh& mesh, BodySex sex, SkinRegion region,
                           std::optional<std::span<const float>> overrides) {
  // A mesh without Float32x3 positions is left as it was, with neither joint attributes nor bounds
  // added.
  const fw::VertexAttributeValues* values = mesh.attribute(fw::mesh_attributes::POSITION);
  if (values == nullptr) return;
  const std::vector<fw::Vec3>* positions = values->as<fw::Vec3>();
  if (positions == nullptr || values->format() != fw::VertexFormat::Float32x3) return;

  const BodyProxies proxies = body_contact_proxies(sex);
  std::vector<std::array<std::uint16_t, 4>> joints;
  std::vector<fw::Vec4> weights;
  joints.reserve(positions->size());
  weights.reserve(positions->size());
  skin_weights_for_positions(*positions, proxies, region, overrides, 0, joints, weights);
  mesh.insert_attribute(fw::mesh_attributes::JOINT_INDEX, fw::VertexAttributeValues::uint16x4(std::move(joints)));
  mesh.insert_attribute(fw::mesh_attributes::JOINT_WEIGHT, fw::VertexAttributeValues::float32x4(std::move(weights)));
  // The bounds come last because they are built from the joint attributes just inserted. Running
  // again on the same mesh replaces both attributes and bounds.
  if (!fw::generate_skinned_mesh_bounds(mesh)) fw::fatal("generated scan skin is complete");
}

}  // namespace kelvo::digitaltwin::scan_character
