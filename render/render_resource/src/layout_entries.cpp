/*
 * Fills in texture and sampler layout entries and a clamping sampler descriptor, setting the
 * fields that the binding kind needs.
 */
#include "kelvo/render/render_resource/layout_entries.hpp"

#include <utility>

namespace kelvo::render {

BindGroupLayoutEntry texture_layout_entry(std::uint32_t binding, std::uint32_t visibility,
                                          gpu_core::TextureViewDimension dimension, TextureSampleType sample_type) {
  BindGroupLayoutEntry e = layout_entry(binding, visibility, gpu_core::BindingKind::Texture);
  e.view_dimension = dimension;
  e.sample_type = sample_type;
  return e;
}

BindGroupLayoutEntry sampler_layout_entry(std::uint32_t binding, std::uint32_t visibility, SamplerBindingType type) {
  BindGroupLayoutEntry e = layout_entry(binding, visibility, gpu_core::BindingKind::Sampler);
  e.sampler_type = type;
  return e;
}

gpu_api::SamplerDescriptor clamp_sampler_descriptor(std::string label, fw::FilterMode filter) {
  gpu_api::SamplerDescriptor d;
  d.label = std::move(label);
  d.address_mode_u = d.address_mode_v = d.address_mode_w = fw::AddressMode::ClampToEdge;
  d.mag_filter = d.min_filter = filter;
  // filter governs magnification and minification only. Mip levels are picked by nearest even when
  // it is linear, so there is no blending between levels.
  d.mipmap_filter = fw::FilterMode::Nearest;
  d.lod_min_clamp = 0.0f;
  d.lod_max_clamp = 32.0f;
  return d;
}

}  // namespace kelvo::render
