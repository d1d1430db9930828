#include "vulkan_fixture.hpp"

namespace kelvo::gpu_core::vulkan::testing {
namespace {

TEST_F(VulkanTest, adapters_describe_the_vulkan_device_within_the_cores_limits) {
  const AdapterInfo info = core->adapter_get_info(adapter);
  EXPECT_EQ(info.backend, BackendKind::Vulkan);
  EXPECT_FALSE(info.name.empty());
  EXPECT_FALSE(info.driver.empty());
  const Features f = core->adapter_features(adapter);
  if (info.name.find("llvmpipe") != std::string::npos) {
    EXPECT_EQ(info.device_type, DeviceType::Cpu);
    // Mesa's CPU device reports these shader features from its own
    // feature query (it has no storage reads without a format).
    EXPECT_NE(f.webgpu & feature::DUAL_SOURCE_BLENDING, 0u);
    EXPECT_NE(f.webgpu & feature::TEXTURE_FORMATS_TIER1, 0u);
    EXPECT_NE(f.native & feature::UNIFORM_BUFFER_STANDARD_LAYOUT, 0u);
  }
  const Limits l = core->adapter_limits(adapter);
  const Limits defaults;
  EXPECT_TRUE(limits_satisfied(defaults, l)) << "a device limit exceeds the core's default";
  EXPECT_GE(l.max_texture_dimension_2d, 4096u);
  EXPECT_GE(l.max_bind_groups, 4u);
  EXPECT_EQ(l.min_uniform_buffer_offset_alignment % 256, 0u);
  EXPECT_NE(f.native & feature::IMMEDIATES, 0u);
  EXPECT_NE(core->adapter_downlevel_capabilities(adapter).flags & downlevel::COMPUTE_SHADERS, 0u);
}

TEST(VulkanChoice, the_software_back_end_serves_instances_without_the_vulkan_bit) {
  InstanceDescriptor d;
  d.backends = backend_bit(BackendKind::Dx12);
  auto core = create_core(d);
  bool software = false;
  for (const auto& line : core->call_log()) software |= line.find("backend=software") != std::string::npos;
  EXPECT_TRUE(software);
}

TEST(VulkanChoice, instances_with_the_vulkan_bit_run_on_vulkan_when_a_device_exists) {
  auto probe = make_vulkan_backend();
  if (probe->adapters().empty()) GTEST_SKIP() << "no Vulkan device on this machine";
  auto core = create_core({});
  bool vulkan = false;
  for (const auto& line : core->call_log()) vulkan |= line.find("backend=vulkan") != std::string::npos;
  EXPECT_TRUE(vulkan);
}

}  // namespace
}  // namespace kelvo::gpu_core::vulkan::testing
