/*
 * Checks the shadow samplers and the shadow origin by running their systems in schedules and
 * reading the resources they leave in the render world. The sampler test runs a startup schedule
 * once on a software device. The origin test drives an app with a render sub-app, so each update
 * extracts from the main world, and entities spawned in one step are still there in the next.
 */
#include "kelvo/lit_renderer/shadows/shadow_samplers.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "fw/app/app.hpp"
#include "fw/ecs/function_system.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/testing/log_capture.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer {
namespace {

TEST(ShadowSamplers, two_distinct_comparison_samplers_of_one_descriptor) {
  render::testing::SoftwareGpu gpu;
  fw::World world;
  world.insert_resource(render::RenderDevice{gpu.pair.first});
  fw::Schedule startup(fw::label<render::RenderStartup>());
  startup.add_systems(fw::system("volmar_pbr::render::light::create_shadow_samplers", &create_shadow_samplers));
  startup.run(world);
  ASSERT_TRUE(world.contains_resource<ShadowComparisonSamplers>());
  const auto& s = world.resource<ShadowComparisonSamplers>();
  EXPECT_NE(s.point_light_comparison_sampler.id, s.directional_light_comparison_sampler.id);
  const gpu_api::SamplerDescriptor d = shadow_comparison_sampler_descriptor();
  EXPECT_EQ(d.compare, fw::CompareFunction::GreaterEqual);
  EXPECT_EQ(d.mag_filter, fw::FilterMode::Linear);
  EXPECT_EQ(d.mipmap_filter, fw::FilterMode::Nearest);
}

struct OriginFrames {
  fw::App app;
  OriginFrames() {
    auto sub = std::make_unique<fw::SubApp>();
    sub->set_extract([](fw::World& main, fw::World& render) { fw::run_extract(main, render, {}); });
    sub->add_systems(fw::ExtractSchedule{}, fw::system("volmar_pbr::render::light::update_shadow_lod_origin_position",
                                                       &update_shadow_lod_origin_position));
    // The system under test updates this resource and origin() reads it back, so it is in place
    // before the first extraction.
    sub->world().insert_resource(render::RenderShadowLodOrigin{});
    app.insert_sub_app(fw::label<fw::RenderApp>(), std::move(sub));
  }
  fw::Vec3 origin() { return app.sub_app(fw::label<fw::RenderApp>()).world().resource<render::RenderShadowLodOrigin>().position; }
};

// Frame table: nothing -> zero with the warning (a point light exists);
// a 3D camera -> its position; a marked entity -> its position; a marked
// entity without a transform -> zero.
TEST(ShadowLodOriginPosition, follows_the_search_frame_by_frame) {
  fw::testing::LogCapture logs(fw::LogLevel::Warn);
  OriginFrames f;
  f.app.world().spawn(fw::PointLight{});
  f.app.update();
  EXPECT_EQ(f.origin(), (fw::Vec3{0, 0, 0}));
  EXPECT_EQ(logs.count("no ShadowLodOrigin entity"), 1u);

  f.app.world().spawn(fw::Camera{}, fw::Camera3d{}, fw::GlobalTransform::from_xyz(1, 2, 3));
  f.app.update();
  EXPECT_EQ(f.origin(), (fw::Vec3{1, 2, 3}));

  // The camera of the step before still stands at (1, 2, 3), so this result shows that a marked
  // entity goes before a camera.
  const fw::Entity marked = f.app.world().spawn(fw::ShadowLodOrigin{}, fw::GlobalTransform::from_xyz(7, 0, -4)).id();
  f.app.update();
  EXPECT_EQ(f.origin(), (fw::Vec3{7, 0, -4}));

  // The entity keeps its marker and loses only its transform. The camera at (1, 2, 3) still
  // exists, so zero shows that the search does not fall back to it.
  f.app.world().remove<fw::GlobalTransform>(marked);
  f.app.update();
  EXPECT_EQ(f.origin(), (fw::Vec3{0, 0, 0}));
}

}  // namespace
}  // namespace kelvo::lit_renderer
