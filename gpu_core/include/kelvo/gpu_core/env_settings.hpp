#pragma once
// What the GPU core reads from the process environment: back ends, power
// preference, shader compiler choice, GL minor version, instance switches and
// the Direct3D 12 presentation options. Every reader goes through an
// Environment, so tests (and tools) hand in their own variables and file
// probe instead of the process's.
//
// Unset, unreadable or unrecognised values give "none" and the caller's
// default applies; nothing is logged.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/gpu_core/types.hpp"

namespace kelvo::gpu_core {

struct Environment {
  // The variable's value; none when unset or not valid UTF-8.
  std::function<std::optional<std::string>(std::string_view name)> var;
  // Whether a file exists at this absolute path (metadata readable).
  std::function<bool(const std::filesystem::path&)> file_exists;
  // Absolute folder of the running executable; empty when unknown.
  std::filesystem::path executable_dir;

  // The process's variables, the real file system and /proc/self/exe.
  static Environment process();
};

namespace instance_flag {
inline constexpr std::uint32_t DEBUG = 1u << 0;
inline constexpr std::uint32_t VALIDATION = 1u << 1;
inline constexpr std::uint32_t DISCARD_HAL_LABELS = 1u << 2;
inline constexpr std::uint32_t ALLOW_UNDERLYING_NONCOMPLIANT_ADAPTER = 1u << 3;
inline constexpr std::uint32_t GPU_BASED_VALIDATION = 1u << 4;
inline constexpr std::uint32_t VALIDATION_INDIRECT_CALL = 1u << 5;
inline constexpr std::uint32_t STRICT_WEB_GPU_COMPLIANCE = 1u << 6;
}  // namespace instance_flag

// The Direct3D 12 shader compiler. A dynamic compiler always carries an
// absolute path: a bare or relative name would be resolved against the
// working folder or the library search path, which someone else may control.
struct Dx12Compiler {
  enum class Kind : std::uint8_t { Fxc, DynamicDxc, StaticDxc, Auto };
  Kind kind = Kind::Fxc;
  std::filesystem::path dll_path;  // DynamicDxc only; absolute
  friend bool operator==(const Dx12Compiler&, const Dx12Compiler&) = default;
};
inline constexpr const char* DXC_LIBRARY_NAME = "dxcompiler.dll";

enum class Gles3MinorVersion : std::uint8_t { Automatic, Version0, Version1, Version2 };
enum class Dx12PresentationSystem : std::uint8_t { DxgiFromHwnd, DxgiFromVisual };
enum class Dx12LatencyWaitable : std::uint8_t { None, Wait, DontWait };

struct BackendOptions {
  Gles3MinorVersion gles_minor_version = Gles3MinorVersion::Automatic;
  Dx12Compiler dx12_shader_compiler;
  Dx12PresentationSystem dx12_presentation_system = Dx12PresentationSystem::DxgiFromHwnd;
  Dx12LatencyWaitable dx12_latency_waitable_object = Dx12LatencyWaitable::Wait;
};

// Percentages of the memory budget at which resource creation fails and at
// which the device is treated as lost.
struct MemoryBudgetThresholds {
  std::optional<std::uint8_t> for_resource_creation;
  std::optional<std::uint8_t> for_device_loss;
};

struct MemoryHints {
  enum class Kind : std::uint8_t { Performance, MemoryUsage, Manual };
  Kind kind = Kind::Performance;
  std::uint64_t suballocated_device_memory_min = 0;  // Manual only
  std::uint64_t suballocated_device_memory_max = 0;
};

// WEBVANE_BACKEND: comma-separated names ("vulkan", "vk", "metal", "mtl",
// "dx12", "d3d12", "gl", "gles", "opengl", "webgpu", "noop"), case ignored.
// Any unknown name makes the whole value unparsable.
std::optional<std::uint32_t> backends_from_env(const Environment& env);
// WEBVANE_POWER_PREF: "low", "high", "none".
std::optional<PowerPreference> power_preference_from_env(const Environment& env);
// WEBVANE_DX12_COMPILER: "dynamicdxc"/"dxc", "staticdxc", "fxc", "auto".
std::optional<Dx12Compiler> dx12_compiler_from_env(const Environment& env);
// The compiler to use: the variable's choice when valid, else the dynamic
// compiler when "dxcompiler.dll" lies beside the executable (absolute path),
// else the legacy one. The file is probed either way.
Dx12Compiler dx12_compiler_choice(const Environment& env);
// WEBVANE_GLES_MINOR_VERSION: "automatic", "0", "1", "2".
std::optional<Gles3MinorVersion> gles_minor_version_from_env(const Environment& env);
// WEBVANE_DX12_PRESENTATION_SYSTEM: "dxgifromhwnd"/"hwnd", "dxgifromvisual"/"visual".
std::optional<Dx12PresentationSystem> dx12_presentation_system_from_env(const Environment& env);
// WEBVANE_DX12_USE_FRAME_LATENCY_WAITABLE_OBJECT: "none", "wait", "dontwait".
std::optional<Dx12LatencyWaitable> dx12_latency_waitable_from_env(const Environment& env);
// Applies the seven instance switches: a variable set to exactly "0" clears
// its flag, any other value (the empty one too) sets it, unset leaves it.
std::uint32_t instance_flags_with_env(std::uint32_t flags, const Environment& env);

// A recording of the core's calls (recording.hpp): KELVO_GPU_RECORDING names
// the file (none when unset or empty), KELVO_GPU_RECORDING_FRAMES how many
// frames it holds (a whole number from 1; 60 when unset or not one).
struct RecordingSettings {
  std::string path;
  std::uint64_t frames = 60;
};
std::optional<RecordingSettings> recording_settings_from_env(const Environment& env);

}  // namespace kelvo::gpu_core
