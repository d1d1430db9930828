#pragma once
// The forward-decal material's rows: the standard material extended by the
// depth fade of forward decals. Its bind group is the standard material's,
// always in the per-material form, plus `inv_depth_fade_factor` at binding
// 200 (a 4-byte uniform the decal shader divides the scene-depth gap by);
// its pipelines are the standard material's, adjusted so the decal volume
// draws whatever the scene depth and the shaders compile in decal mode.

#include <cstdint>
#include <vector>

#include "kelvo/render/render_resource/bind_group.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::lit_renderer {

inline constexpr std::uint32_t FORWARD_DECAL_DEPTH_FADE_BINDING = 200;
inline constexpr const char* FORWARD_DECAL_MATERIAL_LABEL = "ForwardDecalMaterialExt";
inline constexpr const char* FORWARD_DECAL_LABEL_PREFIX = "forward_decal_";

// Base first, then the extension's entries, keeping only the first entry of
// each binding number.
std::vector<render::BindGroupLayoutEntry> join_material_layout_entries(std::vector<render::BindGroupLayoutEntry> base,
                                                                       const std::vector<render::BindGroupLayoutEntry>& extension);

// The per-material standard entries, then the extension's uniform at 200
// (all stages, 4 bytes); the first entry of a binding number wins.
std::vector<render::BindGroupLayoutEntry> forward_decal_material_layout_entries();

// 1 / max(factor, 0.001); a factor below 0.001 or not a number gives 1000.
float forward_decal_inv_depth_fade_factor(float depth_fade_factor);

// Appends binding 200: a new unlabelled 4-byte uniform buffer holding the
// inverse fade factor. Never fails.
void forward_decal_material_bind_group_resources(float depth_fade_factor, const render::RenderDevice& device,
                                                 render::UnpreparedBindGroup& out);

// Run after the standard material's specialisation succeeded: depth compare
// always, "FORWARD_DECAL" = true appended to the vertex stage and the
// fragment stage when there is one, and the label (when there is one)
// prefixed with "forward_decal_". A descriptor without a depth-stencil
// state stops the program.
void specialize_forward_decal_pipeline(render::RenderPipelineDescriptor& descriptor);

}  // namespace kelvo::lit_renderer
