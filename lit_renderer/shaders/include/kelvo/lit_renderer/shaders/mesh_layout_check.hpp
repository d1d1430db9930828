#pragma once
// The agreement check of the mesh pipeline's host layouts with the mesh
// shader library: for a pipeline key, a mesh (plain or skinned) and a
// device's storage-buffer limit, the three bind-group layouts that
// `MeshPipeline::specialize` describes must hold exactly the bindings that
// the preprocessed mesh_view_bindings, mesh_bindings, skinning and morph
// modules declare under the same definitions (number, kind, dimension,
// multisampling, array count). The lightmap bindings 4 and 5 of group 2
// belong to the lightmap module and are left out.

#include <cstdint>
#include <string>
#include <vector>

#include "kelvo/gpu_core/shader/module_set.hpp"
#include "kelvo/gpu_core/wgsl/reflection.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline_key.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"

namespace kelvo::lit_renderer {

// What a binding is, in terms both the host layout and the reflected shader
// can state: kind ("uniform", "storage", "storage_read_write", "sampler",
// "comparison_sampler", "texture", "depth_texture", "multisampled_texture"),
// a texture's dimension and sample form ("2d_array", "2d ms", "2d u32"),
// and the binding-array length (0 when not an array). Two shapes that
// differ make pipeline creation fail on the device.
struct BindingShape {
  std::string kind;
  std::string detail;
  std::uint32_t count = 0;
  bool operator==(const BindingShape&) const = default;
  std::string text() const;
};
BindingShape host_binding_shape(const render::BindGroupLayoutEntry& entry);
BindingShape shader_binding_shape(const gpu_core::wgsl::BindingInfo& binding);

struct MeshLayoutCheckCase {
  std::uint32_t storage_buffers = 0;
  bool binding_arrays = false;
  bool skinned = false;
  MeshPipelineKey key;
  std::string name() const;
};

// `per_limit` seeded random cases for each storage limit of 0, 3, 4, 5
// and 6: random view features, sample counts, target formats, morphs,
// motion vectors, lightmaps, skins and binding arrays.
std::vector<MeshLayoutCheckCase> mesh_layout_check_cases(std::uint32_t seed, std::size_t per_limit);

// The render core's and the lit renderer's libraries.
gpu_core::shader::ModuleSet mesh_check_module_set();

// Every disagreement as a line of text; empty when host and shaders agree.
// `broken` turns the host's visibility-range binding into the other buffer
// form, as a wrong threshold would.
std::vector<std::string> mesh_layout_mismatches(const gpu_core::shader::ModuleSet& set, const MeshLayoutCheckCase& c,
                                                bool broken = false);

// The cases for the independent linker's check: [{"name", "roots",
// "conditions", "constants", "bindings": [{"group", "binding", "kind",
// "count"}]}], the host's bindings as the shader-check tool compares them
// ("uniform", "storage", "texture", "sampler"; lightmap bindings left out).
// `broken` flips each host's visibility-range form.
std::string mesh_layout_cases_json(std::uint32_t seed, std::size_t per_limit, bool broken);

}  // namespace kelvo::lit_renderer
