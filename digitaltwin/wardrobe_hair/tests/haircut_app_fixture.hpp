/*
 * Drives a fresh app for each test: a test spawns a character, calls frame() and reads the
 * resulting components and asset stores. SetUp registers the image and mesh stores before adding
 * the hair plugin, then adds the clock that frame() needs. Each frame() moves the clock, updates
 * the app and then appends new asset events to two vectors. The cursors persist between frames, so
 * an event is collected once, and the vectors grow until a test clears them.
 */
#pragma once
// A headless app with the wardrobe-hair plugin, the mesh, image and hair
// material stores, transform propagation and a clock stepped by hand.
// Characters are plain entities with a head child; the asset events of
// both stores are collected frame by frame.

#include <gtest/gtest.h>

#include <vector>

#include "fw/app.hpp"
#include "fw/asset.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/scene/image.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/testing/task_pools.hpp"
#include "fw/time/time.hpp"
#include "fw/transform/transform_plugin.hpp"
#include "kelvo/digitaltwin/hair/hair_physics_rig.hpp"
#include "kelvo/digitaltwin/hair/wardrobe_hair.hpp"
#include "kelvo/digitaltwin/human_hair/hair_material.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/wardrobe_hair_plugin.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/wardrobe_instance.hpp"

namespace haircut_test {

namespace hair = kelvo::digitaltwin::hair;

class HaircutApp : public ::testing::Test {
protected:
  void SetUp() override {
    fw::testing::init_task_pools();
    fw::AssetPlugin assets;
    assets.server_settings.inline_tasks = true;
    app.add_plugins(std::move(assets), fw::TransformPlugin{});
    fw::init_asset<fw::Image>(app);
    fw::init_asset<fw::Mesh>(app);
    app.add_plugins(hair::WardrobeHairPlugin{});
    app.world().insert_resource(fw::Time<>{});
  }

  // The clock moves before the update, so the systems of this frame already see the step of `dt`
  // seconds.
  void frame(double dt = 1.0 / 60.0) {
    app.world().resource_mut<fw::Time<>>().write().advance_by(fw::Duration::from_secs_f64(dt));
    app.update();
    for (const auto& e : mesh_cursor.read(app.world().resource<fw::Messages<fw::AssetEvent<fw::Mesh>>>()))
      mesh_events.push_back(e);
    for (const auto& e :
         material_cursor.read(app.world().resource<fw::Messages<fw::AssetEvent<hair::HairMaterial>>>()))
      material_events.push_back(e);
  }

  // A character at `at` whose head (the rig's first entity) sits 1.6 m up.
  fw::Entity spawn_character(hair::WardrobeHair choice, fw::Vec3 at = {0.0f, 0.0f, 0.0f}) {
    fw::World& w = app.world();
    const fw::Entity character = w.spawn(fw::Transform::from_translation(at)).id();
    // The head has to exist before the rig is inserted, because the rig stores its entity. The
    // other joints stay empty.
    const fw::Entity head = w.spawn(fw::Transform::from_xyz(0.0f, 1.6f, 0.0f), fw::ChildOf{character}).id();
    w.insert(character, std::move(choice), hair::hair_physics::HairPhysicsRig{.head = head, .chest = {}, .neck = {}, .upper_arm_left = {}, .upper_arm_right = {}});
    return character;
  }

  // Null until a haircut is built and again after its release. Fetch it anew after a frame, since
  // a release removes the component.
  const hair::WardrobeInstance* instance(fw::Entity e) { return app.world().get<hair::WardrobeInstance>(e); }
  const hair::WardrobePerfStatus* status(fw::Entity e) { return app.world().get<hair::WardrobePerfStatus>(e); }
  // write() marks the choice as changed, which is how an edit reaches the build on the next frame.
  hair::WardrobeHair& choice(fw::Entity e) { return app.world().get_mut<hair::WardrobeHair>(e)->write(); }
  const fw::Assets<fw::Mesh>& meshes() { return app.world().resource<fw::Assets<fw::Mesh>>(); }
  const fw::Assets<hair::HairMaterial>& materials() {
    return app.world().resource<fw::Assets<hair::HairMaterial>>();
  }

  fw::App app;
  fw::MessageCursor<fw::AssetEvent<fw::Mesh>> mesh_cursor;
  fw::MessageCursor<fw::AssetEvent<hair::HairMaterial>> material_cursor;
  std::vector<fw::AssetEvent<fw::Mesh>> mesh_events;
  std::vector<fw::AssetEvent<hair::HairMaterial>> material_events;
};

}  // namespace haircut_test
