/*
 * Releases core objects by id, tears down and prints surfaces, and turns shader creation errors
 * into compilation messages. The drop_core_id overloads let generic code release an id by its type
 * alone, with the compiler picking the matching core call. CoreSurface drops its own id in its
 * destructor instead and guards its configuration with locks. CompilationInfo::from_error depends
 * on the error's kind and, for shader errors, on the detail attached to it.
 */
#include "kelvo/gpu_api/core_records.hpp"

namespace kelvo::gpu_api {

namespace detail {
// A new id type needs its own overload in this set; without one, generic code that drops by id
// does not compile for it.
void drop_core_id(gpu_core::Core& c, gpu_core::AdapterId id) { c.adapter_drop(id); }
void drop_core_id(gpu_core::Core& c, gpu_core::DeviceId id) { c.device_drop(id); }
void drop_core_id(gpu_core::Core& c, gpu_core::QueueId id) { c.queue_drop(id); }
void drop_core_id(gpu_core::Core& c, gpu_core::BufferId id) { c.buffer_drop(id); }
void drop_core_id(gpu_core::Core& c, gpu_core::TextureId id) { c.texture_drop(id); }
void drop_core_id(gpu_core::Core& c, gpu_core::TextureViewId id) { c.texture_view_drop(id); }
void drop_core_id(gpu_core::Core& c, gpu_core::SamplerId id) { c.sampler_drop(id); }
void drop_core_id(gpu_core::Core& c, gpu_core::BindGroupLayoutId id) { c.bind_group_layout_drop(id); }
void drop_core_id(gpu_core::Core& c, gpu_core::BindGroupId id) { c.bind_group_drop(id); }
void drop_core_id(gpu_core::Core& c, gpu_core::PipelineLayoutId id) { c.pipeline_layout_drop(id); }
void drop_core_id(gpu_core::Core& c, gpu_core::ShaderModuleId id) { c.shader_module_drop(id); }
void drop_core_id(gpu_core::Core& c, gpu_core::RenderPipelineId id) { c.render_pipeline_drop(id); }
void drop_core_id(gpu_core::Core& c, gpu_core::ComputePipelineId id) { c.compute_pipeline_drop(id); }
void drop_core_id(gpu_core::Core& c, gpu_core::PipelineCacheId id) { c.pipeline_cache_drop(id); }
void drop_core_id(gpu_core::Core& c, gpu_core::QuerySetId id) { c.query_set_drop(id); }
void drop_core_id(gpu_core::Core& c, gpu_core::CommandEncoderId id) { c.command_encoder_drop(id); }
void drop_core_id(gpu_core::Core& c, gpu_core::CommandBufferId id) { c.command_buffer_drop(id); }
void drop_core_id(gpu_core::Core& c, gpu_core::BlasId id) { c.blas_drop(id); }
void drop_core_id(gpu_core::Core& c, gpu_core::TlasId id) { c.tlas_drop(id); }
void drop_core_id(gpu_core::Core& c, gpu_core::SurfaceId id) { c.surface_drop(id); }
}  // namespace detail

CoreSurface::~CoreSurface() {
  // The surface goes first, while the context that gives access to the core is still held.
  context->core->surface_drop(id);
  context.reset();
  // The sink, if the surface was ever configured; the lock is ours alone now.
  auto sink = error_sink.get_mut().ignore_poison();
  sink->reset();
}

std::string CoreSurface::debug_text() const {
  // Locking needs a non-const object, though nothing is changed here.
  auto& self = const_cast<CoreSurface&>(*this);
  std::string device = "None";
  // The value is copied out and the lock released before the text is built, so this lock and the
  // sink's are not held together.
  if (auto d = *self.configured_device.lock().ignore_poison()) device = "Some(" + gpu_core::to_string(*d) + ")";
  const bool has_sink = static_cast<bool>(*self.error_sink.lock().ignore_poison());
  return "CoreSurface { context: " + context->debug_text() + ", id: " + gpu_core::to_string(id) +
         ", configured_device: " + device + ", error_sink: " + (has_sink ? "Some(ErrorSink)" : "None") + " }";
}

CompilationInfo CompilationInfo::from_error(const gpu_core::CoreError& error, const std::string& source) {
  CompilationInfo info;
  using gpu_core::ErrorKind;
  using gpu_core::ShaderErrorKind;
  // Also catches a shader module error that arrives without details, which then becomes a single
  // message with no location.
  if (error.kind != ErrorKind::ShaderModule || !error.shader) {
    // Device errors give no message; anything else one without location.
    if (error.kind == ErrorKind::DeviceLost || error.kind == ErrorKind::OutOfMemory ||
        error.kind == ErrorKind::InvalidId) {
      return info;
    }
    info.messages.push_back(CompilationMessage{error.full_text(), std::nullopt, CompilationMessageType::Error});
    return info;
  }
  const auto& d = *error.shader;
  switch (d.kind) {
    case ShaderErrorKind::Parse: {
      std::optional<gpu_core::SourceLocation> at;
      // With several spans the first one gives the location; with none, the message has no
      // location. The source text is not consulted, unlike for validation errors.
      if (!d.spans.empty()) at = d.spans.front();
      info.messages.push_back(CompilationMessage{error.full_text(), at, CompilationMessageType::Error});
      break;
    }
    case ShaderErrorKind::Validation: {
      std::optional<gpu_core::SourceLocation> at;
      // A location needs the source text as well: with empty source the span is left out even if
      // the core supplied one.
      if (!source.empty() && !d.spans.empty()) at = d.spans.front();
      info.messages.push_back(CompilationMessage{error.full_text(), at, CompilationMessageType::Error});
      break;
    }
    // Generation failures add no message, so the list comes back empty although creation failed.
    case ShaderErrorKind::Generation:
      break;
    // These concern what the device supports, not a place in the text, so the message carries no
    // location.
    case ShaderErrorKind::MissingFeatures:
    case ShaderErrorKind::BindGroupLimit:
      info.messages.push_back(CompilationMessage{error.full_text(), std::nullopt, CompilationMessageType::Error});
      break;
  }
  return info;
}

}  // namespace kelvo::gpu_api
