#pragma once
// Core records: what the front end keeps of each GPU object. A record holds
// the context, the core's id and, for objects whose later operations report
// errors, the device's ErrorSink. Releasing the last reference drops the id in
// the core first (while the context still holds the global state), then lets
// go of the context, then of the sink. The front end never uses a dropped id.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fw/core/mutex.hpp"
#include "kelvo/gpu_api/context.hpp"
#include "kelvo/gpu_api/error.hpp"
#include "kelvo/gpu_core/global.hpp"

namespace kelvo::gpu_api {

namespace detail {
// The core's drop call for each id kind.
void drop_core_id(gpu_core::Core& c, gpu_core::AdapterId id);
void drop_core_id(gpu_core::Core& c, gpu_core::DeviceId id);
void drop_core_id(gpu_core::Core& c, gpu_core::QueueId id);
void drop_core_id(gpu_core::Core& c, gpu_core::BufferId id);
void drop_core_id(gpu_core::Core& c, gpu_core::TextureId id);
void drop_core_id(gpu_core::Core& c, gpu_core::TextureViewId id);
void drop_core_id(gpu_core::Core& c, gpu_core::SamplerId id);
void drop_core_id(gpu_core::Core& c, gpu_core::BindGroupLayoutId id);
void drop_core_id(gpu_core::Core& c, gpu_core::BindGroupId id);
void drop_core_id(gpu_core::Core& c, gpu_core::PipelineLayoutId id);
void drop_core_id(gpu_core::Core& c, gpu_core::ShaderModuleId id);
void drop_core_id(gpu_core::Core& c, gpu_core::RenderPipelineId id);
void drop_core_id(gpu_core::Core& c, gpu_core::ComputePipelineId id);
void drop_core_id(gpu_core::Core& c, gpu_core::PipelineCacheId id);
void drop_core_id(gpu_core::Core& c, gpu_core::QuerySetId id);
void drop_core_id(gpu_core::Core& c, gpu_core::CommandEncoderId id);
void drop_core_id(gpu_core::Core& c, gpu_core::CommandBufferId id);
void drop_core_id(gpu_core::Core& c, gpu_core::BlasId id);
void drop_core_id(gpu_core::Core& c, gpu_core::TlasId id);
void drop_core_id(gpu_core::Core& c, gpu_core::SurfaceId id);
}  // namespace detail

// A shared record: context, id and (null when the kind reports nothing) sink.
template <class IdT>
class CoreRecord {
public:
  CoreRecord(Context context, IdT id, SharedErrorSink sink = nullptr)
      : context(std::move(context)), id(id), error_sink(std::move(sink)) {}
  CoreRecord(const CoreRecord&) = delete;
  CoreRecord& operator=(const CoreRecord&) = delete;
  ~CoreRecord() {
    detail::drop_core_id(*context->core, id);
    context.reset();
    error_sink.reset();
  }

  gpu_core::Core& core() const { return *context->core; }

  Context context;
  IdT id;
  SharedErrorSink error_sink;
};

using CoreAdapter = CoreRecord<gpu_core::AdapterId>;
using CoreQueue = CoreRecord<gpu_core::QueueId>;
using CoreBuffer = CoreRecord<gpu_core::BufferId>;
using CoreTexture = CoreRecord<gpu_core::TextureId>;
using CoreTextureView = CoreRecord<gpu_core::TextureViewId>;
using CoreSampler = CoreRecord<gpu_core::SamplerId>;
using CoreBindGroupLayout = CoreRecord<gpu_core::BindGroupLayoutId>;
using CoreBindGroup = CoreRecord<gpu_core::BindGroupId>;
using CorePipelineLayout = CoreRecord<gpu_core::PipelineLayoutId>;
using CoreRenderPipeline = CoreRecord<gpu_core::RenderPipelineId>;
using CoreComputePipeline = CoreRecord<gpu_core::ComputePipelineId>;
using CorePipelineCache = CoreRecord<gpu_core::PipelineCacheId>;
using CoreQuerySet = CoreRecord<gpu_core::QuerySetId>;
using CoreBlas = CoreRecord<gpu_core::BlasId>;
using CoreTlas = CoreRecord<gpu_core::TlasId>;

// A device additionally keeps the features it was requested with.
class CoreDevice : public CoreRecord<gpu_core::DeviceId> {
public:
  CoreDevice(Context context, gpu_core::DeviceId id, SharedErrorSink sink, gpu_core::Features requested)
      : CoreRecord(std::move(context), id, std::move(sink)), requested_features(requested) {}
  gpu_core::Features requested_features;
};

enum class CompilationMessageType : std::uint8_t { Error, Warning, Info };

struct CompilationMessage {
  std::string message;
  std::optional<gpu_core::SourceLocation> location;
  CompilationMessageType message_type = CompilationMessageType::Error;
};

// What a shader module's creation had to say; empty when it compiled.
struct CompilationInfo {
  std::vector<CompilationMessage> messages;

  static CompilationInfo from_error(const gpu_core::CoreError& error, const std::string& source);
};

class CoreShaderModule : public CoreRecord<gpu_core::ShaderModuleId> {
public:
  CoreShaderModule(Context context, gpu_core::ShaderModuleId id, CompilationInfo info)
      : CoreRecord(std::move(context), id), compilation_info(std::move(info)) {}
  CompilationInfo compilation_info;
};

// A surface learns its device and sink when first configured successfully.
// Each optional field has its own lock; neither is held across a core call.
class CoreSurface {
public:
  CoreSurface(Context context, gpu_core::SurfaceId id) : context(std::move(context)), id(id) {}
  CoreSurface(const CoreSurface&) = delete;
  CoreSurface& operator=(const CoreSurface&) = delete;
  ~CoreSurface();

  std::string debug_text() const;

  Context context;
  gpu_core::SurfaceId id;
  fw::Mutex<std::optional<gpu_core::DeviceId>> configured_device;
  fw::Mutex<SharedErrorSink> error_sink;
};

// Gives an unpresented surface texture back; holds no core object of its own.
class CoreSurfaceOutputDetail {
public:
  CoreSurfaceOutputDetail(Context context, gpu_core::SurfaceId surface, SharedErrorSink sink)
      : context(std::move(context)), surface_id(surface), error_sink(std::move(sink)) {}
  CoreSurfaceOutputDetail(const CoreSurfaceOutputDetail&) = delete;
  CoreSurfaceOutputDetail& operator=(const CoreSurfaceOutputDetail&) = delete;
  ~CoreSurfaceOutputDetail() {
    context.reset();
    error_sink.reset();
  }

  Context context;
  gpu_core::SurfaceId surface_id;
  SharedErrorSink error_sink;
};

// Held by value inside its owner (an encoder, a command buffer): moving it
// hands the id over; the moved-from value drops nothing.
template <class IdT>
class OwnedCoreRecord {
public:
  OwnedCoreRecord() = default;
  OwnedCoreRecord(Context context, IdT id, SharedErrorSink sink = nullptr)
      : context(std::move(context)), id(id), error_sink(std::move(sink)) {}
  OwnedCoreRecord(OwnedCoreRecord&& o) noexcept
      : context(std::move(o.context)), id(std::exchange(o.id, IdT{})), error_sink(std::move(o.error_sink)) {}
  OwnedCoreRecord& operator=(OwnedCoreRecord&& o) noexcept {
    if (this != &o) {
      release();
      context = std::move(o.context);
      id = std::exchange(o.id, IdT{});
      error_sink = std::move(o.error_sink);
    }
    return *this;
  }
  ~OwnedCoreRecord() { release(); }

  // Core drop, then context, then sink.
  void release() {
    if (context) detail::drop_core_id(*context->core, id);
    context.reset();
    error_sink.reset();
    id = IdT{};
  }
  gpu_core::Core& core() const { return *context->core; }

  Context context;
  IdT id{};
  SharedErrorSink error_sink;
};

using CoreCommandEncoder = OwnedCoreRecord<gpu_core::CommandEncoderId>;
using CoreCommandBuffer = OwnedCoreRecord<gpu_core::CommandBufferId>;

}  // namespace kelvo::gpu_api
