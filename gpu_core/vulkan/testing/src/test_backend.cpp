/*
 * Picks the core a test runs on: software, unless KELVO_GPU_TEST_BACKEND is exactly "vulkan" and a
 * Vulkan adapter exists. Vulkan cores made here report validation messages into one process-wide
 * list behind a mutex, which take_validation_errors hands over and empties.
 */
#include "kelvo/gpu_core/testing/test_backend.hpp"

#include <cstdlib>
#include <mutex>
#include <string_view>

#include "kelvo/gpu_core/vulkan/vulkan_backend.hpp"

namespace kelvo::gpu_core::testing {

namespace {

std::mutex& errors_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& errors() {
  static std::vector<std::string> e;
  return e;
}

bool probe_has_device() {
  // A static, so the back end is built for probing once per process.
  static const bool has = !vulkan::make_vulkan_backend({})->adapters().empty();
  return has;
}

}  // namespace

bool vulkan_requested() {
  const char* v = std::getenv("KELVO_GPU_TEST_BACKEND");
  return v != nullptr && std::string_view(v) == "vulkan";
}

// The request is tested first, so software runs don't probe.
bool vulkan_missing() { return vulkan_requested() && !probe_has_device(); }

std::shared_ptr<Core> make_test_core(InstanceDescriptor descriptor, std::uint64_t software_native_features) {
  if (!vulkan_requested() || !probe_has_device()) {
    AdapterConfig config = default_adapter_config();
    // Adds to the default native features; the Vulkan path ignores this argument.
    config.features.native |= software_native_features;
    return Core::create_software({config}, 1ull << 32, descriptor);
  }
  vulkan::VulkanOptions options;
  options.validation = true;
  options.on_validation_error = [](const std::string& m) {
    std::lock_guard<std::mutex> lock(errors_mutex());
    errors().push_back(m);
  };
  return vulkan::create_vulkan_core(descriptor, options);
}

std::vector<std::string> take_validation_errors() {
  std::lock_guard<std::mutex> lock(errors_mutex());
  std::vector<std::string> out;
  out.swap(errors());
  return out;
}

}  // namespace kelvo::gpu_core::testing
