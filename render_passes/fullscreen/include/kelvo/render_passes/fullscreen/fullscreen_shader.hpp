#pragma once
// The fullscreen triangle: the render-world resource holding the shader's
// handle, the vertex stage each whole-image pipeline copies from it, and a
// C++ model of the vertex function for checks without a GPU. A pass using it
// binds no vertex or index buffer and draws 3 vertices of 1 instance.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fw/asset/handle.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/gpu_core/shader/shader_def.hpp"
#include "kelvo/gpu_core/types.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"
#include "kelvo/render/shader/embedded_shader.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace kelvo::render_passes {

inline constexpr std::string_view FULLSCREEN_SHADER_PATH = "embedded://volmar_core_pipeline/fullscreen_vertex_shader.wesl";
inline constexpr std::string_view FULLSCREEN_SHADER_ENTRY_POINT = "fullscreen_vertex_shader";
inline constexpr std::uint32_t FULLSCREEN_VERTEX_COUNT = 3;

// A pipeline's vertex stage before the pipeline cache resolves the shader.
struct VertexState {
  fw::Handle<render::Shader> shader;
  gpu_core::shader::ShaderDefs shader_defs;
  std::string entry_point;
  std::vector<gpu_core::VertexBufferLayout> buffers;
};

struct FullscreenShader {
  fw::Handle<render::Shader> shader;

  // Asks the world's asset server for the embedded module; stops with the
  // missing-resource error when the world has no asset server.
  static FullscreenShader from_world(fw::World& world);

  // No definitions, entry "fullscreen_vertex_shader", no vertex buffers.
  VertexState to_vertex_state() const;
  // The same stage as the pipeline cache's descriptions take it.
  render::VertexStateDescriptor to_vertex_state_descriptor() const;
};

// Inserts FullscreenShader unless the world has one; an existing handle stays.
void init_fullscreen_shader(fw::World& world);

// The shader's output record as the model computes it.
struct FullscreenVertexOutput {
  std::array<float, 4> position;  // clip space
  std::array<float, 2> uv;        // (0, 0) top-left, v down
};

// The vertex function, operation for operation.
FullscreenVertexOutput fullscreen_vertex(std::uint32_t vertex_index);

// The module's source under "volmar_core_pipeline/".
std::span<const render::EmbeddedShader> fullscreen_shader_library();

}  // namespace kelvo::render_passes
