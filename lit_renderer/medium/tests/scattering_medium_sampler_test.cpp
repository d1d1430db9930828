// The scattering medium's one sampler: linear filters, the other defaults.

#include "kelvo/lit_renderer/medium/scattering_medium_sampler.hpp"

#include <gtest/gtest.h>

#include "fw/ecs/schedule.hpp"
#include "kelvo/render/pipeline_testing/pipeline_test_gpu.hpp"

namespace kelvo::lit_renderer {
namespace {

using render::testing::PipelineTestGpu;

TEST(ScatteringMediumSampler, filters_linearly_and_keeps_the_other_defaults) {
  const gpu_api::SamplerDescriptor d = scattering_medium_sampler_descriptor();
  EXPECT_EQ(d.label, "scattering_medium_sampler");
  EXPECT_EQ(d.mag_filter, gpu_core::FilterMode::Linear);
  EXPECT_EQ(d.min_filter, gpu_core::FilterMode::Linear);
  // Resetting the label and both filters on a copy and comparing the whole with a default
  // descriptor covers the remaining fields without naming them. It also pins Nearest as the
  // default of both filters.
  gpu_api::SamplerDescriptor rest = d;
  rest.label.clear();
  rest.mag_filter = rest.min_filter = gpu_core::FilterMode::Nearest;
  EXPECT_EQ(rest, gpu_api::SamplerDescriptor{});

  // A device is the one resource this world gets, so the start-up system has to manage without a
  // queue.
  PipelineTestGpu gpu("medium sampler");
  fw::World world;
  world.insert_resource(render::RenderDevice{gpu.device});
  fw::run_system_once(world, fw::sys<&init_scattering_medium_sampler>);
  EXPECT_TRUE(world.get_resource<ScatteringMediumLutSampler>());
}

}  // namespace
}  // namespace kelvo::lit_renderer
