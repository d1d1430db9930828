#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kelvo/gpu_core/layout/layout_set.hpp"
#include "kelvo/gpu_core/wgsl/reflection.hpp"
#include "kelvo/gpu_core/wgsl/spirv.hpp"
#include "kelvo/gpu_core/wgsl/translator.hpp"
#include "kelvo/lit_renderer/lights/light_shader_limits.hpp"
#include "kelvo/lit_renderer/material/forward_decal_material_rows.hpp"
#include "kelvo/lit_renderer/material/gpu_record_layouts.hpp"
#include "kelvo/lit_renderer/material/standard_material_pipeline.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline.hpp"
#include "kelvo/lit_renderer/shaders/pbr_layout_check.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "spirv_check.hpp"

namespace kelvo::lit_renderer {
namespace {

namespace wgsl = gpu_core::wgsl;
using K = MeshPipelineKey;
namespace attr = fw::mesh_attributes;

// The standard material's fragment shader in the variants the host asks
// for: each row of a table of mesh keys and vertex layouts goes through the
// mesh pipeline's specialisation, then every material key definition (one
// at a time and all together) through the standard material's. Each
// variant links, translates, passes spirv-val (when installed), has its
// fragment entry point and declares the host's material record. Mesh keys whose definitions import modules that
// other parts of the renderer own (fog, probes, ambient occlusion, prepass
// utilities, in-shader tonemapping) are not in the table yet.
TEST(StandardMaterialShader, host_key_variants_of_the_three_passes_link_and_match_the_material_record) {
  const auto set = pbr_check_module_set();
  struct MeshRow {
    const char *name;
    std::vector<fw::MeshVertexAttribute> attributes;
    std::uint64_t key;
  };
  const std::vector<MeshRow> meshes = {
      {"positions and normals", {attr::POSITION, attr::NORMAL}, 0},
      {"textured with tangents", {attr::POSITION, attr::NORMAL, attr::UV_0, attr::TANGENT}, K::MAY_DISCARD},
      {"two uv sets, coloured, dithered",
       {attr::POSITION, attr::NORMAL, attr::UV_0, attr::UV_1, attr::TANGENT, attr::COLOR},
       K::VISIBILITY_RANGE_DITHER | K::MAY_DISCARD},
      {"lightmapped", {attr::POSITION, attr::NORMAL, attr::UV_0, attr::UV_1}, K::LIGHTMAPPED},
      {"second uv set only, masked", {attr::POSITION, attr::NORMAL, attr::UV_1, attr::TANGENT}, K::MAY_DISCARD},
      // The transmission texture with 32 blur taps: the tap count arrives as
      // the key's signed definition.
      {"behind screen-space transmission", {attr::POSITION, attr::NORMAL, attr::UV_0, attr::TANGENT},
       K::VIEW_TRANSMISSION_TEXTURE | (std::uint64_t{3} << K::BLUR_TAPS_SHIFT)},
  };
  std::vector<StandardMaterialKey> materials = {0};
  StandardMaterialKey all = 0;
  for (const auto& row : standard_material_definition_rows()) {
    materials.push_back(row.mask);
    all |= row.mask;
  }
  materials.push_back(all);
  int variants = 0;
  for (std::uint32_t storage : {0u, 8u}) {
    gpu_core::Limits limits;
    limits.max_storage_buffers_per_shader_stage = storage;
    const MeshPipeline pipeline = MeshPipeline::build(
        {}, limits, {}, std::make_shared<const MeshViewLayoutParams>(mesh_view_layout_params(false, false, storage)));
    for (const MeshRow& mesh : meshes) {
      const auto layout = mesh_vertex_layout_of(mesh.attributes);
      for (StandardMaterialKey material : materials) {
        auto d = pipeline.specialize(K{mesh.key}, layout, {});
        ASSERT_TRUE(d.has_value()) << mesh.name;
        specialize_standard_material(*d, {K{mesh.key}, material});
        ASSERT_TRUE(d->fragment.has_value()) << mesh.name;
        gpu_core::shader::ShaderDefs defs;
        configure_light_shader_limits(defs);
        // The material pipeline's group for the material bindings.
        defs.push_back({"MATERIAL_BIND_GROUP", gpu_core::shader::ShaderDefValue::uint32(MATERIAL_BIND_GROUP)});
        for (const auto& x : render::base_shader_defs_for(limits)) defs.push_back(x);
        for (const auto& x : d->fragment->stage.shader_defs) defs.push_back(x);
        // The main pass, then the G-buffer pass and the prepass with the
        // prepass pipeline's switches on top of the same definitions.
        const auto yes = gpu_core::shader::ShaderDefValue::boolean(true);
        gpu_core::shader::ShaderDefs prepass = defs;
        for (const char *name : {"PREPASS_PIPELINE", "PREPASS_FRAGMENT", "NORMAL_PREPASS", "MOTION_VECTOR_PREPASS",
                                 "DEFERRED_PREPASS", "NORMAL_PREPASS_OR_DEFERRED_PREPASS"})
          prepass.push_back({name, yes});
        const struct {
          const char *root;
          const char *pass;
          const gpu_core::shader::ShaderDefs *defs;
        } passes[] = {{"render/pbr.wesl", "main", &defs},
                      {"render/pbr.wesl", "g-buffer", &prepass},
                      {"render/pbr_prepass.wesl", "prepass", &prepass}};
        for (const auto& pass : passes) {
          const std::string label = std::string(mesh.name) + " material " + std::to_string(material) + " storage " +
                                    std::to_string(storage) + " " + pass.pass;
          auto linked = set.link("volmar_pbr", pass.root, *pass.defs);
          ASSERT_TRUE(linked.has_value()) << label << ": " << linked.error().text();
          wgsl::DeviceCaps caps;
          caps.binding_arrays = true;
          auto module = wgsl::translate(*linked, caps);
          ASSERT_TRUE(module.has_value()) << label << ": " << module.error().message;
          auto words = wgsl::to_spirv(*module, wgsl::SpirvOptions{});
          ASSERT_TRUE(words.has_value()) << label << ": " << words.error().message;
          EXPECT_EQ(testing::spirv_val(*words), "") << label;
          bool entry = false;
          for (const auto& e : wgsl::reflect(*module).entry_points) entry = entry || e.name == "fragment";
          EXPECT_TRUE(entry) << label;
          const wgsl::Type *shader = nullptr;
          for (const auto& s : module->structs)
            if (s.name == standard_material_record()->structure->name) shader = s.type;
          ASSERT_NE(shader, nullptr) << label;
          auto same = gpu_core::layout::same_layout(standard_material_record(), shader);
          EXPECT_TRUE(same.has_value()) << label << ": " << (same ? "" : same.error());
          ++variants;
        }
      }
    }
  }
  EXPECT_EQ(variants, 3 * 2 * static_cast<int>(meshes.size()) * static_cast<int>(standard_material_definition_rows().size() + 2));
}


// The forward decals' main pass (forward.wesl through pbr.wesl): views with
// the depth prepass, a mesh with uvs and tangents as the decal quad has,
// every material key definition through the standard material's
// specialisation and then the decal step. Each variant links, translates,
// passes spirv-val (when installed), declares the host's material record and reads the binding-200 fade
// uniform (4 bytes) in the fragment stage. The decal's blended base never
// draws in the prepass or the G-buffer pass.
TEST(StandardMaterialShader, forward_decal_variants_of_the_main_pass_link_and_read_the_fade_uniform) {
  const auto set = pbr_check_module_set();
  const std::vector<std::uint64_t> views = {K::DEPTH_PREPASS, K::DEPTH_PREPASS | K::NORMAL_PREPASS,
                                            K::DEPTH_PREPASS | K::MAY_DISCARD};
  std::vector<StandardMaterialKey> materials = {0};
  for (const auto& row : standard_material_definition_rows()) materials.push_back(row.mask);
  const std::vector<fw::MeshVertexAttribute> quad = {attr::POSITION, attr::NORMAL, attr::UV_0, attr::TANGENT};
  int variants = 0;
  for (std::uint32_t storage : {0u, 8u}) {
    gpu_core::Limits limits;
    limits.max_storage_buffers_per_shader_stage = storage;
    const MeshPipeline pipeline = MeshPipeline::build(
        {}, limits, {}, std::make_shared<const MeshViewLayoutParams>(mesh_view_layout_params(false, false, storage)));
    for (std::uint64_t view : views)
      for (StandardMaterialKey material : materials) {
        const std::string label =
            "view key " + std::to_string(view) + " material " + std::to_string(material) + " storage " + std::to_string(storage);
        auto d = pipeline.specialize(K{view}, mesh_vertex_layout_of(quad), {});
        ASSERT_TRUE(d.has_value()) << label;
        specialize_standard_material(*d, {K{view}, material});
        specialize_forward_decal_pipeline(*d);
        ASSERT_TRUE(d->fragment.has_value()) << label;
        gpu_core::shader::ShaderDefs defs;
        configure_light_shader_limits(defs);
        defs.push_back({"MATERIAL_BIND_GROUP", gpu_core::shader::ShaderDefValue::uint32(MATERIAL_BIND_GROUP)});
        for (const auto& x : render::base_shader_defs_for(limits)) defs.push_back(x);
        for (const auto& x : d->fragment->stage.shader_defs) defs.push_back(x);
        auto linked = set.link("volmar_pbr", "render/pbr.wesl", defs);
        ASSERT_TRUE(linked.has_value()) << label << ": " << linked.error().text();
        wgsl::DeviceCaps caps;
        caps.binding_arrays = true;
        auto module = wgsl::translate(*linked, caps);
        ASSERT_TRUE(module.has_value()) << label << ": " << module.error().message;
        auto words = wgsl::to_spirv(*module, wgsl::SpirvOptions{});
        ASSERT_TRUE(words.has_value()) << label << ": " << words.error().message;
        EXPECT_EQ(testing::spirv_val(*words), "") << label;
        const wgsl::Reflection reflection = wgsl::reflect(*module);
        bool fade = false;
        for (const auto& b : reflection.bindings)
          if (b.group == MATERIAL_BIND_GROUP && b.binding == FORWARD_DECAL_DEPTH_FADE_BINDING)
            fade = b.kind == wgsl::BindingKind::UniformBuffer && b.min_binding_size == 4 &&
                   std::find(b.used_by.begin(), b.used_by.end(), "fragment") != b.used_by.end();
        EXPECT_TRUE(fade) << label;
        const wgsl::Type *shader = nullptr;
        for (const auto& st : module->structs)
          if (st.name == standard_material_record()->structure->name) shader = st.type;
        ASSERT_NE(shader, nullptr) << label;
        auto same = gpu_core::layout::same_layout(standard_material_record(), shader);
        EXPECT_TRUE(same.has_value()) << label << ": " << (same ? "" : same.error());
        ++variants;
      }
  }
  EXPECT_EQ(variants, 2 * static_cast<int>(views.size() * materials.size()));
}

}  // namespace
}  // namespace kelvo::lit_renderer
