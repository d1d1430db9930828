#pragma once
// The settings the renderer is created from, how creation is asked for
// (automatic from settings, or manual from ready-made resources), and the
// slot creation delivers into.
//
// Threads: settings are read on the thread that starts creation; the slot's
// mutex is held only while its content is replaced or taken.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "fw/core/mutex.hpp"
#include "fw/window/window.hpp"
#include "kelvo/gpu_core/backend.hpp"
#include "kelvo/gpu_core/env_settings.hpp"
#include "kelvo/render/core/render_resources.hpp"

namespace kelvo::render {

enum class SettingsPriority : std::uint8_t { WebGpu = 0, Functionality = 1, WebGl2 = 2 };

struct WebvaneSettings {
  std::optional<std::string> device_label;
  gpu_core::Features features{gpu_core::feature::TEXTURE_ADAPTER_SPECIFIC_FORMAT_FEATURES, 0};
  std::optional<gpu_core::Features> disabled_features;
  gpu_core::Limits limits;
  std::optional<gpu_core::Limits> constrained_limits;
  std::optional<std::uint32_t> backends = gpu_core::ALL_BACKENDS_MASK;
  gpu_core::PowerPreference power_preference = gpu_core::PowerPreference::HighPerformance;
  SettingsPriority priority = SettingsPriority::Functionality;
  gpu_core::Dx12Compiler dx12_shader_compiler;
  gpu_core::Gles3MinorVersion gles_minor_version = gpu_core::Gles3MinorVersion::Automatic;
  std::uint32_t instance_flags = 0;
  gpu_core::MemoryHints memory_hints;
  gpu_core::MemoryBudgetThresholds memory_budget_thresholds;
  bool force_fallback_adapter = false;
  std::optional<std::string> adapter_name;
  // Lines the GPU core's call log keeps (its record of every call, which
  // the GPU tests read): absent keeps the core's default of 65,536; 0 keeps
  // none, and the calls then build no log lines at all (with a log, every
  // command of every submission formats one).
  std::optional<std::size_t> call_log_lines;

  // The defaults, reading the environment (the process's by default).
  static WebvaneSettings from_env(const gpu_core::Environment& env);
  static WebvaneSettings defaults() { return from_env(gpu_core::Environment::process()); }
  // WEBVANE_SETTINGS_PRIO, lower-cased: "webgpu", "functionality", "webgl2".
  static std::optional<SettingsPriority> priority_from_env(const gpu_core::Environment& env);
};

// Every maximum of `limits` lowered to `bound`'s, every alignment raised.
gpu_core::Limits constrain_limits(const gpu_core::Limits& limits, const gpu_core::Limits& bound);

struct RenderCreation {
  // Manual: handles made by the caller; Automatic: settings to create from.
  std::variant<RenderResources, WebvaneSettings> value;

  static RenderCreation manual(RenderResources r) { return RenderCreation{std::move(r)}; }
  static RenderCreation automatic(WebvaneSettings s) { return RenderCreation{std::move(s)}; }
  static RenderCreation defaults() { return automatic(WebvaneSettings::defaults()); }
  bool is_automatic() const { return value.index() == 1; }
};

// Main-world resource: the slot creation stores into.
struct FutureRenderResources {
  std::shared_ptr<fw::Mutex<std::optional<RenderResources>>> slot =
      std::make_shared<fw::Mutex<std::optional<RenderResources>>>();
};

// Which core an instance runs on, and why it was chosen.
enum class CoreChoice : std::uint8_t { Vulkan, Software };
struct DefaultInstance {
  gpu_api::Instance instance;
  CoreChoice core = CoreChoice::Software;
  std::string reason;
};
// Makes the Vulkan back end (opening the loader); tests inject their own.
using VulkanBackendFactory = std::function<std::unique_ptr<gpu_core::Backend>()>;

// The Vulkan back end when the back-end choice includes Vulkan and the back
// end lists an adapter (Mesa's CPU device counts), else the software core.
// The factory is not called when Vulkan is not among the back ends.
DefaultInstance choose_default_instance(const gpu_core::InstanceDescriptor& descriptor,
                                        const VulkanBackendFactory& make_vulkan);
// choose_default_instance over the real Vulkan back end; logs which core and
// why at info level.
gpu_api::Instance make_default_instance(const gpu_core::InstanceDescriptor& descriptor);

// Main-world resource: where creation reads the environment and how it makes
// an instance. The defaults are the process environment and
// make_default_instance; tests hand in their own.
struct RenderPlatform {
  gpu_core::Environment env = gpu_core::Environment::process();
  std::function<gpu_api::Instance(const gpu_core::InstanceDescriptor&)> make_instance = make_default_instance;
};

// Runs creation to completion and stores the result in the slot. False (and
// nothing created) when automatic settings have no back ends.
bool start_renderer_initialization(const RenderCreation& creation, FutureRenderResources future,
                                   std::optional<fw::RawHandleWrapper> window, RawVulkanInitSettings hooks,
                                   const RenderPlatform& platform = RenderPlatform{});

// Instance, surface, adapter choice, features and limits, device and queue.
// Every failure ends the program with its message.
RenderResources initialize_renderer(std::uint32_t backends, std::optional<fw::RawHandleWrapper> window,
                                    const WebvaneSettings& settings, RawVulkanInitSettings hooks,
                                    const RenderPlatform& platform);

}  // namespace kelvo::render
