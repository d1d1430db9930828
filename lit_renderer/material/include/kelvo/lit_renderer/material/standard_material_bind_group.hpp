#pragma once
// What a standard material binds: its six textures with their samplers (the
// fallback 2D image for an absent one) and its 192-byte record, gathered
// into the render core's UnpreparedBindGroup; and, for the per-material
// path, the GPU bind group made from them.
//
// The gathered list is the same in the bindless and the per-material form:
// the binding numbers are the index-table slots in the bindless one. The
// material system discards a partial list when gathering fails.

#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/render_resource/bind_group.hpp"
#include "kelvo/render/render_resource/bind_group_preparation_error.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/texture/fallback_image.hpp"
#include "kelvo/render/texture/gpu_image.hpp"

namespace kelvo::lit_renderer {

// The render world's prepared images and the fallback bound for absent
// textures.
struct MaterialImages {
  const render::RenderAssets<render::GpuImage>& images;
  const render::FallbackImage& fallback;
};

// Appends the texture and sampler bindings (in the order 12, 11, 8, 7, 10,
// 9, 6, 5, 4, 3, 2, 1) and then the record as binding 0, a range of `out`'s
// shared bytes written in place. A present texture whose image is not
// prepared gives the retry error; one whose format does not sample as a
// filterable float gives the invalid-sampler-type error naming its sampler
// binding. On error `out` keeps what was appended before it and no record.
fw::Expected<void, render::BindGroupPreparationError> standard_material_bind_group_resources(
    const StandardMaterial& material, const render::RenderDevice& device, const MaterialImages& images,
    render::UnpreparedBindGroup& out);

// A bind group of its own for one material, and what it binds (the record
// in its own uniform buffer, kept alive with the group).
struct StandardMaterialBindGroup {
  std::vector<render::OwnedBinding> bindings;
  render::BindGroup bind_group;
  render::Buffer record;
};

// Gathers as above into a fresh list and creates the bind group labelled
// "StandardMaterial" on the layout the pipeline cache shares for
// `layout`. Errors of the gathering come back unchanged, nothing created.
fw::Expected<StandardMaterialBindGroup, render::BindGroupPreparationError> standard_material_as_bind_group(
    const StandardMaterial& material, const render::BindGroupLayoutDescriptor& layout,
    const render::RenderDevice& device, const render::PipelineCache& pipeline_cache, const MaterialImages& images);

}  // namespace kelvo::lit_renderer
