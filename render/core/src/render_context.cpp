/*
 * Gives a system a command encoder that is created on first use, and passes what the system
 * recorded on to PendingCommandBuffers when its deferred work is applied. Encoders and ready-made
 * command buffers share one queue in the system's state, which keeps them in the order they were
 * made. The traits at the end tie this to the scheduler.
 */
#include "kelvo/render/core/render_context.hpp"

#include <string>

#include "fw/app/app.hpp"
#include "fw/core/fatal.hpp"

namespace kelvo::render {

// Later calls return the same open encoder until add_command_buffer or apply moves it into the
// queue.
gpu_api::CommandEncoder& RenderContext::command_encoder() {
  if (!state_->device) state_->device = *device_;
  if (!state_->encoder) state_->encoder.emplace(state_->device->device.create_command_encoder(ENCODER_LABEL));
  return *state_->encoder;
}

TrackedRenderPass RenderContext::begin_tracked_render_pass(const gpu_api::RenderPassDescriptor& descriptor) {
  gpu_api::CommandEncoder& encoder = command_encoder();
  return TrackedRenderPass(*device_, encoder.begin_render_pass(descriptor));
}

// Queues the open encoder first, so that commands recorded before this call stay ahead of the
// buffer: recording A, adding B and recording C gives the queue A, B, C.
void RenderContext::add_command_buffer(gpu_api::CommandBuffer buffer) {
  if (state_->encoder) {
    state_->queue.emplace_back(QueuedEncoder{std::move(*state_->encoder), std::nullopt});
    // A moved-from optional still holds a value; the reset is what makes command_encoder() open a
    // new encoder.
    state_->encoder.reset();
  }
  state_->queue.emplace_back(std::move(buffer));
}

// Only noted here; apply hands it on together with the queued buffers.
void RenderContext::map_buffer_after_submit(gpu_api::Buffer buffer, gpu_api::MapMode mode,
                                            gpu_api::BufferMapCallback callback) {
  state_->maps_after_submit.push_back({std::move(buffer), mode, std::move(callback)});
}

void RenderContext::apply(RenderContextState& state, fw::World& world) {
  if (state.encoder) {
    state.queue.emplace_back(QueuedEncoder{std::move(*state.encoder), std::nullopt});
    state.encoder.reset();
  }
  if (const EncoderHostTimings* timings = world.get_resource<EncoderHostTimings>()) {
    const fw::FrameCount* frame = world.get_resource<fw::FrameCount>();
    const CurrentView* view = world.get_resource<CurrentView>();
    for (QueuedCommandBuffer& entry : state.queue) {
      auto* queued = std::get_if<QueuedEncoder>(&entry);
      // A ready-made command buffer has no encoder to time.
      if (!queued) continue;
      queued->timing.reset();
      EncoderTiming timing;
      if (view) timing.view = view->entity;
      if (frame) timing.frame = frame->value;
      timing.timings = *timings;
      queued->timing = std::move(timing);
    }
  }
  // A system that recorded nothing does not need PendingCommandBuffers to exist.
  if (!state.queue.empty() || !state.maps_after_submit.empty()) {
    auto pending = world.get_resource_mut<PendingCommandBuffers>();
    if (!pending) fw::fatal("Resource requested does not exist: " + fw::detail::type_name<PendingCommandBuffers>());
    PendingCommandBuffers& p = pending->bypass_change_detection();
    for (QueuedCommandBuffer& entry : state.queue) p.entries.push_back(std::move(entry));
    state.queue.clear();
    for (BufferMapAfterSubmit& map : state.maps_after_submit) p.maps_after_submit.push_back(std::move(map));
    state.maps_after_submit.clear();
  }
  // The state keeps no device between runs; the next command_encoder() call takes the one the
  // world holds then.
  state.device.reset();
}

}  // namespace kelvo::render

namespace fw {

SystemParamTraits<kelvo::render::RenderContext>::State SystemParamTraits<kelvo::render::RenderContext>::init(
    World&, SystemMeta& m) {
  m.resource_reads.push_back(detail::type_index<kelvo::render::RenderDevice>());
  m.resource_reads.push_back(detail::type_index<kelvo::render::DiagnosticsRecorder>());
  m.has_deferred = true;
  return {};
}

// Only the device is required; fetch passes the recorder as a pointer that may be null.
ParamValidation SystemParamTraits<kelvo::render::RenderContext>::validate(State&, World& w, const SystemMeta&) {
  if (w.contains_resource<kelvo::render::RenderDevice>()) return ParamValidation::ok();
  ParamValidation v = ParamValidation::invalid("Resource does not exist");
  v.field = std::string(type_path<kelvo::render::RenderContext>()) + "::render_device";
  return v;
}

kelvo::render::RenderContext SystemParamTraits<kelvo::render::RenderContext>::fetch(State& s, World& w, SystemMeta&,
                                                                                   Tick) {
  return kelvo::render::RenderContext(s, w.resource<kelvo::render::RenderDevice>(),
                                      w.get_resource<kelvo::render::DiagnosticsRecorder>());
}

}  // namespace fw
