#pragma once
// Object ids of the GPU core. Every object the core makes lives in a registry
// of its kind and is named by a 64-bit id: the kind in the top 8 bits, a
// per-kind serial number (never reused) in the low 48 bits. A refused
// descriptor still yields an id; the registry marks it invalid, so every later
// use fails with a validation error instead of touching freed memory.

#include <compare>
#include <cstdint>
#include <string>

namespace kelvo::gpu_core {

enum class ObjectKind : std::uint8_t {
  Adapter = 1,
  Device,
  Queue,
  Buffer,
  Texture,
  TextureView,
  Sampler,
  BindGroupLayout,
  BindGroup,
  PipelineLayout,
  ShaderModule,
  RenderPipeline,
  ComputePipeline,
  PipelineCache,
  QuerySet,
  CommandEncoder,
  CommandBuffer,
  Blas,
  Tlas,
  Surface,
  StagingBuffer,
};

inline constexpr int OBJECT_KIND_COUNT = 21;

// Name used in call-log lines and error texts ("Buffer#3").
const char* object_kind_name(ObjectKind kind);

template <ObjectKind K>
struct Id {
  std::uint64_t raw = 0;  // 0 never names an object

  static constexpr ObjectKind kind = K;
  static constexpr Id from_serial(std::uint64_t serial) {
    return Id{(static_cast<std::uint64_t>(K) << 56) | (serial & 0xFFFF'FFFF'FFFFull)};
  }
  constexpr std::uint64_t serial() const { return raw & 0xFFFF'FFFF'FFFFull; }
  constexpr bool is_none() const { return raw == 0; }
  friend constexpr auto operator<=>(Id, Id) = default;
};

using AdapterId = Id<ObjectKind::Adapter>;
using DeviceId = Id<ObjectKind::Device>;
using QueueId = Id<ObjectKind::Queue>;
using BufferId = Id<ObjectKind::Buffer>;
using TextureId = Id<ObjectKind::Texture>;
using TextureViewId = Id<ObjectKind::TextureView>;
using SamplerId = Id<ObjectKind::Sampler>;
using BindGroupLayoutId = Id<ObjectKind::BindGroupLayout>;
using BindGroupId = Id<ObjectKind::BindGroup>;
using PipelineLayoutId = Id<ObjectKind::PipelineLayout>;
using ShaderModuleId = Id<ObjectKind::ShaderModule>;
using RenderPipelineId = Id<ObjectKind::RenderPipeline>;
using ComputePipelineId = Id<ObjectKind::ComputePipeline>;
using PipelineCacheId = Id<ObjectKind::PipelineCache>;
using QuerySetId = Id<ObjectKind::QuerySet>;
using CommandEncoderId = Id<ObjectKind::CommandEncoder>;
using CommandBufferId = Id<ObjectKind::CommandBuffer>;
using BlasId = Id<ObjectKind::Blas>;
using TlasId = Id<ObjectKind::Tlas>;
using SurfaceId = Id<ObjectKind::Surface>;
using StagingBufferId = Id<ObjectKind::StagingBuffer>;

// "Buffer#3"; "Buffer#none" for the zero id.
template <ObjectKind K>
std::string to_string(Id<K> id) {
  return std::string(object_kind_name(K)) + "#" + (id.is_none() ? std::string("none") : std::to_string(id.serial()));
}

}  // namespace kelvo::gpu_core
