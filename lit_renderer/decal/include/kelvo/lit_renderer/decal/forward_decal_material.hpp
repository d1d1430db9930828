#pragma once
// The forward-decal material as a material type of the lit renderer:
// ExtendedMaterial<StandardMaterial, ForwardDecalMaterialExt>. Its layout is
// the standard material's per-material entries plus the binding-200 fade
// uniform, its bind group the standard material's resources followed by
// that uniform, its shaders the standard material's, and its pipelines the
// standard material's adjusted for decals (depth compare always, shaders in
// FORWARD_DECAL mode, label prefixed).
//
// Never bindless: the fade uniform is one buffer per material.
//
// Failure: a texture of the standard part not prepared yet asks for a retry
// (the material waits, tried every frame); one that does not sample as a
// filterable float is the preparation's error, and the extension is not
// asked. A base specialisation that fails is returned unchanged and the
// decal step is skipped.

#include <optional>
#include <string_view>
#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/lit_renderer/decal/forward_decal_plugin.hpp"
#include "kelvo/lit_renderer/extended_material.hpp"
#include "kelvo/lit_renderer/material/forward_decal_material_rows.hpp"
#include "kelvo/lit_renderer/material/material_pipeline.hpp"
#include "kelvo/lit_renderer/material/material_preparation.hpp"
#include "kelvo/lit_renderer/material/standard_material_bind_group.hpp"
#include "kelvo/lit_renderer/material/standard_material_type.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"
#include "kelvo/render/render_resource/bind_group.hpp"
#include "kelvo/render/render_resource/bind_group_preparation_error.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::lit_renderer {

using ForwardDecalMaterial = ExtendedMaterial<StandardMaterial, ForwardDecalMaterialExt>;

// The standard material's resources, then binding 200; a failure of the
// first step is returned unchanged and binding 200 is not made.
fw::Expected<void, render::BindGroupPreparationError> forward_decal_material_bind_group_data(
    const ForwardDecalMaterial& material, const render::RenderDevice& device, const MaterialImages& images,
    render::UnpreparedBindGroup& out);

// The decal material's part of its prepared record: the standard
// material's, keyed by the decal type, never bindless, specialised by the
// standard material and then the decal step. Unlike the standard material
// it takes no part in the prepasses (depth, G-buffer) or shadows, has no
// order-independent variant, and always draws forward, on deferred cameras
// too; an opaque base is drawn alpha-blended by the decal's fade. Mask and
// alpha-to-coverage bases keep their cut and draw unblended.
MaterialRenderProperties forward_decal_material_properties(const ForwardDecalMaterial& material,
                                                          OpaqueRendererMethod renderer_default);

template <>
struct MaterialTypeTraits<ForwardDecalMaterial> {
  using M = ForwardDecalMaterial;
  static constexpr std::string_view LABEL = FORWARD_DECAL_MATERIAL_LABEL;
  static ShaderRef shader(MaterialShaderLabel label) { return MaterialTypeTraits<StandardMaterial>::shader(label); }
  static std::vector<render::BindGroupLayoutEntry> layout_entries(const render::RenderDevice&) {
    return forward_decal_material_layout_entries();
  }
  static std::optional<render::MaterialBindlessDescriptor> bindless_descriptor(const render::RenderDevice&) {
    return std::nullopt;
  }
  static MaterialPrepareResult<M> prepare(M material, fw::AssetId<M> id, fw::World& render);
};

}  // namespace kelvo::lit_renderer
