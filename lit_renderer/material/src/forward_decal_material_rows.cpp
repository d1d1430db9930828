/*
 * Extends the standard material's bind group and pipeline for forward decals. The layout side adds
 * one 4-byte uniform entry to the standard material's non-bindless entries, and the resource side
 * pushes a buffer under the same binding number, so the two must stay in step. The pipeline side
 * edits an already built descriptor in place and ends the program if that has no depth-stencil
 * state.
 */
#include "kelvo/lit_renderer/material/forward_decal_material_rows.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "fw/core/fatal.hpp"
#include "kelvo/gpu_core/shader/shader_def.hpp"
#include "kelvo/lit_renderer/material/standard_material_layout.hpp"

namespace kelvo::lit_renderer {

// Entries of base win: an extension entry whose binding number is taken is dropped without a
// report. The search covers base as it grows, so a number repeated within extension is also kept
// only once.
std::vector<render::BindGroupLayoutEntry> join_material_layout_entries(std::vector<render::BindGroupLayoutEntry> base,
                                                                       const std::vector<render::BindGroupLayoutEntry>& extension) {
  for (const render::BindGroupLayoutEntry& e : extension) {
    const bool taken = std::any_of(base.begin(), base.end(),
                                   [&](const render::BindGroupLayoutEntry& b) { return b.binding == e.binding; });
    if (!taken) base.push_back(e);
  }
  return base;
}

std::vector<render::BindGroupLayoutEntry> forward_decal_material_layout_entries() {
  render::BindGroupLayoutEntry fade = render::layout_entry(
      FORWARD_DECAL_DEPTH_FADE_BINDING,
      render::shader_stage::VERTEX | render::shader_stage::FRAGMENT | render::shader_stage::COMPUTE,
      gpu_core::BindingKind::UniformBuffer);
  fade.has_dynamic_offset = false;
  // Room for the single float that forward_decal_material_bind_group_resources uploads.
  fade.min_binding_size = 4;
  return join_material_layout_entries(standard_material_non_bindless_entries(), {fade});
}

// The floor keeps the result finite and positive: 0.5 gives 2, while 0 or a negative factor gives
// 1 / 0.001 = 1000.
float forward_decal_inv_depth_fade_factor(float depth_fade_factor) {
  // NaN fails the comparison and takes the floor as well.
  const float f = depth_fade_factor >= 0.001f ? depth_fade_factor : 0.001f;
  return 1.0f / f;
}

void forward_decal_material_bind_group_resources(float depth_fade_factor, const render::RenderDevice& device,
                                                 render::UnpreparedBindGroup& out) {
  const float value = forward_decal_inv_depth_fade_factor(depth_fade_factor);
  std::byte bytes[sizeof(float)];
  std::memcpy(bytes, &value, sizeof(float));
  render::Buffer buffer = device.create_buffer_with_data("", std::span<const std::byte>(bytes), gpu_core::buffer_usage::UNIFORM);
  out.bindings.push_back(render::OwnedBinding{FORWARD_DECAL_DEPTH_FADE_BINDING, std::move(buffer)});
}

void specialize_forward_decal_pipeline(render::RenderPipelineDescriptor& descriptor) {
  if (!descriptor.depth_stencil) fw::fatal("called `Option::unwrap()` on a `None` value");
  // Decal fragments then pass whatever depth is already stored, so the depth test no longer
  // rejects them.
  descriptor.depth_stencil->depth_compare = gpu_core::CompareFunction::Always;
  using Value = gpu_core::shader::ShaderDefValue;
  descriptor.vertex.stage.shader_defs.push_back({"FORWARD_DECAL", Value::boolean(true)});
  if (descriptor.fragment) descriptor.fragment->stage.shader_defs.push_back({"FORWARD_DECAL", Value::boolean(true)});
  // An unnamed pipeline stays unnamed instead of being labelled with the bare prefix.
  if (!descriptor.label.empty()) descriptor.label = FORWARD_DECAL_LABEL_PREFIX + descriptor.label;
}

}  // namespace kelvo::lit_renderer
