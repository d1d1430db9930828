#pragma once
// Recorded commands and pass states. An encoder keeps a list of Command
// values; a pass keeps its own list inline (the front end holds the pass
// state by value) and hands it to the encoder when it ends.

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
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

// A draw, indexed draw or dispatch in 24 bytes rather than 120: most of a
// frame's commands, and after the host waited for the device every line a
// pass writes or reads misses the cache. `whole` marks a command kept
// whole; its `args[0]` is then its place among the list's whole commands.
struct CompactPassCommand {
  PassCommand::Op op = PassCommand::Op::Draw;
  bool whole = false;
  std::array<std::uint32_t, 5> args{};
};
static_assert(sizeof(CompactPassCommand) == 24);

// A pass's recorded commands in order. A draw, indexed draw or dispatch
// that names no object and whose numbers each fit 32 bits (the others are
// zero) is kept compact; every other command whole. Reading one back gives
// the command as recorded.
class PassCommandList {
 public:
  // Inline: recording is a call per draw, and with the command built at
  // the call the compact check folds away.
  [[gnu::always_inline]] void push_back(PassCommand&& command) {
    if (fits_compact(command)) [[likely]] {
      compact_.push_back(CompactPassCommand{command.op, false,
                                            {static_cast<std::uint32_t>(command.args[0]), static_cast<std::uint32_t>(command.args[1]),
                                             static_cast<std::uint32_t>(command.args[2]), static_cast<std::uint32_t>(command.args[3]),
                                             static_cast<std::uint32_t>(command.args[4])}});
    } else {
      push_whole(std::move(command));
    }
  }
  std::size_t size() const noexcept { return compact_.size(); }
  bool empty() const noexcept { return compact_.empty(); }
  std::size_t capacity() const noexcept { return compact_.capacity(); }
  // Keeps the storage: a list is reused pass after pass.
  void clear() noexcept {
    compact_.clear();
    whole_.clear();
  }
  PassCommand::Op op(std::size_t at) const noexcept { return compact_[at].op; }
  const CompactPassCommand& compact(std::size_t at) const noexcept { return compact_[at]; }
  // The command at `at` when it was kept whole, else null.
  const PassCommand* whole(std::size_t at) const noexcept {
    const CompactPassCommand& c = compact_[at];
    return c.whole ? &whole_[c.args[0]] : nullptr;
  }
  // The command at `at` as recorded.
  PassCommand operator[](std::size_t at) const {
    if (const PassCommand* w = whole(at)) return *w;
    const CompactPassCommand& c = compact_[at];
    PassCommand out;
    out.op = c.op;
    for (std::size_t i = 0; i < c.args.size(); ++i) out.args[i] = c.args[i];
    return out;
  }
  // The compact commands from `at` on that share its op.
  std::span<const CompactPassCommand> compact_run(std::size_t at) const noexcept {
    std::size_t end = at;
    while (end < compact_.size() && compact_[end].op == compact_[at].op && !compact_[end].whole) ++end;
    return std::span(compact_).subspan(at, end - at);
  }
  std::vector<PassCommand> to_vector() const {
    std::vector<PassCommand> out;
    out.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) out.push_back((*this)[i]);
    return out;
  }

  [[gnu::always_inline]] static bool fits_compact(const PassCommand& c) noexcept {
    using Op = PassCommand::Op;
    if (c.op != Op::Draw && c.op != Op::DrawIndexed && c.op != Op::Dispatch) return false;
    if ((c.object | c.object2 | c.args[5]) != 0 || ((c.args[0] | c.args[1] | c.args[2] | c.args[3] | c.args[4]) >> 32) != 0) return false;
    if (!c.offsets.empty()) return false;
    // Bits, not values: a negative zero is kept as recorded.
    for (float f : c.floats) {
      if (std::bit_cast<std::uint32_t>(f) != 0) return false;
    }
    return true;
  }

 private:
  [[gnu::noinline]] void push_whole(PassCommand&& command) {
    compact_.push_back(CompactPassCommand{command.op, true, {static_cast<std::uint32_t>(whole_.size())}});
    whole_.push_back(std::move(command));
  }
  std::vector<CompactPassCommand> compact_;
  std::vector<PassCommand> whole_;
};

// The pass state the front end keeps inline. `valid` is false when the pass
// could not be begun; its commands are then refused with Invalid.
struct ComputePassState {
  CommandEncoderId encoder;
  std::string label;
  std::optional<TimestampWrites> timestamp_writes;
  PassCommandList commands;
  bool valid = false;
  bool ended = false;
};

struct RenderPassState {
  CommandEncoderId encoder;
  RenderPassDescriptor descriptor;
  PassCommandList commands;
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
