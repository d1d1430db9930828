#pragma once
// A fake environment and software adapters for render-core tests.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kelvo/gpu_core/backend.hpp"
#include "kelvo/gpu_core/global.hpp"
#include "kelvo/render/core/settings.hpp"

namespace kelvo::render::testing {

struct FakeEnv {
  std::map<std::string, std::string> vars;
  std::set<std::string> files;  // absolute paths that exist
  std::string exe_dir = "/opt/kelvo/bin";

  gpu_core::Environment env() const {
    gpu_core::Environment e;
    auto v = vars;
    e.var = [v](std::string_view n) -> std::optional<std::string> {
      auto it = v.find(std::string(n));
      if (it == v.end()) return std::nullopt;
      return it->second;
    };
    auto f = files;
    e.file_exists = [f](const std::filesystem::path& p) { return f.contains(p.string()); };
    e.executable_dir = exe_dir;
    return e;
  }
};

inline gpu_core::AdapterConfig adapter(std::string name, gpu_core::DeviceType type, bool can_present = true) {
  gpu_core::AdapterConfig c = gpu_core::default_adapter_config();
  c.info.name = std::move(name);
  c.info.device_type = type;
  // Creation's Vulkan-only steps (device hooks) run on these.
  c.info.backend = gpu_core::BackendKind::Vulkan;
  c.features.native |= gpu_core::feature::MAPPABLE_PRIMARY_BUFFERS;
  c.can_present = can_present;
  return c;
}

// A platform whose instances are software cores with these adapters.
inline RenderPlatform platform(std::vector<gpu_core::AdapterConfig> adapters, FakeEnv env = {}) {
  RenderPlatform p;
  p.env = env.env();
  p.make_instance = [adapters](const gpu_core::InstanceDescriptor& d) {
    return gpu_api::Instance::from_core(gpu_core::Core::create_software(adapters, 1ull << 32, d));
  };
  return p;
}

}  // namespace kelvo::render::testing
