// Scene recipes: the nodes of one glTF scene become entities below the
// SceneRoot entity, each primitive of a mesh node a child entity drawing
// it, with its box. The recipe copies what it needs, so it outlives the loader.

#include <memory>

#include <fmt/format.h>

#include "fw/animation/animation_player.hpp"
#include "fw/core/log.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/world.hpp"
#include "fw/scene/bounds.hpp"
#include "gltf_parts.hpp"

namespace fw::gltf_detail {

namespace {

struct Recipe {
  std::vector<std::size_t> walk;  // nodes in spawn order (parents first)
  std::vector<GltfNode> nodes;
  std::vector<GltfMesh> meshes;
  std::vector<GltfSkin> skins;
  std::vector<AnimationTargetId> targets;
  bool animated = false;
  std::string scene_name;
  std::optional<GltfExtras> scene_extras;
};

void spawn_recipe(const Recipe& r, World& world, Entity root) {
  if (r.animated && !world.get<AnimationPlayer>(root)) world.entity(root).insert(AnimationPlayer{});
  if (!r.scene_name.empty()) world.entity(root).insert(GltfSceneName{r.scene_name});
  if (r.scene_extras) world.entity(root).insert(GltfSceneExtras{r.scene_extras->value});
  std::vector<std::optional<Entity>> entity_of(r.nodes.size());
  std::vector<std::vector<Entity>> primitives_of(r.nodes.size());
  for (std::size_t n : r.walk) {
    const GltfNode& node = r.nodes[n];
    const Entity parent = node.parent && entity_of[*node.parent] ? *entity_of[*node.parent] : root;
    const Entity e = world.spawn(node.transform, Visibility::Inherited,
                                 Name(node.name.empty() ? fmt::format("Node{}", n) : node.name), ChildOf{parent})
                         .id();
    entity_of[n] = e;
    if (node.extras) world.entity(e).insert(*node.extras);
    if (r.animated) world.entity(e).insert(r.targets[n], AnimatedBy{root});
    if (!node.mesh || *node.mesh >= r.meshes.size()) continue;
    const GltfMesh& mesh = r.meshes[*node.mesh];
    std::optional<Handle<Mesh>> first_mesh;
    for (const GltfPrimitive& p : mesh.primitives) {
      if (!first_mesh) first_mesh = p.mesh;
      const std::string name =
          mesh.name.empty() ? fmt::format("Mesh{}/Primitive{}", *node.mesh, p.index) : fmt::format("{}.{}", mesh.name, p.index);
      const Entity pe = world.spawn(Mesh3d{p.mesh}, GltfMeshMaterial{p.material}, Name(name), ChildOf{e}).id();
      // The primitive's box from its positions, as soon as it is spawned:
      // whoever measures the scene when it is ready needs it before the
      // visibility pass would add one.
      if (const auto* store = world.get_resource<Assets<Mesh>>()) {
        if (const Mesh* m = store->get(p.mesh); m && !m->data_taken()) {
          if (auto box = m->compute_aabb()) world.entity(pe).insert(*box);
        }
      }
      if (!node.weights.empty()) world.entity(pe).insert(MeshMorphWeights{node.weights});
      if (p.extras) world.entity(pe).insert(*p.extras);
      if (!mesh.name.empty()) world.entity(pe).insert(GltfMeshName{mesh.name});
      if (mesh.extras) world.entity(pe).insert(GltfMeshExtras{mesh.extras->value});
      if (!p.material_name.empty()) world.entity(pe).insert(GltfMaterialName{p.material_name});
      if (p.material_extras) world.entity(pe).insert(GltfMaterialExtras{p.material_extras->value});
      for (const auto& insert : p.extension_components) insert(world, pe);
      primitives_of[n].push_back(pe);
    }
    if (!node.weights.empty()) world.entity(e).insert(MorphWeights{node.weights, first_mesh});
  }
  // Skins last: their joints may be anywhere in the scene.
  for (std::size_t n : r.walk) {
    const GltfNode& node = r.nodes[n];
    if (!node.skin || *node.skin >= r.skins.size() || primitives_of[n].empty()) continue;
    const GltfSkin& skin = r.skins[*node.skin];
    SkinnedMesh sm{skin.inverse_bindposes, {}};
    bool complete = true;
    for (std::size_t j : skin.joints) {
      if (j >= entity_of.size() || !entity_of[j]) {
        complete = false;
        break;
      }
      sm.joints.push_back(*entity_of[j]);
    }
    if (!complete) {
      FW_WARN("fw::gltf", "Skin{} of node {} has joints outside the scene; the mesh is drawn unskinned", *node.skin, n);
      continue;
    }
    for (Entity pe : primitives_of[n]) world.entity(pe).insert(sm);
  }
}

}  // namespace

Scene make_scene(const Gltf& g, std::size_t s, const std::vector<GltfMesh>& meshes, const std::vector<GltfSkin>& skins,
                 const std::vector<AnimationTargetId>& targets) {
  auto r = std::make_shared<Recipe>();
  r->walk = g.scene_walk(s);
  r->nodes = g.nodes;
  r->meshes = meshes;
  r->skins = skins;
  r->targets = targets;
  r->animated = !g.animations.empty();
  if (s < g.scenes.size()) {
    r->scene_name = g.scenes[s].name;
    r->scene_extras = g.scenes[s].extras;
  }
  return Scene{[r](World& world, Entity root) { spawn_recipe(*r, world, root); }};
}

}  // namespace fw::gltf_detail
