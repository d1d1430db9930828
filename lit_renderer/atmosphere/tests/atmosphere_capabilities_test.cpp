// The atmosphere's capability checks: each missing capability gives its
// message, the first missing one wins, and this run's device passes.

#include "kelvo/lit_renderer/atmosphere/atmosphere_capabilities.hpp"

#include <gtest/gtest.h>

#include "kelvo/render/pipeline_testing/pipeline_test_gpu.hpp"

namespace kelvo::lit_renderer {
namespace {

// Rows lacking several capabilities pin the order of the checks: {false, false, 0} must report
// compute and {true, false, 0} the storage format, so only {true, true, 0} gets as far as the
// storage texture message.
TEST(AtmosphereCapabilities, the_first_missing_capability_gives_the_one_message) {
  const struct {
    AtmosphereCapabilities caps;
    std::optional<std::string_view> message;
  } rows[] = {
      {{true, true, 8}, std::nullopt},
      {{false, true, 8}, ATMOSPHERE_NO_COMPUTE},
      {{false, false, 0}, ATMOSPHERE_NO_COMPUTE},
      {{true, false, 0}, ATMOSPHERE_NO_RGBA16FLOAT_STORAGE},
      {{true, true, 0}, ATMOSPHERE_NO_STORAGE_TEXTURES},
  };
  for (const auto& r : rows) EXPECT_EQ(atmosphere_refusal(r.caps), r.message);
  // The rows compare against the constant itself and would follow a change of its wording; this
  // literal pins the text.
  EXPECT_EQ(ATMOSPHERE_NO_COMPUTE, "AtmospherePlugin not loaded. GPU lacks support for compute shaders.");
}

TEST(AtmosphereCapabilities, this_runs_device_can_run_the_atmosphere) {
  render::testing::PipelineTestGpu gpu("atmosphere capabilities");
  const AtmosphereCapabilities caps = atmosphere_capabilities(gpu.adapter(), gpu.device.device);
  // The skip comes after the read, so atmosphere_capabilities() still runs when nothing is drawn.
  if (!render::testing::PipelineTestGpu::drawing()) GTEST_SKIP() << "reads the Vulkan device's capabilities";
  EXPECT_EQ(atmosphere_refusal(caps), std::nullopt);
}

}  // namespace
}  // namespace kelvo::lit_renderer
