/*
 * Loads the embedded vertex shader into a world resource, hands its handle out as a vertex stage
 * in two forms, and computes the same triangle on the CPU.
 */
#include "kelvo/render_passes/fullscreen/fullscreen_shader.hpp"

#include "fw/asset/asset_server.hpp"

namespace kelvo::render_passes {

FullscreenShader FullscreenShader::from_world(fw::World& world) {
  const auto& server = world.resource<fw::AssetServer>();
  return FullscreenShader{server.load<render::Shader>(fw::AssetPath(FULLSCREEN_SHADER_PATH))};
}

VertexState FullscreenShader::to_vertex_state() const {
  return VertexState{shader, {}, std::string(FULLSCREEN_SHADER_ENTRY_POINT), {}};
}

render::VertexStateDescriptor FullscreenShader::to_vertex_state_descriptor() const {
  render::VertexStateDescriptor out;
  out.stage.shader = shader;
  out.stage.entry_point = std::string(FULLSCREEN_SHADER_ENTRY_POINT);
  return out;
}

void init_fullscreen_shader(fw::World& world) {
  if (world.contains_resource<FullscreenShader>()) return;
  world.insert_resource(FullscreenShader::from_world(world));
}

FullscreenVertexOutput fullscreen_vertex(std::uint32_t vertex_index) {
  // Bit 1 of the index selects u and bit 0 selects v. Index 2 gives uv (2, 0) and clip (3, 1),
  // outside the clip square, so one triangle covers it all.
  const float u = 2.0f * static_cast<float>(vertex_index >> 1u);
  const float v = 2.0f * static_cast<float>(vertex_index & 1u);
  return FullscreenVertexOutput{{2.0f * u - 1.0f, 1.0f - 2.0f * v, 0.0f, 1.0f}, {u, v}};
}

}  // namespace kelvo::render_passes
