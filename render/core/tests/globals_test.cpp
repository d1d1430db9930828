/*
 * Checks that the globals uniform on the GPU carries the main world's clock and frame counter. Two
 * tests run the whole render app and compare the main world's resources, the value kept in
 * GlobalsBuffer and the bytes read back from its GPU buffer. The third runs prepare_globals_buffer
 * alone in a hand-built world, where the clock can be stepped by exact amounts.
 */
#include "kelvo/render/core/globals.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "fw/asset/embedded.hpp"
#include "fw/reflect/app_type_registry.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/testing/render_fixture.hpp"
#include "render_app.hpp"

namespace kelvo::render {
namespace {

using testing::render_app;
using testing::render_world;

// Without a buffer this returns a value-initialized uniform, so the caller's comparison fails
// instead of the test crashing. A size mismatch is reported as a failure, and the copy is still
// bounded by the smaller size so that it overruns neither side.
GlobalsUniform gpu_copy(fw::World& render) {
  const auto& buffer = render.resource<GlobalsBuffer>().buffer;
  if (!buffer) return {};
  const auto bytes = render.resource<RenderInstance>().instance.core().debug_read_buffer(buffer->object.id());
  EXPECT_EQ(bytes.size(), sizeof(GlobalsUniform));
  GlobalsUniform out;
  std::memcpy(&out, bytes.data(), std::min(bytes.size(), sizeof out));
  return out;
}

TEST(Globals, uniform_carries_the_extracted_clock_and_frame_counter_every_frame) {
  fw::App app = render_app();
  fw::World& render = render_world(app);
  // The render world has its clock before the first extraction.
  EXPECT_TRUE(render.contains_resource<fw::Time<>>());
  EXPECT_NE(app.type_registry().get_with_type_path("volmar_render::globals::GlobalsUniform"), nullptr);
  EXPECT_TRUE(app.world().resource<fw::EmbeddedAssetRegistry>().get("volmar_render/globals.wesl").has_value());
  for (int frame = 1; frame <= 3; ++frame) {
    app.update();
    const GlobalsUniform& value = render.resource<GlobalsBuffer>().value;
    const auto& main_time = app.world().resource<fw::Time<>>();
    EXPECT_EQ(value.frame_count, app.world().resource<fw::FrameCount>().value);
    // Pins the start of the count as well: the first update uploads 1, not 0.
    EXPECT_EQ(value.frame_count, static_cast<std::uint32_t>(frame));
    // Exact float equality is intended. The render world must carry the main world's own readings;
    // a clock advanced separately would drift from them.
    EXPECT_EQ(value.time, main_time.elapsed_secs_wrapped());
    EXPECT_EQ(value.delta_time, main_time.delta_secs());
    const GlobalsUniform gpu = gpu_copy(render);
    EXPECT_EQ(gpu.frame_count, value.frame_count);
    EXPECT_EQ(gpu.time, value.time);
    EXPECT_EQ(gpu.delta_time, value.delta_time);
  }
  // One buffer for the program's life, rewritten in place.
  const BufferId first = render.resource<GlobalsBuffer>().buffer->id;
  app.update();
  EXPECT_EQ(render.resource<GlobalsBuffer>().buffer->id, first);
}

TEST(Globals, frame_count_wraps_to_zero_after_the_u32_maximum) {
  fw::App app = render_app();
  app.update();
  // The counter steps in Last, before extraction reads it.
  app.world().resource_mut<fw::FrameCount>().write().value = std::numeric_limits<std::uint32_t>::max() - 1;
  // The counter was set to the maximum less one, so this update steps it to the maximum and the
  // next one wraps it to 0.
  app.update();
  EXPECT_EQ(render_world(app).resource<GlobalsBuffer>().value.frame_count, std::numeric_limits<std::uint32_t>::max());
  app.update();
  EXPECT_EQ(render_world(app).resource<GlobalsBuffer>().value.frame_count, 0u);
  EXPECT_EQ(gpu_copy(render_world(app)).frame_count, 0u);
}

// The clock advances 7 s and then 5 s, 12 s in all, against a period of 10 s, so the wrapped time
// is 2. The delta is the last step alone, 5, and does not wrap.
TEST(Globals, time_restarts_at_zero_after_each_wrap_period) {
  testing::SoftwareGpu gpu;
  fw::World world;
  world.insert_resource(RenderDevice{gpu.pair.first});
  world.insert_resource(RenderQueue{gpu.pair.second});
  world.insert_resource(GlobalsBuffer{});
  fw::Time<> time;
  time.set_wrap_period(fw::Duration::from_secs(10));
  time.advance_by(fw::Duration::from_secs(7));
  time.advance_by(fw::Duration::from_secs(5));
  world.insert_resource(time);
  world.insert_resource(fw::FrameCount{2});
  fw::run_system_once(world, fw::sys<&prepare_globals_buffer>);
  const GlobalsUniform& value = world.resource<GlobalsBuffer>().value;
  EXPECT_FLOAT_EQ(value.time, 2.0f);
  EXPECT_FLOAT_EQ(value.delta_time, 5.0f);
  EXPECT_EQ(value.frame_count, 2u);
  // No frame runs here to submit the queued buffer write, so it is flushed before the bytes are
  // read.
  gpu.flush();
  const auto bytes = gpu.core().debug_read_buffer(world.resource<GlobalsBuffer>().buffer->object.id());
  // Element 0 is the time, which fixes that field at the very start of the uniform.
  EXPECT_EQ(testing::read_as<float>(bytes).at(0), 2.0f);
}

}  // namespace
}  // namespace kelvo::render
