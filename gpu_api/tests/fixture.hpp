#pragma once
// A front-end instance with one device and queue, over the core of this
// run's back end (software, or Vulkan with validation).

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw/testing/fatal.hpp"
#include "kelvo/gpu_api/gpu_api.hpp"
#include "kelvo/gpu_core/testing/test_backend.hpp"

namespace kelvo::gpu_api::testing {

class ApiTest : public ::testing::Test {
public:
  // `software_native_features`: claimed by the software adapter beyond its
  // own (see make_test_core).
  explicit ApiTest(std::uint64_t software_native_features = 0)
      : instance(Instance::from_core(gpu_core::testing::make_test_core({}, software_native_features))),
        adapter(request_adapter()),
        pair(request_device()) {}

  void SetUp() override {
    if (gpu_core::testing::vulkan_missing()) GTEST_SKIP() << "no Vulkan device on this machine";
  }
  void TearDown() override {
    for (const auto& e : gpu_core::testing::take_validation_errors()) ADD_FAILURE() << "Vulkan validation error: " << e;
  }

  Adapter request_adapter() {
    auto r = instance.request_adapter({}).poll();
    EXPECT_TRUE(r.has_value());
    return std::move(*r);
  }

  std::pair<Device, Queue> request_device() {
    auto r = adapter.request_device(DeviceDescriptor{"dev", adapter.features(), adapter.limits()}).poll();
    EXPECT_TRUE(r.has_value());
    return std::move(*r);
  }

  // Tests of a feature the adapter of this run lacks skip with this.
  bool adapter_lacks(std::uint64_t native_feature) const { return (adapter.features().native & native_feature) == 0; }

  Device& device() { return pair.first; }
  Queue& queue() { return pair.second; }
  gpu_core::Core& core() { return instance.core(); }

  Buffer buffer(std::uint64_t size, std::uint32_t usage, bool mapped = false, const std::string& label = "") {
    return device().create_buffer(BufferDescriptor{label, size, usage, mapped});
  }

  void poll() { ASSERT_TRUE(device().poll(DevicePollRequest{true, std::nullopt, std::nullopt}).has_value()); }

  // Call-log lines that start with one of the prefixes, in order.
  std::vector<std::string> log_lines(std::initializer_list<std::string> prefixes) {
    std::vector<std::string> out;
    for (const auto& l : core().call_log()) {
      for (const auto& p : prefixes) {
        if (l.rfind(p, 0) == 0) {
          out.push_back(l);
          break;
        }
      }
    }
    return out;
  }

  // Collects what the uncaptured-error handler receives.
  std::shared_ptr<std::vector<std::string>> install_recording_handler() {
    auto seen = std::make_shared<std::vector<std::string>>();
    device().set_error_handler(
        std::make_shared<const UncapturedErrorHandler>([seen](Error e) { seen->push_back(e.text()); }));
    return seen;
  }

  static std::vector<std::byte> bytes(std::size_t n, int start = 0) {
    std::vector<std::byte> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::byte>((start + i) & 0xFF);
    return out;
  }

  Instance instance;
  Adapter adapter;
  std::pair<Device, Queue> pair;
};

}  // namespace kelvo::gpu_api::testing
