/*
 * Runs choose_default_instance over a table of back-end masks and adapter lists and checks the
 * core it picks, the reason it gives and whether it asked the factory for a Vulkan back end. The
 * factory lambda hands over a ListedBackend with a fixed adapter list, or null to stand for a
 * failed open. A second test passes no factory and reads what the software core reports instead.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/gpu_core/backend.hpp"
#include "kelvo/gpu_core/global.hpp"
#include "kelvo/render/core/settings.hpp"

namespace kelvo::render {
namespace {

// A stand-in for the Vulkan back end: only its adapter list is read before
// the core is made over it.
class ListedBackend final : public gpu_core::Backend {
public:
  explicit ListedBackend(std::vector<gpu_core::AdapterConfig> adapters) : adapters_(std::move(adapters)) {}
  // The table test expects backend_name() to give this same text when Vulkan is chosen, so the two
  // must change together.
  std::string name() const override { return "vulkan"; }
  std::vector<gpu_core::AdapterConfig> adapters() const override { return adapters_; }
  std::shared_ptr<gpu_core::DeviceMemory> allocate(std::uint64_t) override { return nullptr; }
  std::uint64_t bytes_in_use() const override { return 0; }
  std::unique_ptr<gpu_core::CommandExecutor> begin_execution() override { return nullptr; }
  float timestamp_period_ns() const override { return 1.0f; }
  std::uint64_t next_timestamp() override { return 0; }
  fw::Expected<gpu_core::ShaderModuleInfo, gpu_core::CoreError> compile_shader(const std::string&,
                                                                              const gpu_core::Features&,
                                                                              const gpu_core::Limits&) override {
    return gpu_core::ShaderModuleInfo{};
  }

private:
  std::vector<gpu_core::AdapterConfig> adapters_;
};

gpu_core::AdapterConfig vulkan_adapter() {
  // Starts from the default configuration, so that just the three identifying fields differ. The
  // name is quoted in the expected reasons of the table below.
  gpu_core::AdapterConfig c = gpu_core::default_adapter_config();
  c.info.name = "llvmpipe (LLVM 15.0.6, 256 bits)";
  c.info.device_type = gpu_core::DeviceType::Cpu;
  c.info.backend = gpu_core::BackendKind::Vulkan;
  return c;
}

TEST(DefaultInstance, takes_vulkan_only_when_chosen_and_listing_an_adapter) {
  struct Case {
    const char* name;
    std::uint32_t backends;
    // Three states matter: no value makes the factory return null, an empty list opens a back end
    // without adapters, and a filled list lets Vulkan win. The first two both end in the software
    // core but give different reasons.
    std::optional<std::vector<gpu_core::AdapterConfig>> vulkan;  // none: the back end did not open
    CoreChoice core;
    const char* reason;
    // False just for the Metal-only row: the mask is looked at before the factory is called, so no
    // Vulkan back end is opened for nothing.
    bool factory_called;
  };
  const std::uint32_t vulkan_only = gpu_core::backend_bit(gpu_core::BackendKind::Vulkan);
  const std::uint32_t metal_only = gpu_core::backend_bit(gpu_core::BackendKind::Metal);
  const Case cases[] = {
      {"device present, all back ends", gpu_core::ALL_BACKENDS_MASK, std::vector{vulkan_adapter()}, CoreChoice::Vulkan,
       "Vulkan adapter 'llvmpipe (LLVM 15.0.6, 256 bits)'", true},
      {"device present, vulkan alone", vulkan_only, std::vector{vulkan_adapter()}, CoreChoice::Vulkan,
       "Vulkan adapter 'llvmpipe (LLVM 15.0.6, 256 bits)'", true},
      {"device absent", gpu_core::ALL_BACKENDS_MASK, std::vector<gpu_core::AdapterConfig>{}, CoreChoice::Software,
       "the Vulkan back end lists no adapter", true},
      {"back end not opened", vulkan_only, std::nullopt, CoreChoice::Software, "the Vulkan back end did not open", true},
      {"vulkan not chosen", metal_only, std::vector{vulkan_adapter()}, CoreChoice::Software,
       "the back ends do not include Vulkan", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool called = false;
    gpu_core::InstanceDescriptor d;
    d.backends = c.backends;
    DefaultInstance chosen = choose_default_instance(d, [&]() -> std::unique_ptr<gpu_core::Backend> {
      // Set before the null return, so a back end that fails to open still counts as asked for.
      called = true;
      if (!c.vulkan) return nullptr;
      return std::make_unique<ListedBackend>(*c.vulkan);
    });
    EXPECT_EQ(chosen.core, c.core);
    EXPECT_EQ(chosen.reason, c.reason);
    EXPECT_EQ(called, c.factory_called);
    EXPECT_EQ(chosen.instance.core().backend_name(), c.core == CoreChoice::Vulkan ? "vulkan" : "software");
  }
}

TEST(DefaultInstance, the_software_core_reports_a_cpu_device_without_a_driver_back_end) {
  gpu_core::InstanceDescriptor d;
  d.backends = gpu_core::backend_bit(gpu_core::BackendKind::Metal);
  // A null factory will do here because the mask leaves out Vulkan, and the "vulkan not chosen"
  // row above shows that the factory is not called then.
  DefaultInstance chosen = choose_default_instance(d, nullptr);
  // Found under a Metal-only choice: the software core stands in for it.
  auto adapter = chosen.instance.core().request_adapter({});
  ASSERT_TRUE(adapter.has_value());
  const gpu_core::AdapterInfo info = chosen.instance.core().adapter_get_info(*adapter);
  EXPECT_EQ(info.name, "Kelvo software core (mid-range desktop profile)");
  EXPECT_EQ(info.device_type, gpu_core::DeviceType::Cpu);
  // The adapter names its own kind, Noop, and not the Metal that the mask asked for.
  EXPECT_EQ(info.backend, gpu_core::BackendKind::Noop);

  // No back ends chosen: no adapter, software or not.
  d.backends = 0;
  // An empty mask still yields an instance with a core; it is the adapter request that comes back
  // empty.
  DefaultInstance none = choose_default_instance(d, nullptr);
  EXPECT_FALSE(none.instance.core().request_adapter({}).has_value());
}

}  // namespace
}  // namespace kelvo::render
