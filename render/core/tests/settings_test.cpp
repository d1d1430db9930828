/*
 * Checks how WebvaneSettings and the gpu_core readers turn environment variables into render
 * settings, and how constrain_limits combines two sets of limits. Each case fills a FakeEnv with
 * variables, and for the shader compiler also with existing files and an executable folder, then
 * compares the resulting fields. Nothing is shared between cases, and the real environment is not
 * consulted. Most tables mix accepted spellings with unset or unknown values, because the fallback
 * is as much a part of the rules as the match.
 */
#include <gtest/gtest.h>

#include "fake_platform.hpp"
#include "kelvo/render/core/settings.hpp"

namespace kelvo::render {
namespace {

using testing::FakeEnv;

TEST(RenderSettings, priority_from_the_environment_chooses_limits) {
  struct Case {
    std::optional<std::string> value;
    SettingsPriority priority;
    bool webgl2_limits;
  };
  // Spelling ignores case, as "FUNCTIONALITY" shows. "compatibility" and an unset variable both
  // end at Functionality, and only WebGl2 brings the reduced limits with it.
  const Case cases[] = {
      {"WebGL2", SettingsPriority::WebGl2, true},
      {"webgpu", SettingsPriority::WebGpu, false},
      {"FUNCTIONALITY", SettingsPriority::Functionality, false},
      {"compatibility", SettingsPriority::Functionality, false},
      {std::nullopt, SettingsPriority::Functionality, false},
  };
  for (const auto& c : cases) {
    FakeEnv env;
    if (c.value) env.vars["WEBVANE_SETTINGS_PRIO"] = *c.value;
    const auto s = WebvaneSettings::from_env(env.env());
    EXPECT_EQ(s.priority, c.priority) << c.value.value_or("<unset>");
    EXPECT_EQ(s.limits == gpu_core::downlevel_webgl2_limits(), c.webgl2_limits) << c.value.value_or("<unset>");
  }
  // Two values that mark the reduced limits: no storage buffers in a shader stage, and 2D textures
  // of at most 2048 texels a side.
  EXPECT_EQ(gpu_core::downlevel_webgl2_limits().max_storage_buffers_per_shader_stage, 0u);
  EXPECT_EQ(gpu_core::downlevel_webgl2_limits().max_texture_dimension_2d, 2048u);
}

TEST(RenderSettings, instance_switches) {
  struct Case {
    std::optional<std::string> value;
    bool debug;
  };
  // Only the exact text "0" or an unset variable leaves the flag off. The value is not read as a
  // number, so "00" turns it on, and so does a variable that is set but empty.
  const Case cases[] = {{"0", false}, {"1", true}, {"yes", true}, {"", true}, {std::nullopt, false}, {"00", true}};
  for (const auto& c : cases) {
    FakeEnv env;
    if (c.value) env.vars["WEBVANE_DEBUG"] = *c.value;
    const auto s = WebvaneSettings::from_env(env.env());
    EXPECT_EQ((s.instance_flags & gpu_core::instance_flag::DEBUG) != 0, c.debug) << c.value.value_or("<unset>");
  }
  FakeEnv all;
  for (const char* n : {"WEBVANE_VALIDATION", "WEBVANE_DEBUG", "WEBVANE_DISCARD_HAL_LABELS",
                        "WEBVANE_ALLOW_UNDERLYING_NONCOMPLIANT_ADAPTER", "WEBVANE_GPU_BASED_VALIDATION",
                        "WEBVANE_VALIDATION_INDIRECT_CALL", "WEBVANE_STRICT_WEBGPU_COMPLIANCE"})
    all.vars.insert_or_assign(n, "1");
  // Seven switches set to "1" give 0x7F, the seven lowest bits: 1 + 2 + 4 + 8 + 16 + 32 + 64 =
  // 127.
  EXPECT_EQ(WebvaneSettings::from_env(all.env()).instance_flags, 0x7Fu);
  // The variable also works downwards: "0" clears a bit that was set in the starting flags, while
  // an unset variable would have left it alone.
  EXPECT_EQ(gpu_core::instance_flags_with_env(gpu_core::instance_flag::DEBUG, FakeEnv{{{"WEBVANE_DEBUG", "0"}}}.env()), 0u);
}

TEST(RenderSettings, defaults_and_environment_values) {
  const auto plain = WebvaneSettings::from_env(FakeEnv{}.env());
  EXPECT_EQ(plain.backends, gpu_core::ALL_BACKENDS_MASK);
  EXPECT_EQ(plain.power_preference, gpu_core::PowerPreference::HighPerformance);
  EXPECT_EQ(plain.features.native, gpu_core::feature::TEXTURE_ADAPTER_SPECIFIC_FORMAT_FEATURES);
  EXPECT_EQ(plain.features.webgpu, 0u);
  EXPECT_FALSE(plain.force_fallback_adapter);
  EXPECT_FALSE(plain.adapter_name);

  FakeEnv env;
  // The backend list is split at commas, and neither the space after the comma nor the letter case
  // matters.
  env.vars = {{"WEBVANE_BACKEND", "Vulkan, dx12"},
              {"WEBVANE_POWER_PREF", "low"},
              {"WEBVANE_GLES_MINOR_VERSION", "2"}};
  const auto s = WebvaneSettings::from_env(env.env());
  EXPECT_EQ(s.backends, gpu_core::backend_bit(gpu_core::BackendKind::Vulkan) | gpu_core::backend_bit(gpu_core::BackendKind::Dx12));
  EXPECT_EQ(s.power_preference, gpu_core::PowerPreference::LowPower);
  EXPECT_EQ(s.gles_minor_version, gpu_core::Gles3MinorVersion::Version2);

  FakeEnv bad;
  // One unknown name spoils the whole list: "vulkan,glide" gives all backends, not Vulkan alone.
  // The other two unknown values fall back to their defaults in the same way.
  bad.vars = {{"WEBVANE_BACKEND", "vulkan,glide"}, {"WEBVANE_POWER_PREF", "max"}, {"WEBVANE_GLES_MINOR_VERSION", "3"}};
  const auto d = WebvaneSettings::from_env(bad.env());
  EXPECT_EQ(d.backends, gpu_core::ALL_BACKENDS_MASK);
  EXPECT_EQ(d.power_preference, gpu_core::PowerPreference::HighPerformance);
  EXPECT_EQ(d.gles_minor_version, gpu_core::Gles3MinorVersion::Automatic);
}

// The compiler library is only ever taken from beside the executable, by
// absolute path; one in the working folder is ignored.
TEST(RenderSettings, dx12_compiler_choice_never_relative) {
  using K = gpu_core::Dx12Compiler::Kind;
  // files lists the paths that exist in the fake file system, and an empty exe_dir stands for an
  // executable folder that could not be found. An empty path is expected whenever no library file
  // is chosen.
  struct Case {
    const char* name;
    std::optional<std::string> var;
    std::set<std::string> files;
    std::string exe_dir;
    K kind;
    std::string path;
  };
  // Unset or unknown values probe for the library beside the executable and end at Fxc if it is
  // absent. Asking for "dynamicdxc" skips that probe, so the path is given although no file
  // exists. Without an absolute executable folder no absolute path can be formed, so "dxc" with an
  // empty folder gives Fxc, and so does the probe in "bin" although the file is there.
  const Case cases[] = {
      {"nothing", std::nullopt, {}, "/opt/kelvo/bin", K::Fxc, ""},
      {"working folder only", std::nullopt, {"dxcompiler.dll", "./dxcompiler.dll"}, "/opt/kelvo/bin", K::Fxc, ""},
      {"beside the executable", std::nullopt, {"/opt/kelvo/bin/dxcompiler.dll"}, "/opt/kelvo/bin", K::DynamicDxc,
       "/opt/kelvo/bin/dxcompiler.dll"},
      {"dynamic asked", "dynamicdxc", {}, "/opt/kelvo/bin", K::DynamicDxc, "/opt/kelvo/bin/dxcompiler.dll"},
      {"dxc asked, unknown executable folder", "dxc", {"dxcompiler.dll"}, "", K::Fxc, ""},
      {"relative executable folder", std::nullopt, {"bin/dxcompiler.dll"}, "bin", K::Fxc, ""},
      {"fxc asked beside a library", "FXC", {"/opt/kelvo/bin/dxcompiler.dll"}, "/opt/kelvo/bin", K::Fxc, ""},
      {"static", "staticdxc", {}, "/opt/kelvo/bin", K::StaticDxc, ""},
      {"auto", "auto", {}, "/opt/kelvo/bin", K::Auto, ""},
      {"invalid value falls back to the probe", "clang", {"/opt/kelvo/bin/dxcompiler.dll"}, "/opt/kelvo/bin",
       K::DynamicDxc, "/opt/kelvo/bin/dxcompiler.dll"},
  };
  for (const auto& c : cases) {
    FakeEnv env;
    if (c.var) env.vars["WEBVANE_DX12_COMPILER"] = *c.var;
    env.files = c.files;
    env.exe_dir = c.exe_dir;
    const auto choice = WebvaneSettings::from_env(env.env()).dx12_shader_compiler;
    EXPECT_EQ(choice.kind, c.kind) << c.name;
    EXPECT_EQ(choice.dll_path.string(), c.path) << c.name;
    // Fxc, StaticDxc and Auto carry no path, so only a non-empty one is tested.
    if (!choice.dll_path.empty()) { EXPECT_TRUE(choice.dll_path.is_absolute()) << c.name; }
  }
}

TEST(RenderSettings, dx12_presentation_readers) {
  FakeEnv env;
  env.vars = {{"WEBVANE_DX12_PRESENTATION_SYSTEM", "Visual"}, {"WEBVANE_DX12_USE_FRAME_LATENCY_WAITABLE_OBJECT", "dontwait"}};
  EXPECT_EQ(gpu_core::dx12_presentation_system_from_env(env.env()), gpu_core::Dx12PresentationSystem::DxgiFromVisual);
  EXPECT_EQ(gpu_core::dx12_latency_waitable_from_env(env.env()), gpu_core::Dx12LatencyWaitable::DontWait);
  // An unset variable gives nullopt, not a default, so the caller can tell that nothing was
  // chosen.
  EXPECT_EQ(gpu_core::dx12_presentation_system_from_env(FakeEnv{}.env()), std::nullopt);
}

TEST(RenderSettings, constrained_limits_lower_maximums_and_raise_alignments) {
  // Both sets start from the same defaults, so only the three fields changed in bound can make the
  // result differ.
  gpu_core::Limits have;
  gpu_core::Limits bound;
  bound.max_texture_dimension_2d = 4096;
  bound.min_uniform_buffer_offset_alignment = 512;
  bound.min_storage_buffer_offset_alignment = 64;
  const auto out = constrain_limits(have, bound);
  EXPECT_EQ(out.max_texture_dimension_2d, 4096u);
  EXPECT_EQ(out.min_uniform_buffer_offset_alignment, 512u);
  // For an alignment the larger value is the stricter one. The bound of 64 is weaker than the 256
  // already in have, so 256 stays, while 512 above wins. For a maximum the smaller value wins, as
  // with 4096.
  EXPECT_EQ(out.min_storage_buffer_offset_alignment, 256u);
  EXPECT_EQ(out.max_bind_groups, have.max_bind_groups);
}

}  // namespace
}  // namespace kelvo::render
