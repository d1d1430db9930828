#pragma once
// A RenderDevice and RenderQueue over the software back end. Tests read what
// the core was asked (its call log) and what it holds (buffer and texture
// bytes) instead of trusting the render code's own account.

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "fw/testing/fatal.hpp"
#include "kelvo/gpu_api/gpu_api.hpp"
#include "kelvo/gpu_core/backend.hpp"

namespace kelvo::render::testing {

// Lines of the core's call log that start with one of the prefixes, in order.
inline std::vector<std::string> call_log_lines(gpu_core::Core& core, std::initializer_list<std::string> prefixes) {
  std::vector<std::string> out;
  for (const auto& line : core.call_log()) {
    for (const auto& p : prefixes) {
      if (line.rfind(p, 0) == 0) {
        out.push_back(line);
        break;
      }
    }
  }
  return out;
}

struct SoftwareGpu {
  gpu_api::Instance instance = gpu_api::Instance::create();
  gpu_api::Adapter adapter = request_adapter(instance);
  std::pair<gpu_api::Device, gpu_api::Queue> pair = request_device(adapter, adapter.limits());

  SoftwareGpu() = default;
  // A device on one software adapter of this configuration (other limits,
  // such as the uniform offset alignment, or other features).
  explicit SoftwareGpu(const gpu_core::AdapterConfig& config)
      : instance(gpu_api::Instance::from_core(gpu_core::Core::create_software({config}))) {}
  // A device of the default adapter with another uniform offset alignment.
  static std::unique_ptr<SoftwareGpu> with_uniform_alignment(std::uint32_t alignment) {
    gpu_core::AdapterConfig config = gpu_core::default_adapter_config();
    config.limits.min_uniform_buffer_offset_alignment = alignment;
    return std::make_unique<SoftwareGpu>(config);
  }

  static gpu_api::Adapter request_adapter(const gpu_api::Instance& instance) {
    auto r = instance.request_adapter({}).poll();
    if (!r.has_value()) fw::fatal("the software adapter is missing");
    return std::move(*r);
  }
  static std::pair<gpu_api::Device, gpu_api::Queue> request_device(const gpu_api::Adapter& adapter,
                                                                    const gpu_core::Limits& limits) {
    auto r = adapter.request_device(gpu_core::DeviceDescriptor{"render test device", adapter.features(), limits}).poll();
    if (!r.has_value()) fw::fatal("the software device could not be made");
    return std::move(*r);
  }

  gpu_core::Core& core() { return instance.core(); }

  // Call-log lines that start with one of the prefixes, in order.
  std::vector<std::string> log_lines(std::initializer_list<std::string> prefixes) {
    return call_log_lines(core(), prefixes);
  }

  // Runs the queue's pending writes (an empty submission) and completes work.
  void flush() {
    (void)pair.second.submit(std::span<gpu_api::CommandBuffer>{});
    (void)pair.first.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
  }
};

inline std::vector<std::byte> bytes_of(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

template <class T>
std::vector<T> read_as(const std::vector<std::byte>& bytes) {
  std::vector<T> out(bytes.size() / sizeof(T));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

}  // namespace kelvo::render::testing
