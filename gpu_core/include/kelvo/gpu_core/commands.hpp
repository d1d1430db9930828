#pragma once
// Recorded commands and pass states. An encoder keeps a list of Command
// values; a pass keeps its own list inline (the front end holds the pass
// state by value) and hands it to the encoder when it ends.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kelvo/gpu_core/id.hpp"
#include "kelvo/gpu_core/types.hpp"

namespace kelvo::gpu_core {

struct TexelCopyTextureInfo {
  TextureId texture;
  std::uint32_t mip_level = 0;
  Origin3d origin;
  TextureAspect aspect = TextureAspect::All;
};

struct TexelCopyBufferLayout {
  std::uint64_t offset = 0;
  std::optional<std::uint32_t> bytes_per_row;
  std::optional<std::uint32_t> rows_per_image;
};

struct TexelCopyBufferInfo {
  BufferId buffer;
  TexelCopyBufferLayout layout;
};

// Texture-to-buffer copies need rows padded to this many bytes.
inline constexpr std::uint32_t COPY_BYTES_PER_ROW_ALIGNMENT = 256;
// Buffer copies and queue writes move whole 4-byte words.
inline constexpr std::uint64_t COPY_BUFFER_ALIGNMENT = 4;
// Buffer mappings start on 8 bytes and span whole 4-byte words.
inline constexpr std::uint64_t MAP_ALIGNMENT = 8;

struct TimestampWrites {
  QuerySetId query_set;
  std::optional<std::uint32_t> beginning_of_pass_write_index;
  std::optional<std::uint32_t> end_of_pass_write_index;
};

enum class LoadOpKind : std::uint8_t { Clear, Load, Undefined };
enum class StoreOp : std::uint8_t { Store, Discard };

struct Color {
  double r = 0, g = 0, b = 0, a = 0;
};

struct ColorAttachment {
  TextureViewId view;
  std::optional<std::uint32_t> depth_slice;
  std::optional<TextureViewId> resolve_target;
  LoadOpKind load = LoadOpKind::Load;
  Color clear_value;
  StoreOp store = StoreOp::Store;
};

struct DepthStencilAttachment {
  TextureViewId view;
  std::optional<LoadOpKind> depth_load;  // absent: the aspect is read-only
  float depth_clear_value = 0.0f;
  std::optional<StoreOp> depth_store;
  bool depth_read_only = false;
  std::optional<LoadOpKind> stencil_load;
  std::uint32_t stencil_clear_value = 0;
  std::optional<StoreOp> stencil_store;
  bool stencil_read_only = false;
};

struct RenderPassDescriptor {
  std::string label;
  std::vector<std::optional<ColorAttachment>> color_attachments;
  std::optional<DepthStencilAttachment> depth_stencil_attachment;
  std::optional<TimestampWrites> timestamp_writes;
  std::optional<QuerySetId> occlusion_query_set;
  std::optional<std::uint32_t> multiview_mask;
};

struct ComputePassDescriptor {
  std::string label;
  std::optional<TimestampWrites> timestamp_writes;
};

// The framework's index format (one definition of the vocabulary).
using IndexFormat = fw::IndexFormat;

// Pass commands, validated when the pass ends and logged at submit.
struct PassCommand {
  enum class Op : std::uint8_t {
    SetPipeline, SetBindGroup, SetImmediates, SetVertexBuffer, SetIndexBuffer, SetViewport,
    SetScissorRect, SetBlendConstant, SetStencilReference, Draw, DrawIndexed, DrawIndexedIndirect,
    MultiDrawIndirect, MultiDrawIndexedIndirect, MultiDrawIndirectCount, MultiDrawIndexedIndirectCount,
    Dispatch, DispatchIndirect, WriteTimestamp, BeginPipelineStatistics, EndPipelineStatistics,
  };
  Op op = Op::Draw;
  std::uint64_t object = 0;    // raw id of a pipeline, bind group, buffer or query set
  std::uint64_t object2 = 0;   // count buffer of *_count draws
  std::array<std::uint64_t, 6> args{};
  std::vector<std::uint32_t> offsets;  // dynamic offsets or immediate bytes
  std::array<float, 6> floats{};
};

// The pass state the front end keeps inline. `valid` is false when the pass
// could not be begun; its commands are then refused with Invalid.
struct ComputePassState {
  CommandEncoderId encoder;
  std::string label;
  std::optional<TimestampWrites> timestamp_writes;
  std::vector<PassCommand> commands;
  bool valid = false;
  bool ended = false;
};

struct RenderPassState {
  CommandEncoderId encoder;
  RenderPassDescriptor descriptor;
  std::vector<PassCommand> commands;
  bool valid = false;
  bool ended = false;
};

struct BufferTransition {
  BufferId buffer;
  std::uint16_t state = 0;
};
struct TextureTransition {
  TextureId texture;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> selector;  // base mip, base layer
  std::uint16_t state = 0;
};

struct TriangleGeometryInput {
  BlasTriangleSize size;
  BufferId vertex_buffer;
  std::uint32_t first_vertex = 0;
  std::uint64_t vertex_stride = 0;
  std::optional<BufferId> index_buffer;
  std::optional<std::uint32_t> first_index;
  std::optional<BufferId> transform_buffer;
  std::optional<std::uint64_t> transform_buffer_offset;
};
struct AabbGeometryInput {
  BlasAabbSize size;
  BufferId aabb_buffer;
  std::uint64_t stride = 0;
  std::uint32_t primitive_offset = 0;
};
struct BlasBuildEntry {
  BlasId blas;
  std::vector<TriangleGeometryInput> triangles;
  std::vector<AabbGeometryInput> aabbs;
};
struct TlasInstanceInput {
  BlasId blas;
  std::array<float, 12> transform{};
  std::uint32_t custom_index = 0;
  std::uint8_t mask = 0xFF;
};
struct TlasBuildEntry {
  TlasId tlas;
  std::vector<std::optional<TlasInstanceInput>> instances;
  std::uint32_t lowest_unmodified = 0;
};

}  // namespace kelvo::gpu_core
