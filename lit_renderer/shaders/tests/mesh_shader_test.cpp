/*
 * Checks that the mesh shaders and the host's tables for them agree, by linking the shader source
 * under chosen defines, translating it to a module and looking inside. One test takes its defines
 * from a specialised pipeline and compares the vertex inputs the module declares with the
 * attributes that pipeline binds. The other looks up a shader struct for each host record by name
 * and compares the two layouts. Link and translation results are asserted before they are
 * dereferenced, so a failure stops the test with the error text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kelvo/gpu_core/wgsl/reflection.hpp"
#include "kelvo/gpu_core/wgsl/translator.hpp"
#include "kelvo/lit_renderer/lights/light_shader_limits.hpp"
#include "kelvo/gpu_core/layout/layout_set.hpp"
#include "kelvo/lit_renderer/mesh/mesh_gpu_layouts.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline.hpp"
#include "kelvo/lit_renderer/shaders/pbr_layout_check.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"

namespace kelvo::lit_renderer {
namespace {

namespace wgsl = gpu_core::wgsl;
using K = MeshPipelineKey;
namespace attr = fw::mesh_attributes;

fw::MeshVertexBufferLayout mesh_of(std::vector<fw::MeshVertexAttribute> attributes) {
  return mesh_vertex_layout_of(attributes);
}

// The default mesh shader, linked as the mesh pipeline specialises it, is
// valid WGSL in every form a mesh can take: plain, compressed, coloured,
// skinned, morphed, both, with motion vectors and dithering, in storage and
// uniform form; its vertex inputs sit at the locations the pipeline binds.
TEST(MeshShader, every_mesh_form_links_and_translates) {
  const auto set = pbr_check_module_set();
  struct Form {
    const char* name;
    std::vector<fw::MeshVertexAttribute> attributes;
    std::uint64_t key;
    MeshVertexCompression compression;
  };
  MeshVertexCompression all_compressed;
  // These five flags cover the same five attributes that the "compressed" form lists below.
  all_compressed.position = all_compressed.normal = all_compressed.uv_0 = all_compressed.uv_1 =
      all_compressed.tangent = true;
  const std::vector<Form> forms = {
      {"positions", {attr::POSITION}, 0, {}},
      {"coloured", {attr::POSITION, attr::NORMAL, attr::COLOR}, K::VISIBILITY_RANGE_DITHER, {}},
      {"compressed", {attr::POSITION, attr::NORMAL, attr::UV_0, attr::UV_1, attr::TANGENT}, 0, all_compressed},
      {"skinned", {attr::POSITION, attr::NORMAL, attr::JOINT_INDEX, attr::JOINT_WEIGHT}, K::MOTION_VECTOR_PREPASS, {}},
      {"morphed", {attr::POSITION, attr::NORMAL, attr::TANGENT}, K::MORPH_TARGETS, {}},
      {"morphed and skinned",
       {attr::POSITION, attr::NORMAL, attr::TANGENT, attr::COLOR, attr::JOINT_INDEX, attr::JOINT_WEIGHT},
       K::MORPH_TARGETS | K::MOTION_VECTOR_PREPASS | K::VISIBILITY_RANGE_DITHER,
       {}},
  };
  for (std::uint32_t storage : {0u, 3u, 4u, 8u}) {
    gpu_core::Limits limits;
    limits.max_storage_buffers_per_shader_stage = storage;
    // The storage limit goes in twice, through the device limits and through the view layout
    // parameters, and the two must be the same number or the pipeline would be built for a mix of
    // two devices.
    const MeshPipeline pipeline = MeshPipeline::build(
        {}, limits, {}, std::make_shared<const MeshViewLayoutParams>(mesh_view_layout_params(false, false, storage)));
    for (const Form& f : forms) {
      const auto layout = mesh_of(f.attributes);
      auto d = pipeline.specialize(K{f.key | (3ull << 60)}, layout, f.compression);
      ASSERT_TRUE(d.has_value()) << f.name;
      // The defines are gathered from three sources: the light limits, the base set for this
      // storage limit, and what specialisation put on the vertex stage. Taking the last from the
      // descriptor ties the linked shader to the very pipeline whose buffers are compared below.
      gpu_core::shader::ShaderDefs defs;
      configure_light_shader_limits(defs);
      for (const auto& x : render::base_shader_defs_for(limits)) defs.push_back(x);
      for (const auto& x : d->vertex.stage.shader_defs) defs.push_back(x);
      auto linked = set.link("volmar_pbr", "render/mesh.wesl", defs);
      ASSERT_TRUE(linked.has_value()) << f.name << " " << storage << ": " << linked.error().text();
      wgsl::DeviceCaps caps;
      auto module = wgsl::translate(*linked, caps);
      ASSERT_TRUE(module.has_value()) << f.name << " " << storage << ": " << module.error().message << "\n" << *linked;
      const auto reflection = wgsl::reflect(*module);
      std::vector<std::uint32_t> inputs;
      for (const auto& e : reflection.entry_points) {
        // Inputs of other entry points are skipped, since only the vertex stage reads the vertex
        // buffers.
        if (e.name != "vertex") continue;
        for (const auto& in : e.inputs) inputs.push_back(in.location);
      }
      std::vector<std::uint32_t> bound;
      for (const auto& a : d->vertex.buffers[0].attributes) bound.push_back(a.shader_location);
      // Both lists are sorted because only the set of locations matters, not the order of
      // declaration: 2, 0, 1 against 0, 1, 2 agrees. Duplicates survive sorting, so a location
      // bound twice still fails, as does an attribute present on one side only.
      std::sort(inputs.begin(), inputs.end());
      std::sort(bound.begin(), bound.end());
      EXPECT_EQ(inputs, bound) << f.name << " " << storage;
    }
  }
}

// Finds a struct by its exact name; null means the module does not declare it, which lets the
// caller try the next module.
const wgsl::Type* struct_named(const wgsl::Module& m, std::string_view name) {
  for (const auto& s : m.structs) {
    if (s.name == name) return s.type;
  }
  return nullptr;
}

// Every host record of the mesh library has the size and member offsets of
// the struct the shaders declare.
TEST(MeshShader, host_records_match_the_shader_structs) {
  const auto set = pbr_check_module_set();
  gpu_core::shader::ShaderDefs defs;
  configure_light_shader_limits(defs);
  // Both defines are set in one link so that declarations conditional on either of them are
  // present together.
  defs.push_back({"SKINNED", gpu_core::shader::ShaderDefValue::boolean(true)});
  defs.push_back({"MORPH_TARGETS", gpu_core::shader::ShaderDefValue::boolean(true)});
  std::vector<wgsl::Module> modules;
  for (const char* root : {"render/mesh_types.wesl", "render/mesh_view_types.wesl"}) {
    auto linked = set.link("volmar_pbr", root, defs);
    ASSERT_TRUE(linked.has_value()) << root << ": " << linked.error().text();
    auto m = wgsl::translate(*linked, wgsl::DeviceCaps{});
    ASSERT_TRUE(m.has_value()) << root << ": " << m.error().message;
    modules.push_back(std::move(*m));
  }
  const auto& host = mesh_gpu_layouts();
  // Comparing the count first keeps the loop below from passing merely because a record was left
  // out of the host's list.
  ASSERT_EQ(host.records().size(), std::size(MESH_GPU_RECORD_SIZES));
  for (const auto* record : host.records()) {
    const wgsl::Type* shader = nullptr;
    // The first module that declares the name supplies the struct, so the order of the roots above
    // decides when both declare it.
    for (const auto& m : modules) {
      if (!shader) shader = struct_named(m, record->structure->name);
    }
    ASSERT_NE(shader, nullptr) << record->structure->name;
    const auto same = gpu_core::layout::same_layout(record, shader);
    EXPECT_TRUE(same.has_value()) << record->structure->name << ": " << (same ? "" : same.error());
  }
}

}  // namespace
}  // namespace kelvo::lit_renderer
