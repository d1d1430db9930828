#pragma once
// The software back end: host memory under a budget, a counting timestamp
// clock, transfers and clears on the host, and shaders checked by the WGSL
// translator every back end compiles with (no shader code runs here).

#include <atomic>
#include <memory>
#include <vector>

#include "kelvo/gpu_core/backend.hpp"

namespace kelvo::gpu_core {

class SoftwareBackend final : public Backend {
public:
  SoftwareBackend(std::vector<AdapterConfig> adapters, std::uint64_t budget_bytes);
  std::string name() const override { return "software"; }
  std::vector<AdapterConfig> adapters() const override { return adapters_; }
  std::shared_ptr<DeviceMemory> allocate(std::uint64_t bytes) override;
  std::uint64_t bytes_in_use() const override { return in_use_->load(); }
  std::unique_ptr<CommandExecutor> begin_execution() override;
  float timestamp_period_ns() const override { return 1.0f; }
  std::uint64_t next_timestamp() override { return timestamp_ += 1000; }
  fw::Expected<ShaderModuleInfo, CoreError> compile_shader(const std::string& wgsl, const Features& features,
                                                           const Limits& limits) override;

private:
  std::vector<AdapterConfig> adapters_;
  std::uint64_t budget_;
  // Shared with every allocation so memory freed after the back end still
  // gives its bytes back to a live counter.
  std::shared_ptr<std::atomic<std::uint64_t>> in_use_;
  std::uint64_t timestamp_ = 0;
};

}  // namespace kelvo::gpu_core
