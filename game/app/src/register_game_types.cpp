/*
 * Registers a fixed list of component types with the app and reports their type paths, both by
 * expanding the same compile-time list. Registration also adds the brow-painting system to
 * PostUpdate, so calling it does more than fill the type registry.
 */
#include "kelvo/game/app/register_game_types.hpp"

#include "fw/animation/animation_player.hpp"
#include "fw/app/ecs_reflect.hpp"
#include "fw/gltf/gltf.hpp"
#include "fw/scene/bounds.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"
#include "fw/app/main_schedule.hpp"
#include "fw/ecs/function_system.hpp"
#include "kelvo/game/characters/eyebrows.hpp"

namespace kelvo::game::app {

namespace {

// Carries the types in its template arguments alone; an empty object of it lets the functions
// below deduce the pack.
template <class... T>
struct TypeList {};

// The one list both functions walk, so the names cannot drift from the
// registrations.
using GameTypes =
    TypeList<fw::Name, fw::Transform, fw::GlobalTransform, fw::TransformTreeChanged, fw::Visibility,
             fw::InheritedVisibility, fw::ViewVisibility, fw::ChildOf, fw::Children, fw::Mesh3d,
             lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>, fw::Aabb, fw::SkinnedMesh, fw::MorphWeights,
             fw::MeshMorphWeights, fw::AnimationPlayer, fw::AnimationTargetId, fw::AnimatedBy, fw::GltfExtras,
             fw::GltfSceneExtras, fw::GltfSceneName, fw::GltfMeshExtras, fw::GltfMeshName, fw::GltfMaterialExtras,
             fw::GltfMaterialName>;

// A braced list keeps the pack's order, so entry k is the path of the k-th type in GameTypes.
template <class... T>
std::vector<std::string_view> paths_of(TypeList<T...>) {
  return {fw::type_path<T>()...};
}

// The comma fold registers from left to right, which keeps this order equal to that of paths_of.
template <class... T>
void register_all(fw::App& app, TypeList<T...>) {
  (app.register_component<T>(), ...);
}

}  // namespace

std::vector<std::string_view> game_type_paths() { return paths_of(GameTypes{}); }

void register_game_types(fw::App& app) {
  register_all(app, GameTypes{});
  // The avatar's brows, painted into its body texture after the frame's
  // wardrobe edits.
  app.add_systems(fw::PostUpdate{}, fw::system("kelvo::eyebrows::apply_brows", &eyebrows::apply_brows));
}

}  // namespace kelvo::game::app
