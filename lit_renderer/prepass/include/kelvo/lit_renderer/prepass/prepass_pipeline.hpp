#pragma once
// The material prepass's pipeline record and its specialiser: a
// MeshPipelineKey and a mesh's vertex layout in, the descriptor of the
// pipeline that draws the mesh into the view's depth, normal, motion-vector
// and deferred targets out (then the material's own hook may adjust it).
//
// Groups: 0 the prepass view (with or without motion vectors), 1 empty,
// 2 the mesh, 3 the material, or empty for a depth-only pipeline. A
// depth-only pipeline (only the depth prepass bit of the four, no discard,
// no material prepass shader, depth not emulated, the material without
// prepass shaders) has no fragment stage and no colour target, so depth-only
// prepass and shadow draws of every material share one pipeline per mesh
// layout.
//
// Unclipped orthographic depth without depth-clip control is emulated: the
// fragment stage writes the clipped-away depth itself. The descriptor has no
// unclipped-depth or strip-index field yet; the strip field is decoded only
// for its fatal on the reserved value 3.

#include <memory>
#include <optional>
#include <string_view>

#include "fw/asset/handle.hpp"
#include "fw/core/expected.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/lit_renderer/material/material_pipeline.hpp"
#include "kelvo/lit_renderer/mesh/mesh_layouts.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline.hpp"
#include "kelvo/lit_renderer/prepass/grass_switches.hpp"
#include "kelvo/lit_renderer/prepass/prepass_view_bind_groups.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace kelvo::lit_renderer {

inline constexpr const char* DEFAULT_NORMAL_PREPASS_NEEDS_NORMALS =
    "The default normal prepass expects the mesh to have vertex normal attributes.";

// The default prepass shader, for materials without prepass shaders of
// their own; stored by PrepassPipelinePlugin.
inline constexpr std::string_view PREPASS_SHADER_PATH = "volmar_pbr/prepass/prepass.wesl";

// Render-world resource, made once at render start-up.
struct PrepassPipeline {
  render::BindGroupLayoutDescriptor motion_view_layout;
  render::BindGroupLayoutDescriptor no_motion_view_layout;
  MeshLayouts mesh_layouts;
  render::BindGroupLayoutDescriptor empty_layout;
  std::optional<MaterialPipeline> material_pipeline;
  fw::Handle<render::Shader> default_shader;
  bool skins_in_uniform_buffers = false;
  bool metadata_in_uniform_buffers = false;
  // Mesh records per uniform batch on devices without storage buffers: the
  // mesh group is then the uniform form, which the shaders declare only
  // with PER_OBJECT_BUFFER_BATCH_SIZE.
  std::optional<std::uint32_t> per_object_buffer_batch_size;
  bool depth_clip_control_supported = false;
  bool binding_arrays_usable = false;

  // From the device's limits and features, the view layouts and the mesh
  // pipeline's mesh layouts.
  static PrepassPipeline build(const gpu_core::Features& features, const gpu_core::Limits& limits,
                               const PrepassViewLayouts& views, const MeshLayouts& mesh_layouts,
                               fw::Handle<render::Shader> default_shader);
};

// Whether the device can turn depth clipping off: PrepassPipeline's flag,
// or the device's feature before the first prepass pipeline made it.
bool prepass_depth_clip_control(const fw::World& render);

// Whether `key` with `material`'s shaders draws depth only (see above).
bool prepass_is_depth_only(MeshPipelineKey key, const MaterialRenderProperties& material, bool depth_clip_control);

class PrepassPipelineSpecializer {
public:
  static constexpr std::string_view TYPE_PATH = "volmar_pbr::prepass::PrepassPipelineSpecializer";
  using Key = MaterialMeshPipelineKey;

  PrepassPipelineSpecializer(PrepassPipeline pipeline, std::shared_ptr<const MaterialRenderProperties> properties)
      : pipeline_(std::move(pipeline)), properties_(std::move(properties)) {}

  fw::Expected<render::RenderPipelineDescriptor, render::MissingVertexAttributeError> specialize(
      const Key& key, const fw::MeshVertexBufferLayoutRef& layout) const;
  // The descriptor before the material's hook, with the grass switches
  // given (tests) rather than the process's.
  fw::Expected<render::RenderPipelineDescriptor, render::MissingVertexAttributeError> describe(
      MeshPipelineKey key, const fw::MeshVertexBufferLayout& layout, const GrassSwitches& grass) const;

private:
  PrepassPipeline pipeline_;
  std::shared_ptr<const MaterialRenderProperties> properties_;
};

// Render-world resource: the specialised prepass pipelines of every
// material, by (material key, mesh layout).
using PrepassPipelineCache = render::SpecializedMeshPipelines<PrepassPipelineSpecializer, MaterialMeshPipelineKeyHash>;

// Builds PrepassPipeline from the render device, PrepassViewLayouts and the
// mesh pipeline (its mesh layouts and material pipeline; without one, mesh
// layouts of the device's mode and no material pipeline), with the default
// prepass shader (PREPASS_SHADER_PATH) loaded through the render world's
// asset server; without a server the handle is empty and a pipeline that
// falls back to it fails creation. PrepassPipelinePlugin runs it at render
// start-up, after the mesh pipeline and the view layouts.
void create_prepass_pipeline(fw::World& render);

// The prepass specialise entry every prepared material carries
// (MaterialPrepassEntry); a render world that has no PrepassPipeline yet
// (no start-up ran) gets one from create_prepass_pipeline first.
fw::Expected<render::CachedRenderPipelineId, render::MissingVertexAttributeError> specialize_prepass_material_entry(
    fw::World& render, const MaterialMeshPipelineKey& key, const fw::MeshVertexBufferLayoutRef& layout,
    const std::shared_ptr<const MaterialRenderProperties>& properties);

}  // namespace kelvo::lit_renderer
