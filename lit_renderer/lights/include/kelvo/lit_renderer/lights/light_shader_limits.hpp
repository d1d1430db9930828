#pragma once
// The mesh view types module of the lit shader library
// ("volmar_pbr/render/mesh_view_types.wesl") reads its light array lengths
// from its definitions; this sets them.
//
//   gpu_core::shader::ShaderDefs defs;
//   configure_light_shader_limits(defs);  // exactly the three limits, 10, 4, 8

#include "kelvo/gpu_core/shader/shader_def.hpp"

namespace kelvo::lit_renderer {

// Replaces `defs` with MAX_DIRECTIONAL_LIGHTS, MAX_CASCADES_PER_LIGHT and
// MAX_RECT_LIGHTS as unsigned values, in that order; earlier ones are dropped.
void configure_light_shader_limits(gpu_core::shader::ShaderDefs& defs);

}  // namespace kelvo::lit_renderer
