#pragma once
// The globals uniform many shaders bind: the frame's wrapped clock, its delta
// and the frame counter, copied from the main world at extraction and written
// to one small uniform buffer once a frame. The plugin also loads the shader
// module that declares the record (`volmar_render::globals`).
//
// Threads: render-world systems only. Cost: one 12-byte queue write a frame.

#include <cstdint>
#include <optional>
#include <span>

#include "fw/app/app.hpp"
#include "fw/core/type_path.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/extract/extract.hpp"
#include "fw/reflect/reflect.hpp"
#include "fw/time/time.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/shader/embedded_shader.hpp"

namespace kelvo::render {

// The uniform's contents, laid out as the shader's `Globals` without its
// optional padding.
struct GlobalsUniform {
  float time = 0;
  float delta_time = 0;
  std::uint32_t frame_count = 0;
};
static_assert(sizeof(GlobalsUniform) == 12);
FW_REFLECT_STRUCT(GlobalsUniform, "volmar_render::globals::GlobalsUniform", time, delta_time, frame_count);

// Render-world resource: the uniform's value and, from the first frame on,
// its GPU buffer (uniform and copy-destination use, no label).
struct GlobalsBuffer {
  GlobalsUniform value;
  std::optional<Buffer> buffer;

  // 12 bytes at offset 0 of the existing buffer, or a new buffer holding
  // them.
  void write_buffer(const RenderDevice& device, const RenderQueue& queue);
};

// Render-world copies of the main world's clock and frame counter, replaced
// at every extraction.
void extract_time(fw::Commands commands, fw::Extract<fw::Res<fw::Time<>>> time);
void extract_frame_count(fw::Commands commands, fw::Extract<fw::Res<fw::FrameCount>> frame_count);

// "Render" schedule, set PrepareResources.
void prepare_globals_buffer(fw::Res<RenderDevice> device, fw::Res<RenderQueue> queue,
                            fw::ResMut<GlobalsBuffer> globals, fw::Res<fw::Time<>> time,
                            fw::Res<fw::FrameCount> frame_count);

// The embedded module `volmar_render/globals.wesl`.
std::span<const EmbeddedShader> globals_shader_library();

struct GlobalsPlugin : fw::Plugin {
  void build(fw::App& app) override;
};
FW_TYPE_PATH(GlobalsPlugin, "volmar_render::globals::GlobalsPlugin")

}  // namespace kelvo::render
