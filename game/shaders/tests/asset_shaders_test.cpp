// The asset shaders, the motion blur shader and the embedded material
// shaders, linked as their pipelines link them: they preprocess, translate,
// pass spirv-val, and bind exactly the material (or blur) layout the host
// builds.

#include "kelvo/game/shaders/asset_shaders.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "kelvo/game/asset_cache/manifest.hpp"
#include "kelvo/game/motion_blur/motion_blur.hpp"
#include "kelvo/game/shaders/material_shaders.hpp"
#include "kelvo/platform/sha256.hpp"
#include "kelvo/gpu_core/wgsl/reflection.hpp"
#include "kelvo/gpu_core/wgsl/spirv.hpp"
#include "kelvo/gpu_core/wgsl/translator.hpp"
#include "kelvo/lit_renderer/lights/light_shader_limits.hpp"
#include "kelvo/lit_renderer/shaders/pbr_layout_check.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render_passes/fullscreen/fullscreen_shader.hpp"

namespace kelvo::game::shaders {
namespace {

namespace wgsl = gpu_core::wgsl;
namespace fs = std::filesystem;
using wgsl::BindingKind;

// Opens in binary mode so the bytes come back unchanged, which matters because the manifest test
// hashes them. A path that can't be opened gives an empty string rather than an error, so a wrong
// directory shows up later as a failed link or a digest mismatch.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Extends the lit renderer's own check set, so imports resolve against the same library modules.
// The asset shaders are read from disk, while the fullscreen and motion blur sources come from
// text built into the program.
gpu_core::shader::ModuleSet module_set() {
  gpu_core::shader::ModuleSet set = lit_renderer::pbr_check_module_set();
  // Library modules are named without their library's folder.
  for (const auto& m : render_passes::fullscreen_shader_library()) {
    std::string_view path = m.path;
    if (path.starts_with("volmar_core_pipeline/")) path.remove_prefix(std::string_view("volmar_core_pipeline/").size());
    set.add("volmar_core_pipeline", path, std::string(m.text));
  }
  for (std::string_view name : ASSET_SHADERS) set.add("kelvo_assets", name, read(fs::path(KELVO_ASSET_SHADER_DIR) / name));
  for (const auto& m : motion_blur::motion_blur_shader_library()) set.add("kelvo_assets", m.path, std::string(m.text));
  return set;
}

// The group number given to the shaders here is the same constant the tests pass to `check` as its
// filter, so the two can't drift apart.
gpu_core::shader::ShaderDefs material_defs() {
  gpu_core::shader::ShaderDefs defs;
  lit_renderer::configure_light_shader_limits(defs);
  for (const auto& d : render::base_shader_defs_for(gpu_core::Limits{})) defs.push_back(d);
  defs.push_back({"MATERIAL_BIND_GROUP", gpu_core::shader::ShaderDefValue::uint32(MATERIAL_BIND_GROUP)});
  return defs;
}

// One expected binding. Rows are compared by position, so a list must stand in the order the
// bindings are reported.
struct Expected {
  std::uint32_t binding;
  BindingKind kind;
  // Zero turns the size comparison off, as the texture and sampler rows do.
  std::uint64_t min_size;  // buffers only
};

// Translates and validates one linked module; returns its bindings of `group`.
std::vector<wgsl::BindingInfo> check(const std::string& linked, std::string_view name, std::uint32_t group) {
  auto module = wgsl::translate(linked, wgsl::DeviceCaps{});
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
  // function returns a vector.
  EXPECT_TRUE(module.has_value()) << name << ": " << (module ? "" : module.error().message);
  // Without a module there is nothing to reflect. The empty result then also fails the caller's
  // binding count.
  if (!module) return {};
  auto words = wgsl::to_spirv(*module, {});
  EXPECT_TRUE(words.has_value()) << name;
  // An empty path skips only the external validator; translation, SPIR-V generation and reflection
  // are still checked.
  const std::string val = KELVO_SPIRV_VAL;
  if (words && !val.empty()) {
    const fs::path file = fs::temp_directory_path() / (std::string("kelvo_asset_") + std::string(name) + ".spv");
    {
      // The inner scope closes and flushes the stream before the validator opens the file.
      std::ofstream out(file, std::ios::binary);
      // SPIR-V words are 32 bits wide, so 100 words are written as 400 bytes.
      out.write(reinterpret_cast<const char*>(words->data()), static_cast<std::streamsize>(words->size() * 4));
    }
    // Only the exit status counts. The validator's output is discarded, so to see its message, run
    // it by hand on the module.
    EXPECT_EQ(std::system((val + " --target-env vulkan1.1 " + file.string() + " > /dev/null 2>&1").c_str()), 0)
        << name << " fails spirv-val";
    fs::remove(file);
  }
  const wgsl::Reflection r = wgsl::reflect(*module);
  std::vector<std::string> entries;
  for (const auto& e : r.entry_points) entries.push_back(e.name);
  // Pipelines pick the stage by its entry name, so a module that translates but has lost
  // `fragment` must fail here.
  EXPECT_NE(std::find(entries.begin(), entries.end(), "fragment"), entries.end()) << name;
  std::vector<wgsl::BindingInfo> out;
  // Drops bindings of other groups and keeps the reflection's order.
  for (const auto& b : r.bindings)
    if (b.group == group) out.push_back(b);
  return out;
}

void expect_bindings(const std::vector<wgsl::BindingInfo>& got, const std::vector<Expected>& want, std::string_view name) {
  // Ends this helper before the loop could index past the end of `got`; the calling test carries
  // on.
  ASSERT_EQ(got.size(), want.size()) << name;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].binding, want[i].binding) << name << " #" << i;
    EXPECT_EQ(got[i].kind, want[i].kind) << name << " #" << i;
    if (want[i].min_size) {
      EXPECT_EQ(got[i].min_binding_size, want[i].min_size) << name << " #" << i;
    }
  }
}

TEST(AssetShaders, each_links_translates_and_binds_its_material_layout) {
  const auto set = module_set();
  const auto defs = material_defs();
  // Sizes must match exactly, not just be large enough. The 80 bytes of the clouds' uniform are
  // five vectors of four floats, 5 × 16.
  const std::vector<std::pair<std::string_view, std::vector<Expected>>> table = {
      {"rain.wesl", {{0, BindingKind::UniformBuffer, 32}}},
      {"rivers.wesl", {{0, BindingKind::UniformBuffer, 64}}},
      {"clouds.wesl",
       {{0, BindingKind::UniformBuffer, 80}, {1, BindingKind::SampledTexture, 0}, {2, BindingKind::Sampler, 0}}},
  };
  for (const auto& [name, want] : table) {
    auto linked = set.link("kelvo_assets", name, defs);
    // The result is dereferenced below, so a failed link ends the test, leaving later rows
    // unchecked.
    ASSERT_TRUE(linked.has_value()) << name << ": " << linked.error().text();
    expect_bindings(check(*linked, name, MATERIAL_BIND_GROUP), want, name);
  }
  EXPECT_TRUE(is_asset_shader("clouds.wesl"));
  // The blur shader shares the `kelvo_assets` package but isn't counted as an asset shader.
  EXPECT_FALSE(is_asset_shader("motion_blur.wesl"));
}

// The material shaders over the lit library and their kelvo_game modules,
// in the forward pass and the prepass (deferred) variants their materials
// use: a stale call or a preprocessor form the linker does not know leaves
// the material's pipeline failed in the game.
TEST(MaterialShaders, each_links_translates_and_binds_the_material_group_in_its_passes) {
  gpu_core::shader::ModuleSet set = module_set();
  for (const render::EmbeddedShader& m : material_shader_library()) {
    const std::string path(m.path);
    // A path such as `kelvo_game/x.wesl` is stored as `x.wesl` in that package. Other shaders keep
    // their whole path as the name, which is how the table below links them.
    if (path.starts_with("kelvo_game/")) {
      set.add("kelvo_game", path.substr(std::string_view("kelvo_game/").size()), std::string(m.text));
    } else {
      set.add(path, std::string(m.text));
    }
  }
  using gpu_core::shader::ShaderDefValue;
  const std::vector<const char*> prepass = {"PREPASS_PIPELINE", "PREPASS_FRAGMENT", "DEFERRED_PREPASS",
                                            "NORMAL_PREPASS_OR_DEFERRED_PREPASS"};
  // The extension's own bindings (100 on; below them the standard
  // material's), as the Reflections and Interior layouts give them.
  const std::vector<Expected> reflections = {{100, BindingKind::UniformBuffer, 16}, {101, BindingKind::UniformBuffer, 16},
                                             {102, BindingKind::SampledTexture, 0}, {103, BindingKind::Sampler, 0},
                                             {104, BindingKind::UniformBuffer, 16}, {105, BindingKind::UniformBuffer, 16}};
  // Binding 101 is 4 bytes here, a single 32-bit value, where Reflections has a 16-byte vector.
  const std::vector<Expected> interior = {{100, BindingKind::UniformBuffer, 16}, {101, BindingKind::UniformBuffer, 4},
                                          {102, BindingKind::SampledTexture, 0}, {103, BindingKind::Sampler, 0},
                                          {104, BindingKind::UniformBuffer, 16}, {105, BindingKind::UniformBuffer, 16},
                                          {106, BindingKind::UniformBuffer, 16}};
  // Repeated shaders differ only in their switches: the vertex attributes or the pass may change,
  // but the expected extension bindings stay the same.
  const std::vector<std::tuple<std::string_view, std::vector<const char*>, std::vector<Expected>>> table = {
      {"vehicle_surface.wesl", {}, reflections},
      {"vehicle_surface.wesl", {"VERTEX_UVS_A"}, reflections},
      {"ray_surface.wesl", prepass, {{101, BindingKind::UniformBuffer, 16}}},
      {"windows-native.wesl", {}, interior},
      {"windows-native.wesl", {"VERTEX_UVS_B", "VERTEX_COLORS"}, interior},
      {"windows-native.wesl", prepass, interior},
  };
  for (const auto& [name, switches, want] : table) {
    // Built afresh for each row, so one row's switches don't leak into the next.
    gpu_core::shader::ShaderDefs defs = material_defs();
    // What every mesh pipeline's stage interface carries.
    defs.push_back({"VERTEX_OUTPUT_INSTANCE_INDEX", ShaderDefValue::boolean(true)});
    for (const char* d : switches) defs.push_back({d, ShaderDefValue::boolean(true)});
    const auto linked = set.link(name, defs);
    ASSERT_TRUE(linked.has_value()) << name << ": " << linked.error().text();
    std::vector<wgsl::BindingInfo> own;
    for (const auto& b : check(*linked, name, MATERIAL_BIND_GROUP))
      if (b.binding >= 100) own.push_back(b);
    // `expect_bindings` compares by position, so sorting makes the result independent of the order
    // of declaration.
    std::sort(own.begin(), own.end(), [](const auto& a, const auto& b) { return a.binding < b.binding; });
    expect_bindings(own, want, name);
  }
}

TEST(AssetShaders, motion_blur_binds_the_blur_layout) {
  const auto set = module_set();
  // Linked with no defines at all, and its bindings are looked up in group 0 rather than the
  // material group.
  auto linked = set.link("kelvo_assets", motion_blur::MOTION_BLUR_SHADER_PATH, {});
  ASSERT_TRUE(linked.has_value()) << linked.error().text();
  // The uniform's size comes from the host's constant, so changing the block on one side only
  // fails the test.
  expect_bindings(check(*linked, "motion_blur.wesl", 0),
                  {{0, BindingKind::SampledTexture, 0},
                   {1, BindingKind::DepthTexture, 0},
                   {2, BindingKind::Sampler, 0},
                   {3, BindingKind::UniformBuffer, motion_blur::MOTION_BLUR_UNIFORM_BYTES}},
                  "motion_blur.wesl");
}

TEST(AssetShaders, the_manifest_lists_each_source_with_its_digest) {
  const std::string_view manifest = asset_cache::builtin_manifest_text();
  for (std::string_view name : ASSET_SHADERS) {
    const std::string digest = platform::sha256_hex(read(fs::path(KELVO_ASSET_SHADER_DIR) / name));
    // Searches for the literal text `"name": "digest"` with one space after the colon, so
    // reformatting the manifest fails this as surely as a stale digest. Any edit to a shader, even
    // to its whitespace, needs a new digest.
    EXPECT_NE(manifest.find("\"" + std::string(name) + "\": \"" + digest + "\""), std::string_view::npos) << name;
  }
  // The hair material's card shader, whose source lives with the material.
  const std::string hair =
      platform::sha256_hex(read(fs::path(KELVO_SOURCE_DIR) / "digitaltwin/human_hair/shaders/hair_cards.wesl"));
  // The manifest key is `shaders/hair_cards.wesl`, not the source path that was hashed.
  EXPECT_NE(manifest.find("\"shaders/hair_cards.wesl\": \"" + hair + "\""), std::string_view::npos);
}

}  // namespace
}  // namespace kelvo::game::shaders
