// The set-up and streaming systems on a plain world: the field after
// start-up, nothing before the start point is ready, then chunks and trunk
// colliders around the camera and the focus.

#include <gtest/gtest.h>

#include "fw/app/main_schedule.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/ecs/world.hpp"
#include "fw/time/time.hpp"
#include "kelvo/game/vegetation/chunk_streaming.hpp"
#include "kelvo/game/vegetation/vegetation_status.hpp"

namespace kelvo::game::vegetation {
namespace {

// One world with its two schedules, shared by the steps of a test. The constructor runs start-up
// itself, so a test begins with set-up already done, while `update` runs only when the test calls
// it; each call is one streaming pass.
struct Systems {
  fw::World world;
  fw::Schedule startup{fw::label<fw::Startup>()};
  fw::Schedule update{fw::label<fw::Update>()};

  Systems() {
    // These resources go in before `startup.run`, and the asset stores begin empty, so whatever
    // they hold afterwards was added by the systems under test.
    world.insert_resource(fw::Assets<fw::Image>{});
    world.insert_resource(fw::Assets<lit_renderer::StandardMaterial>{});
    world.insert_resource(fw::Assets<fw::Mesh>{});
    world.insert_resource(world::CityGround{});
    world.insert_resource(ViewFocus{});
    world.insert_resource(fw::Time<fw::Real>{});
    startup.add_systems(fw::system("setup", &setup_vegetation));
    update.add_systems(fw::system("stream", &stream_vegetation_chunks));
    startup.run(world);
  }
};

TEST(VegetationPlugin, set_up_field_then_streaming_waits_for_the_start_point) {
  Systems s;
  const VegetationField* field = s.world.get_resource<VegetationField>();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->plant_meshes.size(), SPECIES_COUNT * VARIANTS);
  EXPECT_EQ(field->dense_plant_meshes.size(), SPECIES_COUNT * VARIANTS);
  EXPECT_EQ(s.world.resource<fw::Assets<fw::Image>>().len(), 1u);
  const auto& materials = s.world.resource<fw::Assets<lit_renderer::StandardMaterial>>();
  const lit_renderer::StandardMaterial* leaf = materials.get(field->leaf_material.id());
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->alpha_mode, lit_renderer::AlphaMode::mask(0.35f));
  EXPECT_FALSE(leaf->cull_mode.has_value());
  EXPECT_EQ(materials.get(field->bark_material.id())->perceptual_roughness, 0.91f);
  EXPECT_EQ(field->ring_tier, 4);

  // A camera and focus over the first planted cell.
  const CellKey cell = field->instances.begin()->first;
  // The cell comes from `instances`, so it is known to hold plants; taking `begin()` needs set-up
  // to have planted at least one.
  const fw::Vec2 centre = cell_centre(cell);
  s.world.spawn(fw::Transform::from_xyz(centre.x, 2.0f, centre.y), GameCamera{});
  // The centre is a ground-plane Vec2, so its `y` becomes the world z.
  s.world.resource_mut<ViewFocus>().write().focus = {centre.x, 0.0f, centre.y};
  s.update.run(s.world);
  // An empty chunk map alone could also follow a plan that built nothing; the ring tier still at
  // its set-up value of 4 tells the two apart.
  EXPECT_TRUE(s.world.resource<VegetationField>().chunks.empty());
  EXPECT_EQ(s.world.resource<VegetationField>().ring_tier, 4);  // not even planned

  // Nothing but this flag changes between the two runs, so the chunk and collider checked below
  // appear because of it, and within a single update.
  s.world.resource_mut<world::CityGround>().write().spawn_ready = true;
  s.update.run(s.world);
  const VegetationField& after = s.world.resource<VegetationField>();
  EXPECT_TRUE(after.chunks.contains(cell));
  EXPECT_TRUE(after.trunk_colliders.contains(cell));
  EXPECT_GT(s.world.resource<fw::Assets<fw::Mesh>>().len(), 0u);
  const hud::JsonValue status = status_json(after);
  EXPECT_NE(status.as_object().at("residentTrees"), hud::JsonValue(std::uint64_t{0}));
}

}  // namespace
}  // namespace kelvo::game::vegetation
