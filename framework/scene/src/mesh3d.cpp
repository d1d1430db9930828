#include "fw/scene/mesh3d.hpp"

#include <algorithm>

#include "fw/asset/asset_plugin.hpp"
#include "fw/ecs/world.hpp"
#include "fw/transform/global_transform.hpp"

namespace fw {

std::vector<Mat4> skin_joint_matrices(const World& world, const SkinnedMesh& skin,
                                      const SkinnedMeshInverseBindposes& bindposes) {
  std::vector<Mat4> out(skin.joints.size(), Mat4::IDENTITY);
  for (std::size_t i = 0; i < skin.joints.size() && i < bindposes.matrices.size(); ++i) {
    if (const auto* g = world.get<GlobalTransform>(skin.joints[i]))
      out[i] = g->to_matrix() * bindposes.matrices[i];
  }
  return out;
}

void register_mesh3d_hooks(World& world) {
  world.register_component_hooks<Mesh3d>().on_add = [](DeferredWorld& w, HookContext ctx) {
    if (auto cls = w.get_mut<VisibilityClass>(ctx.entity)) {
      auto& list = cls->write().classes;
      const TypeId id = TypeId::of<Mesh3d>();
      if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
    }
  };
}

void MeshPlugin::build(App& app) {
  register_mesh3d_hooks(app.world());
  if (app.world().get_resource<AssetServer>()) {
    init_asset<Mesh>(app);
    init_asset<SkinnedMeshInverseBindposes>(app);
  }
}

}  // namespace fw
