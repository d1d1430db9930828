// The hair physics plugin in a headless app: its name, the simulation
// running in the post-update schedule, and the GPU records only with a
// render sub-app.

#include "kelvo/digitaltwin/hair_physics/hair_physics_plugin.hpp"

#include <gtest/gtest.h>

#include "fw/app/main_schedule.hpp"
#include "fw/app/sub_app.hpp"
#include "fw/extract/extract.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/testing/task_pools.hpp"
#include "fw/time/time_plugin.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/digitaltwin/hair/hair_physics_records.hpp"
#include "kelvo/digitaltwin/hair/hair_physics_rig.hpp"
#include "kelvo/digitaltwin/hair_physics/gpu/gpu_job.hpp"

namespace kelvo::digitaltwin::hair::hair_physics {
namespace {

TEST(HairPhysicsPlugin, is_named_by_its_type_path_and_simulates_after_update) {
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::MinimalPlugins{});
  app.add_plugins(HairPhysicsPlugin{});
  EXPECT_TRUE(app.is_plugin_added("drovan_digitaltwin::hair_physics::HairPhysicsPlugin"));

  fw::World& world = app.world();
  fw::Transform head;
  head.translation = fw::Vec3(0.0f, 1.6f, 0.0f);
  const fw::Entity character = world.spawn(fw::Transform{}).id();
  const fw::Entity head_bone = world.spawn(head, fw::ChildOf{character}).id();
  HairGuideRest rest;
  rest.revision = 2;
  rest.guides = {{{0.0f, 0.1f, 0.1f}, {0.0f, 0.07f, 0.1f}, {0.0f, 0.04f, 0.1f}}};
  HairPhysicsRig rig;
  // The rig names the head bone directly, so the character needs no DigitalHuman and no bone
  // looked up by name.
  rig.head = head_bone;
  world.insert(character, std::move(rest), rig);
  world.flush();
  // A single update has to be enough for the motion to appear, since the checks below read it at
  // once.
  app.update();
  const HairGuideMotion* m = world.get<HairGuideMotion>(character);
  // A fatal check, as the lines below dereference the pointer.
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->revision, 2u);
  EXPECT_NE(m->status, HairGuideStatus::NoHeadBone);
  // The w axis is the translation column: the character is at the origin and the bone 1.6 above
  // it.
  EXPECT_EQ(m->head_pose.w_axis.y, 1.6f);
  EXPECT_FALSE(world.contains_resource<gpu::GpuState>()) << "without a render sub-app every character is on the CPU";
  EXPECT_FALSE(world.contains_resource<gpu::GpuDispatch>());
}

TEST(HairPhysicsPlugin, with_a_render_sub_app_it_keeps_the_gpu_job_records) {
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::MinimalPlugins{});
  // An empty sub-app under the render label is enough to switch the records on, with no renderer
  // behind it. It is put in before the plugin is added, and the records are checked without an
  // update in between.
  app.insert_sub_app(fw::label<fw::RenderApp>(), std::make_unique<fw::SubApp>());
  app.add_plugins(HairPhysicsPlugin{});
  ASSERT_TRUE(app.world().contains_resource<gpu::GpuState>());
  const gpu::GpuState& state = app.world().resource<gpu::GpuState>();
  EXPECT_FALSE(state.job.has_value());
  // Counting starts at zero; the first job gets generation 1.
  EXPECT_EQ(state.next_generation, 0u);
  EXPECT_EQ(state.retry_after, 0.0);
  ASSERT_TRUE(app.world().contains_resource<gpu::GpuDispatch>());
  EXPECT_FALSE(app.world().resource<gpu::GpuDispatch>().job.has_value());
  // The name comes from an instance of the plugin rather than a written-out string, so the check
  // follows the type.
  EXPECT_TRUE(app.is_plugin_added(fw::ExtractResourcePlugin<gpu::GpuDispatch>{}.name()));
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair::hair_physics
