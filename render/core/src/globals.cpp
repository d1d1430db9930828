/*
 * Gives shaders a uniform buffer with the time, the frame delta and the frame count. Extraction
 * copies the main world's clock and frame counter into the render world, and the prepare step
 * packs them into the uniform and uploads it. The buffer is created on the first upload and
 * rewritten in place after that.
 */
#include "kelvo/render/core/globals.hpp"

#include "fw/core/fatal.hpp"
#include "fw/extract/extract.hpp"
#include "fw/reflect/app_type_registry.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "plugin_shaders.hpp"

namespace kelvo::render {

std::span<const EmbeddedShader> globals_shader_library() {
  return render_core_plugin_shader("volmar_render/globals.wesl");
}

void GlobalsBuffer::write_buffer(const RenderDevice& device, const RenderQueue& queue) {
  // The value goes up as raw bytes, so the member order and padding of GlobalsUniform have to
  // match the struct the shader declares.
  const auto bytes = std::as_bytes(std::span(&value, 1));
  if (buffer) {
    // Writing into the same buffer keeps bind groups that refer to it valid. This needs the
    // COPY_DST usage given at creation.
    queue.queue.write_buffer(buffer->object, 0, bytes);
    return;
  }
  buffer = device.create_buffer_with_data({}, bytes, gpu_core::buffer_usage::UNIFORM | gpu_core::buffer_usage::COPY_DST);
}

void extract_time(fw::Commands commands, fw::Extract<fw::Res<fw::Time<>>> time) {
  commands.insert_resource(fw::Time<>(**time));
}

void extract_frame_count(fw::Commands commands, fw::Extract<fw::Res<fw::FrameCount>> frame_count) {
  commands.insert_resource(fw::FrameCount(**frame_count));
}

void prepare_globals_buffer(fw::Res<RenderDevice> device, fw::Res<RenderQueue> queue,
                            fw::ResMut<GlobalsBuffer> globals, fw::Res<fw::Time<>> time,
                            fw::Res<fw::FrameCount> frame_count) {
  GlobalsBuffer& out = globals.write();
  out.value = GlobalsUniform{time->elapsed_secs_wrapped(), time->delta_secs(), frame_count->value};
  out.write_buffer(*device, *queue);
}

void GlobalsPlugin::build(fw::App& app) {
  // The shader library and the type are registered before the render app is looked up, so an app
  // without one still has them.
  load_shader_library(app, globals_shader_library());
  app.type_registry().register_type<GlobalsUniform>();
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  // RenderStartup runs again after a recovery. The fresh, empty GlobalsBuffer then makes the next
  // prepare step create its buffer on the new device.
  sub->add_systems(RenderStartup{}, fw::system("volmar_render::globals::init_globals_buffer",
                                               [](fw::World& w) { w.insert_resource(GlobalsBuffer{}); }));
  // The render world has a clock from the start, so nothing reading it waits
  // for the first extraction.
  sub->world().insert_resource(fw::Time<>{});
  sub->add_systems(fw::ExtractSchedule{},
                   fw::systems(fw::system("volmar_render::globals::extract_time", &extract_time),
                               fw::system("volmar_render::globals::extract_frame_count", &extract_frame_count)));
  sub->add_systems(Render{}, fw::SystemConfigs(fw::system("volmar_render::globals::prepare_globals_buffer",
                                                          &prepare_globals_buffer))
                                 .in_set(RenderSystems::PrepareResources));
}

}  // namespace kelvo::render
