// "shaders/hair_cards.wesl" linked as the hair material's main-pass
// pipelines link it (over the lit renderer's library, with the material
// group at 3): every variant preprocesses, translates, passes spirv-val,
// and binds the standard material's bindings plus the 16-byte sheen uniform
// at 100; with HAIR_ALPHA_TO_COVERAGE the mask's discard is gone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "kelvo/digitaltwin/human_hair/hair_material_type.hpp"
#include "kelvo/gpu_core/wgsl/reflection.hpp"
#include "kelvo/gpu_core/wgsl/spirv.hpp"
#include "kelvo/gpu_core/wgsl/translator.hpp"
#include "kelvo/lit_renderer/lights/light_shader_limits.hpp"
#include "kelvo/lit_renderer/shaders/pbr_layout_check.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"

namespace kelvo::digitaltwin::hair {
namespace {

namespace wgsl = gpu_core::wgsl;
namespace fs = std::filesystem;
using gpu_core::shader::ShaderDefValue;

constexpr std::uint32_t MATERIAL_GROUP = 3;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

gpu_core::shader::ShaderDefs defs_with(std::initializer_list<const char*> flags) {
  gpu_core::shader::ShaderDefs defs;
  lit_renderer::configure_light_shader_limits(defs);
  for (const auto& d : render::base_shader_defs_for(gpu_core::Limits{})) defs.push_back(d);
  defs.push_back({"MATERIAL_BIND_GROUP", ShaderDefValue::uint32(MATERIAL_GROUP)});
  // The mesh pipeline passes the instance to every fragment stage.
  defs.push_back({"VERTEX_OUTPUT_INSTANCE_INDEX", ShaderDefValue::boolean(true)});
  for (const char* f : flags) defs.push_back({f, ShaderDefValue::boolean(true)});
  return defs;
}

void spirv_val(const std::vector<std::uint32_t>& words, const std::string& name) {
  const std::string val = KELVO_SPIRV_VAL;
  if (val.empty()) return;
  // The process id keeps this test and its vulkan. twin, which ctest runs at
  // once, from writing and deleting each other's file.
  const fs::path file = fs::temp_directory_path() / ("kelvo_hair_cards_" + std::to_string(::getpid()) + "_" + name + ".spv");
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
  }
  EXPECT_EQ(std::system((val + " --target-env vulkan1.1 " + file.string() + " > /dev/null 2>&1").c_str()), 0)
      << name << " fails spirv-val";
  fs::remove(file);
}

TEST(HairCardsShader, every_variant_translates_and_binds_the_hair_layout) {
  gpu_core::shader::ModuleSet set = lit_renderer::pbr_check_module_set();
  set.add("kelvo_hair", "hair_cards.wesl", read(KELVO_HAIR_CARDS_SHADER));
  const auto layout = hair_material_layout_entries();
  struct Variant {
    const char* name;
    std::initializer_list<const char*> flags;
  };
  const Variant variants[] = {
      {"plain", {}},
      {"uvs_masked", {"VERTEX_UVS_A", "MAY_DISCARD"}},
      {"uvs_tangents", {"VERTEX_UVS_A", "VERTEX_TANGENTS", "MAY_DISCARD"}},
      {"coverage", {"VERTEX_UVS_A", "VERTEX_TANGENTS", "MAY_DISCARD", "HAIR_ALPHA_TO_COVERAGE"}},
      {"coverage_no_tangents", {"VERTEX_UVS_A", "HAIR_ALPHA_TO_COVERAGE"}},
  };
  std::string masked, coverage;
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    auto linked = set.link("kelvo_hair", "hair_cards.wesl", defs_with(v.flags));
    ASSERT_TRUE(linked.has_value()) << linked.error().text();
    if (std::string_view(v.name) == "uvs_tangents") masked = *linked;
    if (std::string_view(v.name) == "coverage") coverage = *linked;
    auto module = wgsl::translate(*linked, wgsl::DeviceCaps{});
    if (!module) {
      const auto& e = module.error();
      std::size_t at = 0;
      for (std::uint32_t l = 1; l < e.line && at != std::string::npos; ++l) at = linked->find('\n', at) + 1;
      FAIL() << e.message << " at " << e.line << ":" << e.column << ": "
             << linked->substr(at == std::string::npos ? 0 : at, 120);
    }
    auto words = wgsl::to_spirv(*module, {});
    ASSERT_TRUE(words.has_value());
    spirv_val(*words, v.name);
    const wgsl::Reflection r = wgsl::reflect(*module);
    ASSERT_EQ(r.entry_points.size(), 1u);
    EXPECT_EQ(r.entry_points[0].name, "fragment");
    // Every material binding the shader uses is one the layout declares, of
    // its kind; the sheen uniform is among them at its size.
    bool sheen = false;
    for (const auto& b : r.bindings) {
      if (b.group != MATERIAL_GROUP) continue;
      const auto entry = std::find_if(layout.begin(), layout.end(), [&](const auto& e) { return e.binding == b.binding; });
      ASSERT_NE(entry, layout.end()) << "binding " << b.binding << " is not in the hair layout";
      if (b.binding == 100) {
        sheen = true;
        EXPECT_EQ(b.kind, wgsl::BindingKind::UniformBuffer);
        EXPECT_EQ(b.min_binding_size, 16u);
      }
    }
    EXPECT_TRUE(sheen);
  }
  // The mask discard is the standard one, and coverage mode has none.
  EXPECT_NE(masked.find("discard"), std::string::npos);
  EXPECT_EQ(coverage.find("discard"), std::string::npos);
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair
