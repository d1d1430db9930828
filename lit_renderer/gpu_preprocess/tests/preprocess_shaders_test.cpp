/*
 * Links, translates and reflects the GPU preprocessing shaders and compares what they declare with
 * the pipeline descriptors that the host builds for them. One function lists the variants as pairs
 * of shader root and specialized descriptor, another collects the shader libraries into one module
 * set. The test then takes a variant through link, translate and reflect in that order, since each
 * stage consumes the result of the one before. Bindings are matched by number and compared in both
 * directions, with their kinds turned into a shared set of words.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "kelvo/gpu_core/shader/module_set.hpp"
#include "kelvo/gpu_core/wgsl/reflection.hpp"
#include "kelvo/gpu_core/wgsl/translator.hpp"
#include "kelvo/lit_renderer/gpu_preprocess/preprocess_pipelines.hpp"
#include "kelvo/lit_renderer/shaders/pbr_shader_library.hpp"
#include "kelvo/render/core/occlusion_culling.hpp"
#include "kelvo/render/shader/library_modules.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace kelvo::lit_renderer {
namespace {

namespace wgsl = gpu_core::wgsl;
using Kind = gpu_core::BindingKind;
using MK = MeshPreprocessKey;
using BK = IndirectParametersBuildKey;

// Gathers the modules of four libraries into one set, which the test builds once and then links
// all variants against.
gpu_core::shader::ModuleSet module_set() {
  gpu_core::shader::ModuleSet set;
  render::add_library_modules(set, render::render_core_shader_library());
  render::add_library_modules(set, render::mesh_preprocess_types_library());
  render::add_library_modules(set, pbr_shader_library());
  render::add_library_modules(set, gpu_preprocess_shader_library());
  return set;
}

struct Variant {
  std::string root;  // below volmar_pbr/
  render::ComputePipelineDescriptor descriptor;
};

// Every variant the pipelines ask for: the four preprocessing keys, every
// build key with and without multi-draw-count, reset, unpacking and the
// three allocation entry points.
std::vector<Variant> variants() {
  const MeshPreprocessPipelines p = MeshPreprocessPipelines::create({});
  std::vector<Variant> out;
  const std::string pre = "render/mesh_preprocess.wesl", build = "render/build_indirect_params.wesl";
  out.push_back({pre, specialize_mesh_preprocess(p.direct, MK{0})});
  out.push_back({pre, specialize_mesh_preprocess(p.frustum_culling, MK{MK::FRUSTUM_CULLING})});
  // The early and late occlusion keys differ by EARLY_PHASE alone: the late variant is the one
  // with both culling bits and no phase bit.
  out.push_back({pre, specialize_mesh_preprocess(p.early_occlusion_culling,
                                                 MK{MK::FRUSTUM_CULLING | MK::OCCLUSION_CULLING | MK::EARLY_PHASE})});
  out.push_back(
      {pre, specialize_mesh_preprocess(p.late_occlusion_culling, MK{MK::FRUSTUM_CULLING | MK::OCCLUSION_CULLING})});
  for (const std::uint8_t m : {std::uint8_t{0}, BK::MULTI_DRAW_INDIRECT_COUNT_SUPPORTED}) {
    for (const std::uint8_t phase : {std::uint8_t{0}, BK::EARLY_PHASE, BK::LATE_PHASE, BK::MAIN_PHASE}) {
      // A phase bit goes together with OCCLUSION_CULLING here, and phase 0 stands for plain
      // frustum culling. With m at 0 and phase at EARLY_PHASE, the indexed key is INDEXED |
      // OCCLUSION_CULLING | EARLY_PHASE and the non-indexed one is the same without INDEXED.
      const std::uint8_t occlusion = phase ? BK::OCCLUSION_CULLING : 0;
      // All phases specialize the same frustum culling pipeline, so the key alone tells these
      // variants apart. OR on bytes yields an int, hence the cast back to one byte.
      out.push_back({build, specialize_indirect_parameters_build(
                                p.frustum_culling_build_indexed,
                                BK{static_cast<std::uint8_t>(BK::INDEXED | m | occlusion | phase)})});
      out.push_back({build, specialize_indirect_parameters_build(p.frustum_culling_build_non_indexed,
                                                                 BK{static_cast<std::uint8_t>(m | occlusion | phase)})});
    }
  }
  out.push_back({"render/reset_indirect_batch_sets.wesl", specialize_reset(p.early_phase.reset)});
  out.push_back({"render/unpack_bins.wesl", specialize_bin_unpacking(p.bin_unpacking)});
  out.push_back({"render/allocate_uniforms.wesl", specialize_allocate_local_scan(p.allocate_local_scan)});
  out.push_back({"render/allocate_uniforms.wesl", specialize_allocate_global_scan(p.allocate_global_scan)});
  out.push_back({"render/allocate_uniforms.wesl", specialize_allocate_fan(p.allocate_fan)});
  return out;
}

// Together with shader_kind this maps two unrelated enums to common words, so a kind added to one
// switch needs the same word in the other.
std::string host_kind(const render::BindGroupLayoutEntry& e) {
  switch (e.kind) {
    case Kind::UniformBuffer: return "uniform";
    case Kind::ReadOnlyStorageBuffer: return "storage";
    case Kind::StorageBuffer: return "storage_read_write";
    case Kind::Texture: return "texture";
    default: return "other";
  }
}
std::string shader_kind(const wgsl::BindingInfo& b) {
  switch (b.kind) {
    case wgsl::BindingKind::UniformBuffer: return "uniform";
    case wgsl::BindingKind::StorageBuffer: return "storage";
    case wgsl::BindingKind::StorageBufferReadWrite: return "storage_read_write";
    case wgsl::BindingKind::SampledTexture: return "texture";
    default: return "other";
  }
}

// Each variant links, translates and declares exactly its layout's
// bindings, of the layout's kinds, needing no more than the layout's
// minimum sizes; its entry point exists.
TEST(PreprocessShaders, every_variant_translates_and_matches_its_layout) {
  const auto set = module_set();
  const auto all = variants();
  // 4 preprocessing keys, 2 * 4 * 2 = 16 build keys and 5 single entries make 25. A variant added
  // to the list has to raise this number.
  ASSERT_EQ(all.size(), 25u);
  for (const Variant& v : all) {
    SCOPED_TRACE(v.descriptor.label);
    auto linked = set.link("volmar_pbr", v.root, v.descriptor.stage.shader_defs);
    // An assertion, not an expectation, because the result is dereferenced below; it ends the test
    // at the first variant that fails to link.
    ASSERT_TRUE(linked.has_value()) << linked.error().text();
    // Culling's device: 10 storage buffers per stage.
    wgsl::DeviceCaps caps;
    caps.max_storage_buffers_per_shader_stage = 10;
    auto module = wgsl::translate(*linked, caps);
    ASSERT_TRUE(module.has_value()) << module.error().message << "\n" << *linked;
    const wgsl::Reflection r = wgsl::reflect(*module);
    // A descriptor without an entry point name stands for "main".
    const std::string entry = v.descriptor.stage.entry_point.value_or("main");
    bool found = false;
    for (const auto& e : r.entry_points) found = found || e.name == entry;
    EXPECT_TRUE(found) << entry;
    // The host side is read from layout 0, which is why the shader's bindings are expected in
    // group 0 further down.
    ASSERT_EQ(v.descriptor.layout.size(), 1u);
    std::map<std::uint32_t, const render::BindGroupLayoutEntry*> host;
    // The maps hold pointers into v and r, which both outlive them within this iteration.
    for (const auto& e : v.descriptor.layout[0].entries) host[e.binding] = &e;
    std::map<std::uint32_t, const wgsl::BindingInfo*> shader;
    for (const auto& b : r.bindings) {
      EXPECT_EQ(b.group, 0u) << b.name;
      shader[b.binding] = &b;
    }
    for (const auto& [binding, e] : host) {
      const auto it = shader.find(binding);
      if (it == shader.end()) {
        ADD_FAILURE() << "binding " << binding << " is in the layout, not in the shader";
        continue;
      }
      EXPECT_EQ(shader_kind(*it->second), host_kind(*e)) << "binding " << binding;
      // The check runs when the layout states a minimum. A layout minimum of 64 accepts a shader
      // that needs 48 or 64 bytes and fails one that needs 80.
      if (e->min_binding_size) {
        EXPECT_LE(it->second->min_binding_size, *e->min_binding_size) << "binding " << binding;
      }
    }
    for (const auto& [binding, b] : shader)
      EXPECT_TRUE(host.contains(binding)) << "binding " << binding << " (" << b->name << ") is not in the layout";
  }
}

}  // namespace
}  // namespace kelvo::lit_renderer
