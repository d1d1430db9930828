/*
 * Checks that registering the game's types lets components be handled by type path alone. One
 * hand-written list of paths drives both tests: the first compares it with what the game reports
 * and with what a fresh app's registry holds before and after registration, the second uses it to
 * copy components from one entity to another through the reflection data found under each path.
 * Each test builds its own app, and registration has to come before the lookups that need the new
 * types.
 */
#include "kelvo/game/app/register_game_types.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fw/animation/animation_player.hpp"
#include "fw/app/reflect_component.hpp"
#include "fw/gltf/gltf.hpp"
#include "fw/scene/bounds.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/transform/transform.hpp"

namespace kelvo::game::app {
namespace {

// Order matters as well as content: the list is compared element by element with the reported
// paths, and its new entries with the registry's iteration order. A type added to the game's list
// must be added here at the same position, spelled exactly as its registered path.
const std::vector<std::string> LISTED = {
    "fw::Name",
    "fw::Transform",
    "fw::GlobalTransform",
    "fw::TransformTreeChanged",
    "fw::Visibility",
    "fw::InheritedVisibility",
    "fw::ViewVisibility",
    "fw::ChildOf",
    "fw::Children",
    "fw::Mesh3d",
    "volmar_pbr::mesh_material::MeshMaterial3d<volmar_pbr::pbr_material::StandardMaterial>",
    "fw::Aabb",
    "fw::SkinnedMesh",
    "fw::MorphWeights",
    "fw::MeshMorphWeights",
    "fw::AnimationPlayer",
    "fw::AnimationTargetId",
    "fw::AnimatedBy",
    "fw::GltfExtras",
    "fw::GltfSceneExtras",
    "fw::GltfSceneName",
    "fw::GltfMeshExtras",
    "fw::GltfMeshName",
    "fw::GltfMaterialExtras",
    "fw::GltfMaterialName",
};

TEST(RegisterGameTypes, the_registry_knows_every_listed_type_by_path_with_component_reflection) {
  const std::vector<std::string_view> paths = game_type_paths();
  ASSERT_EQ(std::vector<std::string>(paths.begin(), paths.end()), LISTED);

  fw::App app;
  // A new app knows only the ECS's own components of the list.
  std::set<std::string> before;
  // Must run before registration, since the set later separates types that were already present
  // from those the call adds.
  for (const std::string& path : LISTED)
    if (app.type_registry().get_with_type_path(path)) before.insert(path);
  EXPECT_EQ(before, (std::set<std::string>{"fw::Name", "fw::ChildOf", "fw::Children"}));

  register_game_types(app);
  const fw::TypeRegistry& registry = app.type_registry();
  for (const std::string& path : LISTED) {
    const fw::TypeRegistration* r = registry.get_with_type_path(path);
    // Stops the test here because the checks below dereference the entry; those use EXPECT, so one
    // run reports every kind of reflection data that is absent.
    ASSERT_NE(r, nullptr) << path;
    EXPECT_NE(r->data<fw::ReflectComponent>(), nullptr) << path;
    EXPECT_NE(r->data<fw::ReflectFromReflect>(), nullptr) << path;
    EXPECT_NE(r->data<fw::ReflectDefault>(), nullptr) << path;
  }
  // The new ones were registered in the listed order (field types may come
  // between them).
  std::vector<std::string> order;
  // Keeps just the listed paths that were new. With 25 listed and 3 known beforehand, 22 should
  // remain, in list order.
  for (const fw::TypeRegistration* r : registry.iter())
    if (std::find(LISTED.begin(), LISTED.end(), r->type_path()) != LISTED.end() && !before.count(r->type_path()))
      order.push_back(r->type_path());
  std::vector<std::string> expected;
  for (const std::string& path : LISTED)
    if (!before.count(path)) expected.push_back(path);
  EXPECT_EQ(order, expected);
}

// What a glTF node carries survives a trip through reflection alone: every
// listed component is read from one entity by type path and inserted on
// another, which then reads back the same value. Components the source does
// not carry go over as their defaults.
TEST(RegisterGameTypes, every_listed_component_copies_between_entities_by_type_path) {
  fw::App app;
  register_game_types(app);
  fw::World& w = app.world();
  const fw::Entity parent = w.spawn().id();
  const fw::Entity source = w.spawn(fw::Transform::from_xyz(1.0f, 2.0f, 3.0f), fw::Visibility::Hidden,
                                    fw::Name("wheel"), fw::ChildOf{parent},
                                    fw::Aabb{fw::Vec3A(1.0f, 0.0f, 0.0f), fw::Vec3A(0.5f, 0.5f, 0.5f)})
                               .id();
  w.entity(source).insert(fw::MorphWeights{{0.25f, 0.75f}, std::nullopt}, fw::MeshMorphWeights{{0.25f, 0.75f}},
                          fw::AnimationPlayer{std::nullopt, 1.5f, 2.0f, true, false}, fw::AnimatedBy{parent},
                          fw::GltfExtras{"{\"grip\":1.5}"}, fw::GltfMeshName{"Leg"}, fw::GltfMaterialName{"Skin"},
                          fw::GltfMaterialExtras{"{}"}, fw::GltfSceneName{"Scene"});
  const fw::Entity target = w.spawn().id();
  const fw::TypeRegistry& registry = app.type_registry();
  for (const std::string& path : LISTED) {
    SCOPED_TRACE(path);
    const fw::TypeRegistration* r = registry.get_with_type_path(path);
    const auto& rc = *r->data<fw::ReflectComponent>();
    // An absent component still exercises insertion: the source has no fw::GltfSceneExtras, for
    // instance, so the default built from its registration is inserted on the target.
    const std::optional<fw::DynamicValue> value =
        rc.contains(w, source) ? rc.reflect(w, source) : std::optional(r->data<fw::ReflectDefault>()->dynamic());
    ASSERT_TRUE(value);
    ASSERT_TRUE(rc.insert(w, target, *value));
    ASSERT_TRUE(rc.contains(w, target));
    // Compares right after this insertion, so a change made by a later one would go unnoticed
    // here; the spot checks after the loop read the target's final state.
    EXPECT_EQ(rc.reflect(w, target), value) << fw::debug(*value);
  }
  // Spot checks that the values are the source's, not defaults.
  EXPECT_EQ(w.get<fw::Transform>(target)->translation, fw::Vec3(1.0f, 2.0f, 3.0f));
  EXPECT_EQ(*w.get<fw::Visibility>(target), fw::Visibility::Hidden);
  EXPECT_EQ(w.get<fw::Name>(target)->as_str(), "wheel");
  EXPECT_EQ(w.get<fw::ChildOf>(target)->parent, parent);
  EXPECT_EQ(w.get<fw::MorphWeights>(target)->weights, (std::vector<float>{0.25f, 0.75f}));
  EXPECT_EQ(w.get<fw::AnimationPlayer>(target)->speed, 2.0f);
  EXPECT_EQ(w.get<fw::GltfMaterialName>(target)->name, "Skin");
}

}  // namespace
}  // namespace kelvo::game::app
