// The cloth motion system over hand-made characters wearing a tube coat:
// which characters are simulated within the budget, the rig requests, the
// leg push of a colliding coat at budget 0 and the status writes.

#include "kelvo/digitaltwin/apparel/cloth_motion_system.hpp"

#include <gtest/gtest.h>

#include "../motion/tests/cloth_fixture.hpp"
#include "../motion/tests/cloth_walk_rig.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/scene/camera.hpp"
#include "fw/testing/task_pools.hpp"

namespace kelvo::apparel {
namespace {

using testing::geometry_of;
using testing::PartShape;
using testing::RESPONSE;
using testing::WalkRig;

struct ClothWorld {
  fw::App app;
  fw::SystemId system;
  fw::Entity camera;
  std::vector<fw::Entity> characters;
  float clock = 0.0f;

  explicit ClothWorld(engine::QualityProfile quality) {
    fw::testing::init_task_pools();
    fw::AssetPlugin assets;
    assets.server_settings.inline_tasks = true;
    app.add_plugins(std::move(assets));
    fw::init_asset<fw::Mesh>(app);
    app.world().insert_resource(fw::Time<>{});
    app.world().insert_resource(engine::DynamicQualityController(quality, quality, 60.0f));
    app.world().insert_resource(ClothMotionSummary{});
    camera = app.world().spawn(fw::Camera{}, fw::Camera3d{}, fw::GlobalTransform::from_xyz(0.0f, 1.0f, 0.0f)).id();
    system = app.world().register_system(fw::sys<&update_cloth_motion>);
  }

  // A character `z` metres in front of the camera in a coat tube of this
  // radius (0.3 clears the legs, 0.12 lies inside them).
  fw::Entity spawn(float z, bool collides, float radius = 0.3f) {
    garments::GarmentMeshBuilder g = geometry_of({PartShape{.radius = radius, .bottom = 0.45f, .top = 1.3f}});
    g.open_front = true;
    g.long_open_front = collides;
    WardrobeSlotMesh slot;
    slot.cloth = GarmentCloth::fit_to_body(*GarmentCloth::build(g, GarmentSlot::Coat, QualityTier::Ultra, RESPONSE),
                                           testing::male_body(), GarmentSlot::Coat, {});
    slot.mesh = app.world().resource_mut<fw::Assets<fw::Mesh>>().write().add(g.into_mesh(true));
    WardrobeMeshes record;
    const std::uint64_t particles = slot.cloth->particles.size();
    record.slots[static_cast<std::size_t>(GarmentSlot::Coat)] = std::move(slot);
    WardrobeStatus status;
    status.cloth_particles = particles;
    characters.push_back(app.world()
                             .spawn(fw::GlobalTransform::from_xyz(0.0f, 0.0f, z), fw::InheritedVisibility::VISIBLE,
                                    WalkRig{}.rig, std::move(record), status)
                             .id());
    return characters.back();
  }

  // One frame; every rig takes one step of the walk.
  void frame() {
    clock += 1.0f / 60.0f;
    app.world().resource_mut<fw::Time<>>().write().advance_by(fw::Duration::from_secs_f64(1.0 / 60.0));
    WalkRig walk;
    walk.walk(clock, 1.4f);
    for (fw::Entity c : characters) {
      Rig& r = app.world().get_mut<Rig>(c)->write();
      r.joint_matrices = walk.rig.joint_matrices;
      r.foot_points = walk.rig.foot_points;
    }
    app.world().run_system(system);
  }

  const GarmentCloth& coat(fw::Entity c) {
    return *app.world().get<WardrobeMeshes>(c)->slots[static_cast<std::size_t>(GarmentSlot::Coat)]->cloth;
  }
  std::uint8_t garment_rig(fw::Entity c) { return app.world().get<Rig>(c)->garment_rig; }
  bool on_targets(fw::Entity c) {
    for (const ClothParticle& p : coat(c).particles)
      if (!(p.position == p.target)) return false;
    return true;
  }
  void move_to(fw::Entity c, float z) {
    app.world().get_mut<fw::GlobalTransform>(c)->write() = fw::GlobalTransform::from_xyz(0.0f, 0.0f, z);
  }
};

TEST(ClothMotion, budget_eight_simulates_the_six_nearest_and_the_seventh_restarts_when_it_reenters) {
  ClothWorld w(engine::QualityProfile::Ultra);
  ASSERT_EQ(w.app.world().resource<engine::DynamicQualityController>().applied().cloth_iterations, 8u);
  std::vector<fw::Entity> people;
  for (int i = 0; i < 7; ++i) people.push_back(w.spawn(1.0f + static_cast<float>(i), false));
  for (int f = 0; f < 40; ++f) w.frame();
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(w.garment_rig(people[i]), 1) << i;
    EXPECT_GT(w.coat(people[i]).last_displacement, 0.0f) << i;
    EXPECT_FALSE(w.on_targets(people[i])) << i;
  }
  EXPECT_EQ(w.garment_rig(people[6]), 0);
  EXPECT_TRUE(w.on_targets(people[6]));
  EXPECT_EQ(w.app.world().get<WardrobeStatus>(people[6])->cloth_displacement, 0.0f);
  const ClothMotionSummary& s = w.app.world().resource<ClothMotionSummary>();
  EXPECT_EQ(s.simulated, 6u);
  EXPECT_EQ(s.characters, 7u);
  EXPECT_EQ(s.budget, 8u);
  EXPECT_GT(s.largest_displacement, 0.0f);

  // The seventh comes nearest: it restarts on the body, then swings.
  w.move_to(people[6], 0.5f);
  w.frame();
  EXPECT_EQ(w.garment_rig(people[6]), 1);
  EXPECT_EQ(w.garment_rig(people[5]), 0);
  EXPECT_TRUE(w.on_targets(people[6]));
  EXPECT_EQ(w.coat(people[6]).time_accumulator, 0.0f);
  for (int f = 0; f < 10; ++f) w.frame();
  EXPECT_FALSE(w.on_targets(people[6]));
  // The one pushed out of the six is put back on its body.
  EXPECT_TRUE(w.on_targets(people[5]));
}

TEST(ClothMotion, budget_zero_simulates_none_but_a_near_colliding_coat_is_still_pushed_out_of_the_legs) {
  ClothWorld w(engine::QualityProfile::Eco);
  ASSERT_EQ(w.app.world().resource<engine::DynamicQualityController>().applied().cloth_iterations, 0u);
  const fw::Entity near = w.spawn(3.0f, true, 0.12f);
  const fw::Entity far = w.spawn(20.0f, true, 0.12f);
  const fw::Entity plain = w.spawn(2.0f, false, 0.12f);
  w.frame();
  EXPECT_EQ(w.garment_rig(near), 1);
  EXPECT_EQ(w.garment_rig(far), 0);
  EXPECT_EQ(w.garment_rig(plain), 0);
  // The pose arrives one frame after the request: from then on the legs push.
  w.frame();
  const auto pushed = [&](fw::Entity c) {
    const fw::Handle<fw::Mesh>& h = w.app.world().get<WardrobeMeshes>(c)->slots[1]->mesh;
    const fw::Mesh& mesh = *w.app.world().resource<fw::Assets<fw::Mesh>>().get(h);
    const auto& positions = *mesh.attribute(fw::mesh_attributes::POSITION)->as<fw::Vec3>();
    for (const ClothBinding& b : w.coat(c).bindings)
      if (positions[b.vertex] != b.rest) return true;
    return false;
  };
  EXPECT_TRUE(pushed(near));
  EXPECT_TRUE(w.on_targets(near));  // budget 0: no swing
  EXPECT_FALSE(pushed(far));
  EXPECT_FALSE(pushed(plain));
  EXPECT_EQ(w.app.world().resource<ClothMotionSummary>().simulated, 0u);
  EXPECT_GT(w.app.world().resource<ClothMotionSummary>().mesh_uploads, 0u);
}

// The game's camera, blended into the map view, stands hundreds of metres
// above the walking character; a later-ordered camera beside it (the
// render-scale present camera) or an inactive one does not count.
TEST(ClothMotion, distances_are_taken_from_the_lowest_order_active_camera) {
  ClothWorld w(engine::QualityProfile::Eco);
  const fw::Entity near = w.spawn(3.0f, true, 0.12f);
  w.app.world().get_mut<fw::GlobalTransform>(w.camera)->write() = fw::GlobalTransform::from_xyz(0.0f, 231.0f, 3.0f);
  fw::Camera later;
  later.order = 1;
  w.app.world().spawn(later, fw::Camera3d{}, fw::GlobalTransform::from_xyz(0.0f, 1.0f, 0.0f));
  fw::Camera off;
  off.order = -1;
  off.is_active = false;
  w.app.world().spawn(off, fw::Camera3d{}, fw::GlobalTransform::from_xyz(0.0f, 1.0f, 0.0f));
  w.frame();
  w.frame();
  EXPECT_EQ(w.garment_rig(near), 0);
  EXPECT_EQ(w.app.world().get<WardrobeStatus>(near)->cloth_displacement, 0.0f);

  // With the lifted camera switched off, the later one is the viewpoint.
  w.app.world().get_mut<fw::Camera>(w.camera)->write().is_active = false;
  w.frame();
  EXPECT_EQ(w.garment_rig(near), 1);
  w.frame();
  EXPECT_GT(w.app.world().get<WardrobeStatus>(near)->cloth_displacement, 0.0f);
}

TEST(ClothMotion, the_status_is_written_only_when_the_displacement_changes) {
  ClothWorld w(engine::QualityProfile::Ultra);
  const fw::Entity walker = w.spawn(2.0f, false);
  const fw::Tick spawned = w.app.world().get_mut<WardrobeStatus>(walker)->last_changed();
  w.frame();  // the restart: on the body, displacement 0 as stored
  const fw::Tick quiet = w.app.world().get_mut<WardrobeStatus>(walker)->last_changed();
  EXPECT_EQ(quiet, spawned);
  for (int f = 0; f < 5; ++f) w.frame();
  EXPECT_GT(w.app.world().get<WardrobeStatus>(walker)->cloth_displacement, 0.0f);
  // A swinging coat marks its mesh modified each frame it moved.
  EXPECT_FALSE(w.app.world().resource_mut<fw::Assets<fw::Mesh>>().write().queued_events().empty());
  EXPECT_NE(w.app.world().get_mut<WardrobeStatus>(walker)->last_changed(), quiet);

  // Hidden: not simulated, back on the body once, then idle with 0 stored once.
  w.app.world().get_mut<fw::InheritedVisibility>(walker)->write() = fw::InheritedVisibility::HIDDEN;
  w.frame();
  w.frame();
  EXPECT_EQ(w.app.world().get<WardrobeStatus>(walker)->cloth_displacement, 0.0f);
  const fw::Tick settled = w.app.world().get_mut<WardrobeStatus>(walker)->last_changed();
  auto& events = w.app.world().resource_mut<fw::Assets<fw::Mesh>>().write().queued_events();
  events.clear();
  w.frame();
  w.frame();
  EXPECT_EQ(w.app.world().get_mut<WardrobeStatus>(walker)->last_changed(), settled);
  // Idle: the mesh is neither written nor marked modified.
  EXPECT_TRUE(w.app.world().resource_mut<fw::Assets<fw::Mesh>>().write().queued_events().empty());
  EXPECT_EQ(w.garment_rig(walker), 0);
}

}  // namespace
}  // namespace kelvo::apparel
