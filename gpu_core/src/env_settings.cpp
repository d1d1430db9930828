/*
 * Turns environment variables into typed settings for back ends, adapters, DX12, GLES, instance
 * flags and recording. Everything is read through an `Environment`, whose callbacks and executable
 * folder `Environment::process` fills from the running process, so a caller can supply other
 * values. Most readers lower-case the value and compare it with fixed words; an empty optional
 * means that the variable is unset or its value not recognised, and leaves the decision to the
 * caller.
 */
#include "kelvo/gpu_core/env_settings.hpp"

#include <array>
#include <charconv>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace kelvo::gpu_core {
namespace {

// Changes ASCII letters only and ignores the locale, so the bytes of multi-byte UTF-8 characters
// pass through unaltered.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length: 0xC3 shifted right by 5 is 0x6, so two bytes are
    // expected. A stray continuation byte such as 0x80 matches no pattern, gives 0 and is
    // rejected.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    i += n;
  }
  return true;
}

std::optional<std::string> lowered(const Environment& env, std::string_view name) {
  if (!env.var) return std::nullopt;
  auto v = env.var(name);
  if (!v) return std::nullopt;
  return lower(*v);
}

}  // namespace

// A variable whose bytes fail the UTF-8 check is reported as unset. File checks use the
// non-throwing overload, so a path that cannot be examined counts as absent.
Environment Environment::process() {
  Environment env;
  env.var = [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    std::string s(v);
    if (!valid_utf8(s)) return std::nullopt;
    return s;
  };
  env.file_exists = [](const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec) && !ec;
  };
  std::error_code ec;
  // Exists on Linux; where the link cannot be read, `executable_dir` stays empty and no DXC path
  // is built from it.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.is_absolute()) env.executable_dir = exe.parent_path();
  return env;
}

// Reads a comma-separated list into a bit mask. "vk, GL" gives the Vulkan and Gl bits, while
// "vk,foo" gives no result at all, since one unknown name rejects the whole list.
std::optional<std::uint32_t> backends_from_env(const Environment& env) {
  auto v = lowered(env, "WEBVANE_BACKEND");
  if (!v) return std::nullopt;
  static const std::array<std::pair<const char*, BackendKind>, 11> names{{
      {"vulkan", BackendKind::Vulkan}, {"vk", BackendKind::Vulkan}, {"metal", BackendKind::Metal},
      {"mtl", BackendKind::Metal}, {"dx12", BackendKind::Dx12}, {"d3d12", BackendKind::Dx12},
      {"gl", BackendKind::Gl}, {"gles", BackendKind::Gl}, {"opengl", BackendKind::Gl},
      {"webgpu", BackendKind::BrowserWebGpu}, {"noop", BackendKind::Noop},
  }};
  std::uint32_t mask = 0;
  std::size_t start = 0;
  // `start` may equal the size, as after the trailing comma of "vk,": the item is then empty and
  // skipped, and the next step ends the loop.
  while (start <= v->size()) {
    std::size_t end = v->find(',', start);
    if (end == std::string::npos) end = v->size();
    std::string_view item(v->data() + start, end - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!item.empty()) {
      bool found = false;
      for (const auto& [n, k] : names)
        if (item == n) {
          mask |= backend_bit(k);
          found = true;
        }
      if (!found) return std::nullopt;
    }
    start = end + 1;
  }
  return mask;
}

// The word "none" is an explicit choice and yields `PowerPreference::None`, which differs from the
// empty result for an unset or unknown value.
std::optional<PowerPreference> power_preference_from_env(const Environment& env) {
  auto v = lowered(env, "WEBVANE_POWER_PREF");
  if (!v) return std::nullopt;
  if (*v == "low") return PowerPreference::LowPower;
  if (*v == "high") return PowerPreference::HighPerformance;
  if (*v == "none") return PowerPreference::None;
  return std::nullopt;
}

namespace {
// Gives only an absolute path, so the library is never named relative to the working directory. It
// does not check that the file exists.
std::optional<std::filesystem::path> dxc_beside_executable(const Environment& env) {
  if (env.executable_dir.empty() || !env.executable_dir.is_absolute()) return std::nullopt;
  return env.executable_dir / DXC_LIBRARY_NAME;
}
}  // namespace

std::optional<Dx12Compiler> dx12_compiler_from_env(const Environment& env) {
  auto v = lowered(env, "WEBVANE_DX12_COMPILER");
  if (!v) return std::nullopt;
  if (*v == "dynamicdxc" || *v == "dxc") {
    // Without a known executable folder there is no safe absolute path.
    auto path = dxc_beside_executable(env);
    // A request for DXC without a usable folder still counts as an answer, so
    // `dx12_compiler_choice` returns Fxc and does not probe further.
    if (!path) return Dx12Compiler{Dx12Compiler::Kind::Fxc, {}};
    return Dx12Compiler{Dx12Compiler::Kind::DynamicDxc, *path};
  }
  if (*v == "staticdxc") return Dx12Compiler{Dx12Compiler::Kind::StaticDxc, {}};
  if (*v == "fxc") return Dx12Compiler{Dx12Compiler::Kind::Fxc, {}};
  if (*v == "auto") return Dx12Compiler{Dx12Compiler::Kind::Auto, {}};
  return std::nullopt;
}

// A recognised variable wins, even over a DXC library that is present. With the variable unset or
// unrecognised, a library beside the executable selects DynamicDxc, and otherwise Fxc is used.
Dx12Compiler dx12_compiler_choice(const Environment& env) {
  const auto from_env = dx12_compiler_from_env(env);
  const auto path = dxc_beside_executable(env);
  const bool found = path && env.file_exists && env.file_exists(*path);
  if (from_env) return *from_env;
  if (found) return Dx12Compiler{Dx12Compiler::Kind::DynamicDxc, *path};
  return Dx12Compiler{Dx12Compiler::Kind::Fxc, {}};
}

std::optional<Gles3MinorVersion> gles_minor_version_from_env(const Environment& env) {
  auto v = lowered(env, "WEBVANE_GLES_MINOR_VERSION");
  if (!v) return std::nullopt;
  if (*v == "automatic") return Gles3MinorVersion::Automatic;
  if (*v == "0") return Gles3MinorVersion::Version0;
  if (*v == "1") return Gles3MinorVersion::Version1;
  if (*v == "2") return Gles3MinorVersion::Version2;
  return std::nullopt;
}

std::optional<Dx12PresentationSystem> dx12_presentation_system_from_env(const Environment& env) {
  auto v = lowered(env, "WEBVANE_DX12_PRESENTATION_SYSTEM");
  if (!v) return std::nullopt;
  if (*v == "dxgifromhwnd" || *v == "hwnd") return Dx12PresentationSystem::DxgiFromHwnd;
  if (*v == "dxgifromvisual" || *v == "visual") return Dx12PresentationSystem::DxgiFromVisual;
  return std::nullopt;
}

std::optional<Dx12LatencyWaitable> dx12_latency_waitable_from_env(const Environment& env) {
  auto v = lowered(env, "WEBVANE_DX12_USE_FRAME_LATENCY_WAITABLE_OBJECT");
  if (!v) return std::nullopt;
  if (*v == "none") return Dx12LatencyWaitable::None;
  if (*v == "wait") return Dx12LatencyWaitable::Wait;
  if (*v == "dontwait") return Dx12LatencyWaitable::DontWait;
  return std::nullopt;
}

// Unset variables keep the caller's bit. Only the exact value "0" clears one, and any other value
// sets it: starting with VALIDATION alone, WEBVANE_VALIDATION=0 and WEBVANE_DEBUG=1 leave just
// DEBUG.
std::uint32_t instance_flags_with_env(std::uint32_t flags, const Environment& env) {
  static const std::array<std::pair<const char*, std::uint32_t>, 7> switches{{
      {"WEBVANE_VALIDATION", instance_flag::VALIDATION},
      {"WEBVANE_DEBUG", instance_flag::DEBUG},
      {"WEBVANE_DISCARD_HAL_LABELS", instance_flag::DISCARD_HAL_LABELS},
      {"WEBVANE_ALLOW_UNDERLYING_NONCOMPLIANT_ADAPTER", instance_flag::ALLOW_UNDERLYING_NONCOMPLIANT_ADAPTER},
      {"WEBVANE_GPU_BASED_VALIDATION", instance_flag::GPU_BASED_VALIDATION},
      {"WEBVANE_VALIDATION_INDIRECT_CALL", instance_flag::VALIDATION_INDIRECT_CALL},
      {"WEBVANE_STRICT_WEBGPU_COMPLIANCE", instance_flag::STRICT_WEB_GPU_COMPLIANCE},
  }};
  if (!env.var) return flags;
  for (const auto& [name, bit] : switches) {
    auto v = env.var(name);
    if (!v) continue;
    if (*v == "0")
      flags &= ~bit;
    else
      flags |= bit;
  }
  return flags;
}

// Recording is asked for by a non-empty path, which is kept in its original case because file
// names can depend on it.
std::optional<RecordingSettings> recording_settings_from_env(const Environment& env) {
  auto path = env.var("KELVO_GPU_RECORDING");
  if (!path || path->empty()) return std::nullopt;
  RecordingSettings out{*path};
  if (auto frames = env.var("KELVO_GPU_RECORDING_FRAMES")) {
    std::uint64_t n = 0;
    const char* end = frames->data() + frames->size();
    auto [at, ec] = std::from_chars(frames->data(), end, n);
    // The whole text must be a number of at least 1. "12x" stops before the end, "0" is too small
    // and an overflowing number sets `ec`; each leaves `frames` at its default while recording
    // stays on.
    if (ec == std::errc{} && at == end && n >= 1) out.frames = n;
  }
  return out;
}

}  // namespace kelvo::gpu_core
