#pragma once
// The lit passes' GPU suites load their shader libraries as the program's
// shader intake gives them: the device's base definitions plus the light
// array lengths on the cache and on every module.

#include <initializer_list>
#include <span>
#include <string>
#include <utility>

#include "kelvo/lit_renderer/lights/light_shader_limits.hpp"
#include "kelvo/render/shader/embedded_shader.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"

namespace kelvo::lit_renderer::testing {

inline void load_lit_shader_libraries(render_passes::testing::PostProcessGpu& gpu,
                                      std::initializer_list<std::span<const render::EmbeddedShader>> libraries) {
  render::ShaderDefs limits;
  configure_light_shader_limits(limits);
  gpu.cache.add_base_shader_defs(limits);
  for (auto library : libraries) {
    gpu.add_shaders(library);
    for (const render::EmbeddedShader& m : library) {
      render::Shader s;
      s.path = std::string(m.path);
      s.import_path = render::shader_import_path(s.path);
      s.source = std::string(m.text);
      s.shader_defs = gpu.cache.base_shader_defs();
      gpu.cache.set_shader(gpu.shader(m.path).id(), std::move(s));
    }
  }
}

}  // namespace kelvo::lit_renderer::testing
