/*
 * Keeps the Aabb of mesh entities up to date in the entity's own space, and turns skeleton poses
 * into joint matrices. Two systems run one after the other in PostUpdate: the first takes the box
 * from the mesh asset of unskinned entities, the second follows the joints of skinned ones, and
 * the SkinnedMesh filter keeps them off each other's entities. Both pass over entities with
 * NoFrustumCulling. Per-joint boxes are cached in a SkinnedMeshBounds component between runs.
 */
#include "fw/scene/mesh3d.hpp"

#include <algorithm>

#include "fw/asset/asset_plugin.hpp"
#include "fw/app/main_schedule.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/function_system.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/world.hpp"
#include "fw/transform/global_transform.hpp"

namespace fw {

std::vector<Mat4> skin_joint_matrices(const World& world, const SkinnedMesh& skin,
                                      const SkinnedMeshInverseBindposes& bindposes) {
  // The result has one matrix per joint. A joint without a bind pose or a GlobalTransform keeps
  // the identity, so indices still line up with skin.joints.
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
      // The class list holds each type once, so adding Mesh3d when its id is already listed leaves
      // the list as it is.
      if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
    }
  };
}

namespace {

// The box around a box under a transform: its eight corners carried over.
Aabb transformed_box(const Aabb& b, const Affine3A& t) {
  Vec3 corners[8];
  for (int c = 0; c < 8; ++c) {
    // Bits 0, 1 and 2 of c pick the signs of x, y and z: c = 5 gives (+x, -y, +z).
    const Vec3A corner(c & 1 ? b.half_extents.x : -b.half_extents.x, c & 2 ? b.half_extents.y : -b.half_extents.y,
                       c & 4 ? b.half_extents.z : -b.half_extents.z);
    corners[c] = Vec3(t.transform_point3a(b.center + corner));
  }
  return *Aabb::enclosing(corners);
}

void calculate_mesh_bounds(Commands commands, Option<Res<Assets<Mesh>>> meshes,
                           Query<std::tuple<Entity, Ref<Mesh3d>, Has<Aabb>>, Without<SkinnedMesh>,
                                 Without<NoFrustumCulling>>
                               entities) {
  if (!meshes) return;
  entities.for_each([&](Entity e, Ref<Mesh3d> m, bool has_aabb) {
    // An entity that has a box is revisited only when its Mesh3d is flagged as changed, which
    // mark_meshes_changed_by_asset also does when the asset itself changes.
    if (has_aabb && !m.is_changed()) return;
    const Mesh* mesh = (*meshes)->get(m->handle.id());
    if (!mesh) return;  // not loaded yet: tried again next frame
    std::optional<Aabb> box = mesh->aabb;
    if (!box && !mesh->data_taken()) box = mesh->compute_aabb();
    if (box) commands.entity(e).insert(*box);
  });
}

void update_skinned_bounds(World& world) {
  const auto* meshes = world.get_resource<Assets<Mesh>>();
  const auto* poses = world.get_resource<Assets<SkinnedMeshInverseBindposes>>();
  if (!meshes || !poses) return;
  struct Pending {
    Entity entity;
    std::optional<SkinnedMeshBounds> fresh;  // set when the joint boxes were (re)built
    std::optional<Aabb> box;
  };
  // Results are collected first and inserted once the query is finished, because inserting
  // components restructures the storage being iterated.
  std::vector<Pending> out;
  {
    SystemState<Query<std::tuple<Entity, const Mesh3d&, const SkinnedMesh&, const GlobalTransform&,
                                 Option<const SkinnedMeshBounds&>>,
                      Without<NoFrustumCulling>>>
        state(world);
    auto [q] = state.get(world);
    q.for_each([&](Entity e, const Mesh3d& m, const SkinnedMesh& skin, const GlobalTransform& g,
                   Option<const SkinnedMeshBounds&> cached_opt) {
      const SkinnedMeshBounds* cached = cached_opt ? cached_opt.get() : nullptr;
      Pending p{e, std::nullopt, std::nullopt};
      const SkinnedMeshBounds* bounds = cached;
      // The cache is keyed by mesh id. On a hit the assets are not read, so the box still follows
      // the joints after the mesh data was taken.
      if (!cached || !(cached->mesh == m.handle.id())) {
        const Mesh* mesh = meshes->get(m.handle.id());
        const SkinnedMeshInverseBindposes* ibp = poses->get(skin.inverse_bindposes.id());
        if (!mesh || !ibp || mesh->data_taken()) return;  // not loaded yet
        p.fresh = SkinnedMeshBounds{m.handle.id(), skinned_aabb(*mesh, ibp->matrices)};
        bounds = &*p.fresh;
      }
      std::vector<Affine3A> joint_world(skin.joints.size(), Affine3A::IDENTITY);
      for (std::size_t i = 0; i < skin.joints.size(); ++i)
        if (const auto* jg = world.get<GlobalTransform>(skin.joints[i])) joint_world[i] = jg->affine();
      if (auto world_box = skinned_world_aabb(bounds->joints, joint_world))
        p.box = transformed_box(*world_box, g.affine().inverse());
      out.push_back(std::move(p));
    });
  }
  for (Pending& p : out) {
    if (p.fresh) world.entity(p.entity).insert(std::move(*p.fresh));
    if (p.box) world.entity(p.entity).insert(*p.box);
  }
}

}  // namespace

void MeshPlugin::build(App& app) {
  register_mesh3d_hooks(app.world());
  // The systems are added only if the AssetServer resource exists by now, so it must be in the
  // world before this plugin is built.
  if (app.world().get_resource<AssetServer>()) {
    init_asset<Mesh>(app);
    init_asset<SkinnedMeshInverseBindposes>(app);
    app.add_systems(PostUpdate{}, chain(system("fw::calculate_mesh_bounds", &calculate_mesh_bounds),
                                        system("fw::update_skinned_bounds", &update_skinned_bounds))
                                      .in_set(VisibilitySystems::CalculateBounds));
  }
}

}  // namespace fw
