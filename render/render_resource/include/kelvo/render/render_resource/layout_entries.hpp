#pragma once
// Shorthands for the layout entries and samplers full-screen and compute
// passes declare most: a single-sampled texture of one dimension and sample
// type, a sampler of one binding type, and a sampler clamped to the edge.

#include <cstdint>
#include <string>

#include "kelvo/render/render_resource/pipeline_descriptor.hpp"

namespace kelvo::render {

BindGroupLayoutEntry texture_layout_entry(std::uint32_t binding, std::uint32_t visibility,
                                          gpu_core::TextureViewDimension dimension, TextureSampleType sample_type);
BindGroupLayoutEntry sampler_layout_entry(std::uint32_t binding, std::uint32_t visibility, SamplerBindingType type);
// Clamped to the edge on u, v and w, `filter` for magnification and
// minification, nearest between mips, level of detail 0 to 32.
gpu_api::SamplerDescriptor clamp_sampler_descriptor(std::string label, fw::FilterMode filter);

}  // namespace kelvo::render
