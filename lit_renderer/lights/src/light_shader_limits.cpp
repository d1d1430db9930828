/*
 * Replaces the given shader definitions with one unsigned 32-bit entry for each element of
 * LIGHT_SHADER_LIMITS; entries that defs held before the call do not remain.
 */
#include "kelvo/lit_renderer/lights/light_shader_limits.hpp"

#include "kelvo/lit_renderer/lights/light_limits.hpp"

namespace kelvo::lit_renderer {

void configure_light_shader_limits(gpu_core::shader::ShaderDefs& defs) {
  gpu_core::shader::ShaderDefs limits;
  limits.reserve(std::size(LIGHT_SHADER_LIMITS));
  for (const LightShaderLimit& l : LIGHT_SHADER_LIMITS) {
    limits.push_back({l.name, gpu_core::shader::ShaderDefValue::uint32(l.value)});
  }
  defs = std::move(limits);
}

}  // namespace kelvo::lit_renderer
