/*
 * Holds the light structs in the shader to the sizes and offsets that the CPU side uses when it
 * fills the buffers. The limits are set as shader defs, the view-types module is linked with them,
 * and the resulting text is parsed and validated; the tests then look up structs and members by
 * name in the parsed module. The same module is built in two forms, uniform and storage, chosen by
 * one extra def. A lookup that finds nothing records a failure and returns a harmless default, so
 * the remaining checks still run.
 */
#include "kelvo/lit_renderer/lights/light_shader_limits.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kelvo/gpu_core/shader/module_set.hpp"
#include "kelvo/gpu_core/wgsl/translator.hpp"
#include "kelvo/gpu_core/wgsl/types.hpp"
#include "kelvo/lit_renderer/lights/gpu_light_records.hpp"
#include "kelvo/lit_renderer/shaders/pbr_shader_library.hpp"
#include "kelvo/render/shader/library_modules.hpp"

namespace kelvo::lit_renderer {
namespace {

namespace shader = gpu_core::shader;
namespace wgsl = gpu_core::wgsl;

// Starts from a list that already holds an entry: a size of 3 afterwards shows that the call
// replaces the list instead of adding to it.
TEST(LightShaderLimits, the_module_gets_exactly_the_three_limits) {
  shader::ShaderDefs defs{{"OLD", shader::ShaderDefValue::boolean(true)}};
  configure_light_shader_limits(defs);
  // Must be an ASSERT, because the loop below indexes three entries and would read past the end of
  // a shorter list.
  ASSERT_EQ(defs.size(), 3u);
  const char* names[] = {"MAX_DIRECTIONAL_LIGHTS", "MAX_CASCADES_PER_LIGHT", "MAX_RECT_LIGHTS"};
  const std::uint32_t values[] = {10, 4, 8};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(defs[i].name, names[i]);
    EXPECT_EQ(defs[i].value.kind, shader::ShaderDefValue::Kind::UInt);
    EXPECT_EQ(defs[i].value.u, values[i]);
  }
}

// Links and validates the module, then reads a struct's layout.
wgsl::Module linked_module(bool storage) {
  shader::ModuleSet set;
  render::add_library_modules(set, lit_renderer::pbr_shader_library());
  shader::ShaderDefs defs;
  configure_light_shader_limits(defs);
  // Has to come after `configure_light_shader_limits`, which drops whatever the list held before.
  if (storage) defs.push_back({"AVAILABLE_STORAGE_BUFFER_BINDINGS__GE_3", shader::ShaderDefValue::boolean(true)});
  auto text = set.link("volmar_pbr", "render/mesh_view_types.wesl", defs);
  EXPECT_TRUE(text.has_value());
  auto module = wgsl::parse(*text);
  EXPECT_TRUE(module.has_value()) << (module ? "" : module.error().message);
  const auto error = wgsl::validate(*module, wgsl::DeviceCaps{});
  EXPECT_FALSE(error.has_value()) << (error ? error->message : "");
  // The module sits inside the parse result, so returning it without the explicit move would copy
  // it.
  return std::move(*module);
}

// The result refers to data reached through `m`, so keep the module in a named variable for as
// long as the reference is used.
const wgsl::StructInfo& struct_named(const wgsl::Module& m, std::string_view name) {
  for (const auto& s : m.structs) {
    if (s.name == name) return *s.type->structure;
  }
  ADD_FAILURE() << name;
  // Static, so that the reference returned after a failed lookup stays valid once the function
  // ends.
  static const wgsl::StructInfo none;
  return none;
}

std::uint32_t offset_of(const wgsl::StructInfo& s, std::string_view member) {
  for (const auto& m : s.members) {
    if (m.name == member) return m.offset;
  }
  // The recorded failure is what matters here: the 0 returned below is also the correct offset of
  // a struct's first member and could pass a comparison.
  ADD_FAILURE() << member;
  return 0;
}

TEST(LightShaderLimits, shader_records_match_the_bytes_the_cpu_writes) {
  const wgsl::Module m = linked_module(false);
  EXPECT_EQ(struct_named(m, "ClusteredLight").size, gpu_layout::CLUSTERED_LIGHT_SIZE);
  EXPECT_EQ(struct_named(m, "DirectionalCascade").size, gpu_layout::DIRECTIONAL_CASCADE_SIZE);
  EXPECT_EQ(struct_named(m, "DirectionalLight").size, gpu_layout::DIRECTIONAL_LIGHT_SIZE);
  EXPECT_EQ(struct_named(m, "RectLight").size, gpu_layout::RECT_LIGHT_SIZE);
  EXPECT_EQ(struct_named(m, "PrimaryDirectionalTransmission").size, gpu_layout::GROUND_GRID_SIZE);
  EXPECT_EQ(struct_named(m, "DiffuseIrradianceGrid").size, gpu_layout::GROUND_GRID_SIZE);
  const auto& lights = struct_named(m, "Lights");
  EXPECT_EQ(lights.size, gpu_layout::LIGHTS_SIZE);
  namespace L = gpu_layout::lights;
  // Pairs the shader's member names with the CPU constants, so a member moved or renamed on one
  // side fails with its name printed.
  const std::pair<const char*, std::size_t> offsets[] = {
      {"directional_lights", L::DIRECTIONAL_LIGHTS}, {"ambient_color", L::AMBIENT_COLOR},
      {"cluster_dimensions", L::CLUSTER_DIMENSIONS}, {"cluster_factors", L::CLUSTER_FACTORS},
      {"n_directional_lights", L::N_DIRECTIONAL_LIGHTS}, {"spot_light_shadowmap_offset", L::SPOT_LIGHT_SHADOWMAP_OFFSET},
      {"ambient_light_flags", L::AMBIENT_LIGHT_FLAGS}, {"n_rect_lights", L::N_RECT_LIGHTS},
      {"rect_lights", L::RECT_LIGHTS}, {"primary_transmission", L::PRIMARY_TRANSMISSION},
      {"diffuse_irradiance", L::DIFFUSE_IRRADIANCE},
  };
  for (const auto& [name, offset] : offsets) EXPECT_EQ(offset_of(lights, name), offset) << name;
  const auto& clustered = struct_named(m, "ClusteredLight");
  // These offsets are written out as numbers, so a change made to both the shader and the CPU
  // record still has to be acknowledged here.
  EXPECT_EQ(offset_of(clustered, "flags"), 48u);
  EXPECT_EQ(offset_of(clustered, "decal_index"), 72u);
  EXPECT_EQ(offset_of(clustered, "range"), 76u);
  const auto& sun = struct_named(m, "DirectionalLight");
  EXPECT_EQ(offset_of(sun, "color"), 320u);
  EXPECT_EQ(offset_of(sun, "flags"), 348u);
  EXPECT_EQ(offset_of(sun, "num_cascades"), 364u);
  EXPECT_EQ(offset_of(sun, "sun_disk_intensity"), 384u);
  EXPECT_EQ(offset_of(struct_named(m, "RectLight"), "range"), 60u);
  // Uniform forms: 204 lights, and 16 KiB for each cluster array.
  EXPECT_EQ(struct_named(m, "ClusteredLights").size, 204u * 80u);
  // The 204 lights above take 204 * 80 = 16,320 bytes; one more would make 16,400 and pass the
  // 16,384 bytes that these two arrays fill exactly.
  EXPECT_EQ(struct_named(m, "ClusterableObjectIndexLists").size, 16384u);
  EXPECT_EQ(struct_named(m, "ClusterOffsetsAndCounts").size, 16384u);
}

// A struct ending in a runtime-sized array reports its smallest size, with a single element, so
// the numbers here are element sizes: 80, 32 and 4 bytes.
TEST(LightShaderLimits, storage_forms_are_runtime_sized) {
  const wgsl::Module m = linked_module(true);
  EXPECT_EQ(struct_named(m, "ClusteredLights").size, 80u);            // one element counts
  EXPECT_EQ(struct_named(m, "ClusterOffsetsAndCounts").size, 32u);
  EXPECT_EQ(struct_named(m, "ClusterableObjectIndexLists").size, 4u);
}

}  // namespace
}  // namespace kelvo::lit_renderer
