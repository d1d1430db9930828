#pragma once
// The mesh view types module ("render/mesh_view_types.wesl", compiled in)
// reads its light array lengths from its definitions; this sets them.
//
//   gpu_core::shader::ShaderDefs defs;
//   configure_light_shader_limits(defs);  // exactly the three limits, 10, 4, 8

#include <span>

#include "kelvo/gpu_core/shader/shader_def.hpp"
#include "kelvo/render/shader/embedded_shader.hpp"

namespace kelvo::lit_renderer {

// Replaces `defs` with MAX_DIRECTIONAL_LIGHTS, MAX_CASCADES_PER_LIGHT and
// MAX_RECT_LIGHTS as unsigned values, in that order; earlier ones are dropped.
void configure_light_shader_limits(gpu_core::shader::ShaderDefs& defs);

// The light shader modules, by path below the library root ("render/mesh_view_types.wesl").
std::span<const render::EmbeddedShader> lit_light_shader_library();

}  // namespace kelvo::lit_renderer
