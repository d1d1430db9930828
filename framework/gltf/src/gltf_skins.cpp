// Skins: joint lists and inverse bind matrices.

#include <fmt/format.h>

#include "accessors.hpp"
#include "gltf_parts.hpp"

namespace fw::gltf_detail {

// Turns each skin of the model into two labelled assets, the inverse bind matrices first because
// the skin record stores their handle. Joints stay node indices here; spawn_recipe maps them to
// entities later. The first bad joint or matrix list ends the load with an error. On success the
// records come back in skin order, so a node's skin index addresses them directly.
Expected<std::vector<GltfSkin>, GltfError> load_skins(const tinygltf::Model& m, Gltf& out, LoadContext& ctx) {
  std::vector<GltfSkin> records;
  for (std::size_t i = 0; i < m.skins.size(); ++i) {
    const tinygltf::Skin& s = m.skins[i];
    GltfSkin skin;
    skin.index = i;
    skin.name = s.name;
    skin.extras = extras_of(s.extras_json_string);
    for (int j : s.joints) {
      if (j < 0 || static_cast<std::size_t>(j) >= m.nodes.size())
        return unexpected(err(fmt::format("Skin{}: joint node {} does not exist", i, j)));
      skin.joints.push_back(static_cast<std::size_t>(j));
    }
    SkinnedMeshInverseBindposes poses;
    if (s.inverseBindMatrices >= 0) {
      auto matrices = read_mat4(m, s.inverseBindMatrices, fmt::format("Skin{} inverse bind matrices", i));
      if (!matrices) return unexpected(std::move(matrices).error());
      // One matrix per joint; a shorter list would leave joints unbound.
      if (matrices->size() < skin.joints.size())
        return unexpected(err(fmt::format("Skin{}: {} inverse bind matrices for {} joints", i, matrices->size(),
                                          skin.joints.size())));
      // Drops surplus matrices so that matrix k belongs to joint k: 5 matrices for 3 joints keep
      // the first 3.
      matrices->resize(skin.joints.size());
      poses.matrices = std::move(*matrices);
    } else {
      poses.matrices.assign(skin.joints.size(), Mat4::IDENTITY);  // the format's default
    }
    skin.inverse_bindposes = ctx.add_labeled_asset(fmt::format("Skin{}/InverseBindMatrices", i), std::move(poses));
    // Copied, because the next line still needs the record to move it into the result.
    out.skins.push_back(ctx.add_labeled_asset(fmt::format("Skin{}", i), skin));
    records.push_back(std::move(skin));
  }
  return records;
}

}  // namespace fw::gltf_detail
