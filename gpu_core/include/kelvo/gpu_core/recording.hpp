/*
 * Serializes call records through one set of templates that run in both directions. append_record
 * leaves room for a header, lets record_io walk the record's fields with a Writer, then fills in
 * the op and the payload length. The same record_io run with a Reader over a payload fills an
 * empty record in the same order. io overloads nest down to the archives' scalar, enumeration,
 * bytes, count and id, where the two directions part. No field names or types are stored, so the
 * op must pick the right record structure, and ok() must be checked after reading because a failed
 * Reader goes on handing out zeros.
 */
#pragma once
// The recording of a core's calls: one binary file holding every call a
// program made through `Core` (creations with their descriptors, drops,
// buffer and texture writes with their bytes, encoder commands, passes with
// their commands, submissions, polls) and a frame mark where the program
// ends a frame. `gpu_core_replay` reads it back and replays it on another
// core.
//
// Layout (little-endian): the 8 magic bytes "KGPUREC\0", a u32 version, then
// records: a u16 op, a u32 payload length, the payload. Payload fields are
// written by the `io` functions below; the writer and the reader share them,
// so there is one definition of each record's field order. Strings and
// vectors carry a u32 count first; optionals a u8 presence byte; ids their
// raw 64 bits (0 is none).
//
// Reading is file input: every count is checked against the bytes left,
// every enumeration against its last value, and a failure names the byte
// offset where it was met. Nothing here aborts on a bad file.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kelvo/gpu_core/commands.hpp"
#include "kelvo/gpu_core/id.hpp"
#include "kelvo/gpu_core/types.hpp"

namespace kelvo::gpu_core::recording {

inline constexpr char MAGIC[8] = {'K', 'G', 'P', 'U', 'R', 'E', 'C', '\0'};
inline constexpr std::uint32_t VERSION = 1;
// The 8 magic bytes plus the 4 bytes of the version, so the first record's header starts at offset
// 12.
inline constexpr std::size_t HEADER_BYTES = 12;
// The 2 bytes of the op plus the 4 bytes of the payload length. The length does not count these 6
// bytes, so the next record starts at this record's start + 6 + length.
inline constexpr std::size_t RECORD_HEADER_BYTES = 6;

// Record kinds. Values are stored: append, never renumber.
enum class Op : std::uint16_t {
  // Counting starts at 1, so a zeroed op matches no kind. The entries after it count up by one:
  // RequestAdapter is 2, Drop is 19 and Unrecorded is 50. An entry put in the middle would shift
  // the stored value of everything after it.
  FrameEnd = 1,
  RequestAdapter,
  RequestDevice,
  CreateBuffer,
  CreateTexture,
  CreateTextureView,
  CreateSampler,
  CreateBindGroupLayout,
  CreateBindGroup,
  CreatePipelineLayout,
  CreateShaderModule,
  CreateRenderPipeline,
  CreateComputePipeline,
  CreatePipelineCache,
  CreateQuerySet,
  CreateCommandEncoder,
  RenderPipelineBindGroupLayout,
  ComputePipelineBindGroupLayout,
  Drop,
  BufferMapAsync,
  BufferMappedRange,  // a read of a mapped range
  BufferMappedWrite,  // bytes the program wrote into a mapped range, taken at unmap
  BufferUnmap,
  BufferDestroy,
  WriteBuffer,
  WriteTexture,
  CreateStagingBuffer,
  WriteStagingBuffer,
  Submit,
  OnSubmittedWorkDone,
  Present,
  Poll,
  CopyBufferToBuffer,
  CopyTextureToBuffer,
  CopyBufferToTexture,
  CopyTextureToTexture,
  ClearBuffer,
  ResolveQuerySet,
  WriteTimestamp,
  PushDebugGroup,
  PopDebugGroup,
  ComputePass,
  RenderPass,
  Finish,
  CreateSurface,
  SurfaceConfigure,
  SurfaceGetCurrentTexture,
  SurfaceTextureDiscard,
  SurfaceTextureRelease,
  // A call the recording does not carry (acceleration structures, host
  // kernels, fault injection): its call-log name, so a replay can say what
  // it skipped.
  Unrecorded,
};
// Follows Unrecorded, at present the entry with the highest value. An op appended after Unrecorded
// has to become the one named here, or this bound falls short of it.
inline constexpr std::uint16_t LAST_OP = static_cast<std::uint16_t>(Op::Unrecorded);
const char* op_name(Op op);

// ---------------------------------------------------------------- archives

// Appends fields to a byte vector.
class Writer {
public:
  // Lets shared io templates branch with if constexpr, so code that exists in only one archive,
  // such as fail_here, is not instantiated for the other.
  static constexpr bool reading = false;
  // Holds a reference, so the vector must outlive the Writer. Fields are added at its end, which
  // may move its storage: pointers into it do not survive a write.
  explicit Writer(std::vector<std::byte>& out) : out_(out) {}

  template <class T>
    requires std::is_arithmetic_v<T>
  void scalar(T& v) {
    // The value's bytes are copied in host order without swapping, which gives the little-endian
    // layout only on a little-endian host. Elsewhere this stops the build.
    static_assert(std::endian::native == std::endian::little, "recordings are written on little-endian hosts");
    const auto* p = reinterpret_cast<const std::byte*>(&v);
    // The field's width in the file is sizeof(T). Changing a member from u32 to u64 therefore
    // moves every field after it in the payload.
    out_.insert(out_.end(), p, p + sizeof(T));
  }
  template <class E>
  void enumeration(E& e, E /*last*/) {
    // Stored in the width of the enumeration's underlying type, so changing that type changes the
    // file format. The last value is taken only to match the Reader's signature.
    auto v = static_cast<std::underlying_type_t<E>>(e);
    scalar(v);
  }
  void bytes(std::span<const std::byte> b) {
    std::uint32_t n = static_cast<std::uint32_t>(b.size());
    scalar(n);
    out_.insert(out_.end(), b.begin(), b.end());
  }
  // The element count of a vector or string that follows.
  bool count(std::size_t& n, std::size_t /*min_element_bytes*/) {
    // Leaves n alone and returns true, so a shared io template can treat the count as already
    // known when writing and as just learned when reading.
    std::uint32_t c = static_cast<std::uint32_t>(n);
    scalar(c);
    return true;
  }
  void id(std::uint64_t& raw) { scalar(raw); }
  bool ok() const { return true; }

private:
  std::vector<std::byte>& out_;
};

// Reads fields from a payload; the first failure is kept (with the offset
// where it happened) and every later read yields zeros.
class Reader {
public:
  // Selects the branches that resize containers and check what the file claims.
  static constexpr bool reading = true;
  // `base` is the payload's offset in the file, for the error text.
  Reader(std::span<const std::byte> data, std::uint64_t base) : data_(data), base_(base) {}

  template <class T>
    requires std::is_arithmetic_v<T>
  void scalar(T& v) {
    // On failure the value is zeroed as well, so a caller that checks ok() only at the end of a
    // record does not work with leftovers from before the read.
    if (!take(sizeof(T), "a number")) {
      v = T{};
      return;
    }
    // take has already moved pos_ past the value, so its bytes lie just behind pos_. memcpy is
    // used because payload fields are packed and may not be aligned for T.
    std::memcpy(&v, data_.data() + pos_ - sizeof(T), sizeof(T));
    if constexpr (std::is_same_v<T, bool>) {
      // Any byte but 0 and 1 is not a flag this writer makes.
      std::uint8_t b;
      std::memcpy(&b, data_.data() + pos_ - 1, 1);
      if (b > 1) fail(pos_ - 1, "a flag byte of " + std::to_string(b));
    }
  }
  template <class E>
  void enumeration(E& e, E last) {
    std::underlying_type_t<E> v{};
    scalar(v);
    if (v > static_cast<std::underlying_type_t<E>>(last)) {
      // pos_ is already past the value, so its size is subtracted to name its first byte.
      fail(pos_ - sizeof(v), "an enumeration value " + std::to_string(v) + " past its last (" +
                                 std::to_string(static_cast<std::underlying_type_t<E>>(last)) + ")");
      // Falls back to 0 so that e is not given the number refused above. The failure stays on
      // record, so this 0 must not be taken for a value from the file.
      v = 0;
    }
    e = static_cast<E>(v);
  }
  // The bytes stay in the file's memory: a view, no copy.
  std::span<const std::byte> bytes() {
    // If the length cannot be read, n stays 0 and the Reader has failed, so take refuses and the
    // result is an empty span. A block of length 0 is also an empty span; ok() tells the two
    // apart.
    std::uint32_t n = 0;
    scalar(n);
    if (!take(n, "a byte block")) return {};
    // The view points into the memory handed to the constructor. It may outlive the Reader, but
    // not that memory.
    return data_.subspan(pos_ - n, n);
  }
  // A count of elements each at least `min_element_bytes` long: more than the
  // bytes left could hold is refused before anything is allocated.
  bool count(std::size_t& n, std::size_t min_element_bytes) {
    std::uint32_t c = 0;
    scalar(c);
    // When the count itself could not be read, n keeps the value it came in with. The string and
    // vector overloads return on false before they use it.
    if (!ok_) return false;
    const std::size_t left = data_.size() - pos_;
    // Dividing the bytes left avoids the overflow that multiplying the count could cause. With 10
    // bytes left and elements of at least 4 bytes, 10 / 4 is 2, so a count of 3 is refused. A
    // minimum of 0 skips the check.
    if (min_element_bytes != 0 && c > left / min_element_bytes) {
      // The count took 4 bytes, so pos_ - 4 is where it starts.
      fail(pos_ - 4, "a count of " + std::to_string(c) + " with " + std::to_string(left) + " bytes left");
      n = 0;
      return false;
    }
    n = c;
    return true;
  }
  void id(std::uint64_t& raw) {
    scalar(raw);
    if (ok_ && raw != 0) {
      // The top 8 bits of an id hold its object kind, counted from 1: a raw value of
      // 0x0200000000000007 is of kind 2. Only the range is checked here; whether the kind suits
      // the field is up to the typed io overload. The id 0 passes, since it means none.
      const std::uint64_t kind = raw >> 56;
      if (kind == 0 || kind > static_cast<std::uint64_t>(OBJECT_KIND_COUNT)) fail(pos_ - 8, "an id of no object kind");
    }
  }
  bool ok() const { return ok_; }
  // True when the fields read used up the payload exactly. After a failed take pos_ stays where it
  // was, so this says something about the payload's length only while ok() holds.
  bool at_end() const { return pos_ == data_.size(); }
  std::uint64_t offset() const { return base_ + pos_; }
  const std::string& error() const { return error_; }
  void fail_here(const std::string& what) { fail(pos_, what); }
  void fail(std::size_t at, const std::string& what) {
    // Later errors are mostly consequences of the first one, so the first text is kept. This also
    // lets callers go on reading and reporting without checking in between.
    if (!ok_) return;
    ok_ = false;
    error_ = "at byte " + std::to_string(base_ + at) + ": " + what;
  }

private:
  bool take(std::size_t n, const char* what) {
    if (!ok_) return false;
    // pos_ is never beyond the end, so the subtraction cannot wrap, while pos_ + n might for a
    // large n. With 6 bytes left, a request for 8 fails and pos_ does not move.
    if (n > data_.size() - pos_) {
      fail(pos_, std::string("the record ends inside ") + what);
      return false;
    }
    pos_ += n;
    return true;
  }
  std::span<const std::byte> data_;
  std::uint64_t base_;
  // Next unread byte, relative to the payload. Only take changes it, and only after its length
  // check, which keeps it at or below data_.size().
  std::size_t pos_ = 0;
  bool ok_ = true;
  std::string error_;
};

// ---------------------------------------------------------------- fields
// One `io` per type, used by both archives (the writer never changes what it
// is given; it takes the same non-const references so the two share code).

template <class A, class T>
  requires std::is_arithmetic_v<T>
void io(A& a, T& v) {
  // Floats pass through here too. Their bytes are copied as they are, so a value comes back bit
  // for bit, with no rounding through text.
  a.scalar(v);
}
template <class A, ObjectKind K>
void io(A& a, Id<K>& id) {
  a.id(id.raw);
  if constexpr (A::reading) {
    // The archive's id check accepts any known kind; this one demands the kind the field was
    // declared with, so a texture id in a buffer's place is refused. None passes, because a field
    // may be empty. If the archive already refused the id, its error stays, as only the first is
    // kept.
    if (id.raw != 0 && (id.raw >> 56) != static_cast<std::uint64_t>(K)) a.fail_here(std::string("an id of the wrong kind where a ") + object_kind_name(K) + " belongs");
  }
}
template <class A>
void io(A& a, std::string& s) {
  std::size_t n = s.size();
  // One byte per character is the true minimum, so a count that passes guarantees that the loop
  // below finds all its characters. The string "ab" takes 4 + 2 = 6 bytes.
  if (!a.count(n, 1)) return;
  if constexpr (A::reading) s.resize(n);
  for (char& c : s) a.scalar(c);
}
template <class A, class T>
void io(A& a, std::optional<T>& o) {
  // When writing, this is the answer to store; when reading, scalar replaces it with the stored
  // flag. A failed read gives false, so the optional ends up empty. An absent u64 takes 1 byte, a
  // present one 1 + 8 = 9.
  bool has = o.has_value();
  a.scalar(has);
  if (!has) {
    o.reset();
    return;
  }
  // Needed when reading: the payload says a value follows, but the optional has no object to read
  // it into yet. T must therefore be default constructible.
  if (!o) o.emplace();
  // The overload for T may be declared further down. It is found when the template is
  // instantiated, by argument-dependent lookup through the archive's type, so an archive has to
  // live in this namespace.
  io(a, *o);
}
template <class A, class T>
void io(A& a, std::vector<T>& v) {
  std::size_t n = v.size();
  // The element's real size is not known here, so 1 byte is the lower bound. It limits the count
  // to the bytes left in the payload, but does not promise that all elements are there; the loop
  // finds that out.
  if (!a.count(n, 1)) return;
  if constexpr (A::reading) v.resize(n);
  for (auto& e : v) {
    // Stops at the first bad element instead of walking the rest of a long vector. The elements
    // after it keep their default values, and the vector keeps its full size.
    if (!a.ok()) return;
    io(a, e);
  }
}
// A byte block: written from the caller's memory, read as a view of the
// file's.
template <class A>
void io(A& a, std::span<const std::byte>& b) {
  if constexpr (A::reading) {
    // The span now borrows the file's memory, so a record holding one is valid only as long as
    // that memory.
    b = a.bytes();
  } else {
    a.bytes(b);
  }
}
template <class A, class T, std::size_t N>
void io(A& a, std::array<T, N>& v) {
  // No count is stored, because the length is part of the type. Changing N changes the payload's
  // layout.
  for (auto& e : v) io(a, e);
}
template <class A, class T, class U>
void io(A& a, std::pair<T, U>& p) {
  io(a, p.first);
  io(a, p.second);
}

// LAST must name the enumerator with the highest value. When one is added behind it, the entry
// below has to follow, or the Reader refuses files that use the new value, although the Writer
// stores it without complaint.
#define KELVO_RECORDING_ENUM(TYPE, LAST) \
  template <class A>                     \
  void io(A& a, TYPE& e) {               \
    a.enumeration(e, LAST);              \
  }
KELVO_RECORDING_ENUM(TextureFormat, TextureFormat::Astc12x12Hdr)
KELVO_RECORDING_ENUM(TextureDimension, TextureDimension::D3)
KELVO_RECORDING_ENUM(TextureViewDimension, TextureViewDimension::D3)
KELVO_RECORDING_ENUM(TextureAspect, TextureAspect::Plane2)
KELVO_RECORDING_ENUM(AddressMode, AddressMode::ClampToBorder)
KELVO_RECORDING_ENUM(FilterMode, FilterMode::Linear)
KELVO_RECORDING_ENUM(CompareFunction, CompareFunction::Always)
KELVO_RECORDING_ENUM(SamplerBorderColor, SamplerBorderColor::Zero)
KELVO_RECORDING_ENUM(Face, Face::Back)
KELVO_RECORDING_ENUM(FrontFace, FrontFace::Cw)
KELVO_RECORDING_ENUM(BlendFactor, BlendFactor::OneMinusSrc1Alpha)
KELVO_RECORDING_ENUM(BlendOperation, BlendOperation::Max)
KELVO_RECORDING_ENUM(IndexFormat, IndexFormat::Uint32)
KELVO_RECORDING_ENUM(BindingKind, BindingKind::AccelerationStructure)
KELVO_RECORDING_ENUM(BindingResource::Kind, BindingResource::Kind::AccelerationStructureArray)
KELVO_RECORDING_ENUM(VertexStepMode, VertexStepMode::Instance)
KELVO_RECORDING_ENUM(QueryType, QueryType::PipelineStatistics)
KELVO_RECORDING_ENUM(LoadOpKind, LoadOpKind::Undefined)
KELVO_RECORDING_ENUM(StoreOp, StoreOp::Discard)
KELVO_RECORDING_ENUM(PassCommand::Op, PassCommand::Op::EndPipelineStatistics)
KELVO_RECORDING_ENUM(PresentMode, PresentMode::Mailbox)
KELVO_RECORDING_ENUM(CompositeAlphaMode, CompositeAlphaMode::Inherit)
KELVO_RECORDING_ENUM(PowerPreference, PowerPreference::HighPerformance)
KELVO_RECORDING_ENUM(SurfaceTarget::Kind, SurfaceTarget::Kind::SwapChainPanel)
KELVO_RECORDING_ENUM(MapMode, MapMode::Write)
#undef KELVO_RECORDING_ENUM

template <class A, class Tag, class Bits>
void io(A& a, fw::Flags<Tag, Bits>& f) {
  a.scalar(f.bits);
}
template <class A>
void io(A& a, Extent3d& e) {
  // The comma operator evaluates from left to right, so the order in these lines is the order in
  // the file. Passing the same calls as arguments of one function would not guarantee that.
  io(a, e.width), io(a, e.height), io(a, e.depth_or_array_layers);
}
template <class A>
void io(A& a, Origin3d& o) {
  io(a, o.x), io(a, o.y), io(a, o.z);
}
template <class A>
void io(A& a, Features& f) {
  io(a, f.native), io(a, f.webgpu);
}
// Limits are numbers only: written member by member in declaration order.
template <class A>
void io(A& a, Limits& l) {
  // The bindings are references into l, so reading fills the structure itself. Their number must
  // equal the number of members: adding a limit breaks the build here until a name and its io call
  // are added. Swapping two members of the same type still compiles, but swaps their places in the
  // file.
  auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23,
         a24, a25, a26, a27, a28, a29, a30, a31, a32, a33] = l;
  io(a, a0), io(a, a1), io(a, a2), io(a, a3), io(a, a4), io(a, a5), io(a, a6), io(a, a7), io(a, a8), io(a, a9);
  io(a, a10), io(a, a11), io(a, a12), io(a, a13), io(a, a14), io(a, a15), io(a, a16), io(a, a17), io(a, a18);
  io(a, a19), io(a, a20), io(a, a21), io(a, a22), io(a, a23), io(a, a24), io(a, a25), io(a, a26), io(a, a27);
  io(a, a28), io(a, a29), io(a, a30), io(a, a31), io(a, a32), io(a, a33);
}
template <class A>
void io(A& a, DeviceDescriptor& d) {
  io(a, d.label), io(a, d.required_features), io(a, d.required_limits);
}
template <class A>
void io(A& a, BufferDescriptor& d) {
  io(a, d.label), io(a, d.size), io(a, d.usage), io(a, d.mapped_at_creation);
}
template <class A>
void io(A& a, TextureDescriptor& d) {
  io(a, d.label), io(a, d.size), io(a, d.mip_level_count), io(a, d.sample_count), io(a, d.dimension);
  io(a, d.format), io(a, d.usage), io(a, d.view_formats);
}
template <class A>
void io(A& a, TextureViewDescriptor& d) {
  io(a, d.label), io(a, d.format), io(a, d.dimension), io(a, d.usage), io(a, d.aspect), io(a, d.base_mip_level);
  io(a, d.mip_level_count), io(a, d.base_array_layer), io(a, d.array_layer_count);
}
template <class A>
void io(A& a, SamplerDescriptor& d) {
  io(a, d.label), io(a, d.address_mode_u), io(a, d.address_mode_v), io(a, d.address_mode_w), io(a, d.mag_filter);
  io(a, d.min_filter), io(a, d.mipmap_filter), io(a, d.lod_min_clamp), io(a, d.lod_max_clamp), io(a, d.compare);
  io(a, d.anisotropy_clamp), io(a, d.border_color);
}
template <class A>
void io(A& a, BindGroupLayoutEntry& e) {
  io(a, e.binding), io(a, e.visibility), io(a, e.kind), io(a, e.has_dynamic_offset), io(a, e.count);
}
template <class A>
void io(A& a, BindGroupLayoutDescriptor& d) {
  io(a, d.label), io(a, d.entries);
}
template <class A>
void io(A& a, BufferBinding& b) {
  io(a, b.buffer), io(a, b.offset), io(a, b.size);
}
template <class A>
void io(A& a, BindGroupEntry& e) {
  // The members for all resource kinds are stored, whatever the kind says. Reading thus needs no
  // branch on it, and the members not in use cost only their empty form.
  io(a, e.binding), io(a, e.resource.kind), io(a, e.resource.buffers), io(a, e.resource.samplers);
  io(a, e.resource.views), io(a, e.resource.acceleration_structures);
}
template <class A>
void io(A& a, BindGroupDescriptor& d) {
  io(a, d.label), io(a, d.layout), io(a, d.entries);
}
template <class A>
void io(A& a, PipelineLayoutDescriptor& d) {
  io(a, d.label), io(a, d.bind_group_layouts), io(a, d.immediate_size);
}
template <class A>
void io(A& a, ShaderRuntimeChecks& c) {
  io(a, c.bounds_checks), io(a, c.force_loop_bounding), io(a, c.ray_query_initialization_tracking);
  io(a, c.task_shader_dispatch_tracking), io(a, c.mesh_shader_primitive_indices_clamp), io(a, c.integer_division_checks);
}
template <class A>
void io(A& a, ShaderModuleDescriptor& d) {
  io(a, d.label), io(a, d.wgsl), io(a, d.runtime_checks);
}
template <class A>
void io(A& a, ProgrammableStage& s) {
  io(a, s.module), io(a, s.entry_point), io(a, s.constants), io(a, s.zero_initialize_workgroup_memory);
}
template <class A>
void io(A& a, VertexAttribute& v) {
  io(a, v.format), io(a, v.offset), io(a, v.shader_location);
}
template <class A>
void io(A& a, VertexBufferLayout& v) {
  io(a, v.array_stride), io(a, v.step_mode), io(a, v.attributes);
}
template <class A>
void io(A& a, BlendComponent& c) {
  io(a, c.src_factor), io(a, c.dst_factor), io(a, c.operation);
}
template <class A>
void io(A& a, BlendState& b) {
  io(a, b.color), io(a, b.alpha);
}
template <class A>
void io(A& a, ColorTargetState& t) {
  io(a, t.format), io(a, t.write_mask), io(a, t.blend);
}
template <class A>
void io(A& a, DepthBiasState& b) {
  io(a, b.constant), io(a, b.slope_scale), io(a, b.clamp);
}
template <class A>
void io(A& a, DepthStencilState& d) {
  io(a, d.format), io(a, d.depth_write_enabled), io(a, d.depth_compare), io(a, d.bias);
}
template <class A>
void io(A& a, RenderPipelineDescriptor& d) {
  // This call order alone fixes the layout; the order of the members in the structure plays no
  // part. A new field added here shifts the ones after it, and existing files would then be read
  // wrongly.
  io(a, d.label), io(a, d.layout), io(a, d.vertex), io(a, d.task), io(a, d.is_mesh_pipeline), io(a, d.vertex_buffers);
  io(a, d.primitive_topology), io(a, d.strip_index_format), io(a, d.front_face), io(a, d.cull_mode);
  io(a, d.unclipped_depth), io(a, d.depth_stencil), io(a, d.sample_count), io(a, d.alpha_to_coverage);
  io(a, d.fragment), io(a, d.targets), io(a, d.multiview), io(a, d.cache);
}
template <class A>
void io(A& a, ComputePipelineDescriptor& d) {
  io(a, d.label), io(a, d.layout), io(a, d.stage), io(a, d.cache);
}
template <class A>
void io(A& a, PipelineCacheDescriptor& d) {
  io(a, d.label), io(a, d.data), io(a, d.fallback);
}
template <class A>
void io(A& a, QuerySetDescriptor& d) {
  io(a, d.label), io(a, d.type), io(a, d.count), io(a, d.pipeline_statistics);
}
template <class A>
void io(A& a, CommandEncoderDescriptor& d) {
  io(a, d.label);
}
template <class A>
void io(A& a, TexelCopyTextureInfo& t) {
  io(a, t.texture), io(a, t.mip_level), io(a, t.origin), io(a, t.aspect);
}
template <class A>
void io(A& a, TexelCopyBufferLayout& l) {
  io(a, l.offset), io(a, l.bytes_per_row), io(a, l.rows_per_image);
}
template <class A>
void io(A& a, TexelCopyBufferInfo& b) {
  io(a, b.buffer), io(a, b.layout);
}
template <class A>
void io(A& a, TimestampWrites& t) {
  io(a, t.query_set), io(a, t.beginning_of_pass_write_index), io(a, t.end_of_pass_write_index);
}
template <class A>
void io(A& a, Color& c) {
  io(a, c.r), io(a, c.g), io(a, c.b), io(a, c.a);
}
template <class A>
void io(A& a, ColorAttachment& c) {
  io(a, c.view), io(a, c.depth_slice), io(a, c.resolve_target), io(a, c.load), io(a, c.clear_value), io(a, c.store);
}
template <class A>
void io(A& a, DepthStencilAttachment& d) {
  io(a, d.view), io(a, d.depth_load), io(a, d.depth_clear_value), io(a, d.depth_store), io(a, d.depth_read_only);
  io(a, d.stencil_load), io(a, d.stencil_clear_value), io(a, d.stencil_store), io(a, d.stencil_read_only);
}
template <class A>
void io(A& a, RenderPassDescriptor& d) {
  io(a, d.label), io(a, d.color_attachments), io(a, d.depth_stencil_attachment), io(a, d.timestamp_writes);
  io(a, d.occlusion_query_set), io(a, d.multiview_mask);
}
template <class A>
void io(A& a, ComputePassDescriptor& d) {
  io(a, d.label), io(a, d.timestamp_writes);
}
// A pass command: a draw, indexed draw or dispatch in its compact form
// (five u32 numbers), anything else whole. The objects it names are ids.
template <class A>
void io(A& a, PassCommand& c) {
  io(a, c.op);
  // Decides the form when writing. When reading, c does not hold its arguments yet, so this result
  // means nothing and the next line replaces it with the stored flag.
  bool compact = PassCommandList::fits_compact(c);
  io(a, compact);
  if (compact) {
    if constexpr (A::reading) {
      // The compact form leaves out the objects, offsets and floats, so the flag is accepted only
      // for the three ops the form is meant for. After a refusal the loop below still runs, but it
      // reads zeros.
      if (c.op != PassCommand::Op::Draw && c.op != PassCommand::Op::DrawIndexed && c.op != PassCommand::Op::Dispatch)
        a.fail_here("a compact pass command that is no draw or dispatch");
    }
    for (std::size_t i = 0; i < 5; ++i) {
      // Five numbers of 4 bytes make 20 bytes of arguments. The cast is lossless only for
      // arguments that fit in 32 bits, so fits_compact must not pick a command with a larger one
      // in these five.
      std::uint32_t v = static_cast<std::uint32_t>(c.args[i]);
      io(a, v);
      c.args[i] = v;
    }
    return;
  }
  // These ids are raw numbers whose kind depends on the op, so the archive's id is called
  // directly. It checks that each is none or of a known kind, not that the kind suits the command.
  a.id(c.object), a.id(c.object2);
  io(a, c.args), io(a, c.offsets), io(a, c.floats);
}
template <class A>
void io(A& a, PollRequest& r) {
  io(a, r.wait), io(a, r.submission_index), io(a, r.timeout);
}
template <class A>
void io(A& a, RequestAdapterOptions& o) {
  io(a, o.power_preference), io(a, o.force_fallback_adapter), io(a, o.compatible_surface), io(a, o.apply_limit_buckets);
}
template <class A>
void io(A& a, SurfaceConfiguration& c) {
  io(a, c.usage), io(a, c.format), io(a, c.color_space), io(a, c.width), io(a, c.height), io(a, c.present_mode);
  io(a, c.desired_maximum_frame_latency), io(a, c.alpha_mode), io(a, c.view_formats);
}

// ---------------------------------------------------------------- records
// One structure per record kind; `record_io` visits its fields in their
// stored order.

struct FrameEnd {
  std::uint64_t frame = 0;
};
struct RequestAdapter {
  RequestAdapterOptions options;
  std::uint32_t backends = 0;
  AdapterId result;  // none: refused
};
// One call yields two ids, the device and its queue, and both are stored. Later records name the
// queue by its own id, as Submit and WriteBuffer do.
struct RequestDevice {
  AdapterId adapter;
  DeviceDescriptor desc;
  DeviceId device;  // none: refused
  QueueId queue;
};
// Every creation of an object from a device and a descriptor.
template <class D, class I>
struct Create {
  // The inputs and the id the call returned sit in one record, so a reader can link later uses of
  // that id to this creation.
  DeviceId device;
  D desc;
  I result;
};
using CreateBuffer = Create<BufferDescriptor, BufferId>;
using CreateTexture = Create<TextureDescriptor, TextureId>;
using CreateSampler = Create<SamplerDescriptor, SamplerId>;
using CreateBindGroupLayout = Create<BindGroupLayoutDescriptor, BindGroupLayoutId>;
using CreateBindGroup = Create<BindGroupDescriptor, BindGroupId>;
using CreatePipelineLayout = Create<PipelineLayoutDescriptor, PipelineLayoutId>;
using CreateShaderModule = Create<ShaderModuleDescriptor, ShaderModuleId>;
using CreateRenderPipeline = Create<RenderPipelineDescriptor, RenderPipelineId>;
using CreateComputePipeline = Create<ComputePipelineDescriptor, ComputePipelineId>;
using CreatePipelineCache = Create<PipelineCacheDescriptor, PipelineCacheId>;
using CreateQuerySet = Create<QuerySetDescriptor, QuerySetId>;
using CreateCommandEncoder = Create<CommandEncoderDescriptor, CommandEncoderId>;
// Made from a texture and without a device field, so it does not fit the Create template.
struct CreateTextureView {
  TextureId texture;
  TextureViewDescriptor desc;
  TextureViewId result;
};
template <class P>
struct PipelineBindGroupLayout {
  P pipeline;
  std::uint32_t index = 0;
  BindGroupLayoutId result;
};
// A drop of any object: the kind is the id's.
struct Drop {
  std::uint64_t object = 0;
};
struct BufferMapAsync {
  BufferId buffer;
  MapMode mode = MapMode::Read;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};
// Carries only the range, no bytes, since the program was reading. Bytes it put into a mapped
// range travel in BufferMappedWrite.
struct BufferMappedRange {
  BufferId buffer;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};
struct BufferMappedWrite {
  BufferId buffer;
  std::uint64_t offset = 0;
  // Borrowed in both directions: the program's memory must stay valid until append_record returns,
  // and a record that was read points into the file's memory.
  std::span<const std::byte> data;
};
// Shared by two ops with identical payloads. Only the op in the record header tells which call it
// was, so a reader must keep it beside the record.
struct BufferOnly {  // unmap, destroy
  BufferId buffer;
};
struct WriteBuffer {
  QueueId queue;
  BufferId buffer;
  std::uint64_t offset = 0;
  std::span<const std::byte> data;
};
struct WriteTexture {
  QueueId queue;
  TexelCopyTextureInfo destination;
  std::span<const std::byte> data;
  TexelCopyBufferLayout layout;
  Extent3d size;
};
struct CreateStagingBuffer {
  QueueId queue;
  std::uint64_t size = 0;
  StagingBufferId result;  // none: refused
};
// Carries the contents as well as the staging buffer's id, because CreateStagingBuffer stores only
// a size.
struct WriteStagingBuffer {
  QueueId queue;
  BufferId buffer;
  std::uint64_t offset = 0;
  StagingBufferId staging;
  std::span<const std::byte> data;  // the staging memory as the program left it
};
struct Submit {
  QueueId queue;
  // These are the ids that Finish records as results, so the Finish of each command buffer has to
  // be handled before the Submit that lists it.
  std::vector<CommandBufferId> command_buffers;
  std::uint64_t index = 0;
};
struct QueueOnly {  // on_submitted_work_done
  QueueId queue;
};
struct Present {
  QueueId queue;
  SurfaceId surface;
};
struct Poll {
  DeviceId device;
  PollRequest request;
};
struct CopyBufferToBuffer {
  CommandEncoderId encoder;
  BufferId src;
  std::uint64_t src_offset = 0;
  BufferId dst;
  std::uint64_t dst_offset = 0;
  // An absent size is stored apart from every number, 0 included, so a call that gave no size can
  // be told from one that asked for zero bytes.
  std::optional<std::uint64_t> size;
};
struct CopyTextureToBuffer {
  CommandEncoderId encoder;
  TexelCopyTextureInfo src;
  TexelCopyBufferInfo dst;
  Extent3d size;
};
struct CopyBufferToTexture {
  CommandEncoderId encoder;
  TexelCopyBufferInfo src;
  TexelCopyTextureInfo dst;
  Extent3d size;
};
struct CopyTextureToTexture {
  CommandEncoderId encoder;
  TexelCopyTextureInfo src;
  TexelCopyTextureInfo dst;
  Extent3d size;
};
struct ClearBuffer {
  CommandEncoderId encoder;
  BufferId buffer;
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> size;
};
struct ResolveQuerySet {
  CommandEncoderId encoder;
  QuerySetId set;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  BufferId dst;
  std::uint64_t dst_offset = 0;
};
struct WriteTimestamp {
  CommandEncoderId encoder;
  QuerySetId set;
  std::uint32_t index = 0;
};
struct PushDebugGroup {
  CommandEncoderId encoder;
  std::string label;
};
struct EncoderOnly {  // pop_debug_group
  CommandEncoderId encoder;
};
// A whole pass, written when it ends: its descriptor and every command.
struct ComputePass {
  CommandEncoderId encoder;
  ComputePassDescriptor desc;
  std::vector<PassCommand> commands;
};
struct RenderPass {
  CommandEncoderId encoder;
  RenderPassDescriptor desc;
  std::vector<PassCommand> commands;
};
// Ties an encoder to the command buffer made from it: earlier records name the encoder, a Submit
// names the result.
struct Finish {
  CommandEncoderId encoder;
  std::string label;
  CommandBufferId result;
};
struct CreateSurface {
  SurfaceTarget::Kind kind = SurfaceTarget::Kind::Window;
  std::uint64_t window = 0;
  SurfaceId result;  // none: refused
};
struct SurfaceConfigure {
  SurfaceId surface;
  DeviceId device;
  SurfaceConfiguration config;
};
struct SurfaceGetCurrentTexture {
  SurfaceId surface;
  // An absent texture takes a single 0 byte, a present one the flag byte and 8 bytes of id.
  std::optional<TextureId> texture;
};
struct SurfaceOnly {  // discard, release
  SurfaceId surface;
};
struct Unrecorded {
  std::string operation;
};

// Overloads are chosen by the record's type, so one name serves every kind. Each lists its fields
// in file order, which must stay the same for files already written.
template <class A> void record_io(A& a, FrameEnd& r) { io(a, r.frame); }
template <class A> void record_io(A& a, RequestAdapter& r) { io(a, r.options), io(a, r.backends), io(a, r.result); }
template <class A> void record_io(A& a, RequestDevice& r) { io(a, r.adapter), io(a, r.desc), io(a, r.device), io(a, r.queue); }
// Serves all twelve Create aliases; their descriptors differ only in which io overload they reach.
template <class A, class D, class I> void record_io(A& a, Create<D, I>& r) { io(a, r.device), io(a, r.desc), io(a, r.result); }
template <class A> void record_io(A& a, CreateTextureView& r) { io(a, r.texture), io(a, r.desc), io(a, r.result); }
template <class A, class P> void record_io(A& a, PipelineBindGroupLayout<P>& r) { io(a, r.pipeline), io(a, r.index), io(a, r.result); }
// The dropped object may be of any kind, so there is no typed id to compare with. The Reader
// checks only that the kind exists.
template <class A> void record_io(A& a, Drop& r) { a.id(r.object); }
template <class A> void record_io(A& a, BufferMapAsync& r) { io(a, r.buffer), io(a, r.mode), io(a, r.offset), io(a, r.size); }
template <class A> void record_io(A& a, BufferMappedRange& r) { io(a, r.buffer), io(a, r.offset), io(a, r.size); }
template <class A> void record_io(A& a, BufferMappedWrite& r) { io(a, r.buffer), io(a, r.offset), io(a, r.data); }
template <class A> void record_io(A& a, BufferOnly& r) { io(a, r.buffer); }
template <class A> void record_io(A& a, WriteBuffer& r) { io(a, r.queue), io(a, r.buffer), io(a, r.offset), io(a, r.data); }
// The data comes before the layout and size that describe it. That works because the block carries
// its own length and is read as a view.
template <class A> void record_io(A& a, WriteTexture& r) { io(a, r.queue), io(a, r.destination), io(a, r.data), io(a, r.layout), io(a, r.size); }
template <class A> void record_io(A& a, CreateStagingBuffer& r) { io(a, r.queue), io(a, r.size), io(a, r.result); }
template <class A> void record_io(A& a, WriteStagingBuffer& r) { io(a, r.queue), io(a, r.buffer), io(a, r.offset), io(a, r.staging), io(a, r.data); }
template <class A> void record_io(A& a, Submit& r) { io(a, r.queue), io(a, r.command_buffers), io(a, r.index); }
template <class A> void record_io(A& a, QueueOnly& r) { io(a, r.queue); }
template <class A> void record_io(A& a, Present& r) { io(a, r.queue), io(a, r.surface); }
template <class A> void record_io(A& a, Poll& r) { io(a, r.device), io(a, r.request); }
template <class A> void record_io(A& a, CopyBufferToBuffer& r) { io(a, r.encoder), io(a, r.src), io(a, r.src_offset), io(a, r.dst), io(a, r.dst_offset), io(a, r.size); }
template <class A> void record_io(A& a, CopyTextureToBuffer& r) { io(a, r.encoder), io(a, r.src), io(a, r.dst), io(a, r.size); }
template <class A> void record_io(A& a, CopyBufferToTexture& r) { io(a, r.encoder), io(a, r.src), io(a, r.dst), io(a, r.size); }
template <class A> void record_io(A& a, CopyTextureToTexture& r) { io(a, r.encoder), io(a, r.src), io(a, r.dst), io(a, r.size); }
template <class A> void record_io(A& a, ClearBuffer& r) { io(a, r.encoder), io(a, r.buffer), io(a, r.offset), io(a, r.size); }
template <class A> void record_io(A& a, ResolveQuerySet& r) { io(a, r.encoder), io(a, r.set), io(a, r.first), io(a, r.count), io(a, r.dst), io(a, r.dst_offset); }
template <class A> void record_io(A& a, WriteTimestamp& r) { io(a, r.encoder), io(a, r.set), io(a, r.index); }
template <class A> void record_io(A& a, PushDebugGroup& r) { io(a, r.encoder), io(a, r.label); }
template <class A> void record_io(A& a, EncoderOnly& r) { io(a, r.encoder); }
template <class A> void record_io(A& a, ComputePass& r) { io(a, r.encoder), io(a, r.desc), io(a, r.commands); }
template <class A> void record_io(A& a, RenderPass& r) { io(a, r.encoder), io(a, r.desc), io(a, r.commands); }
template <class A> void record_io(A& a, Finish& r) { io(a, r.encoder), io(a, r.label), io(a, r.result); }
template <class A> void record_io(A& a, CreateSurface& r) { io(a, r.kind), io(a, r.window), io(a, r.result); }
template <class A> void record_io(A& a, SurfaceConfigure& r) { io(a, r.surface), io(a, r.device), io(a, r.config); }
template <class A> void record_io(A& a, SurfaceGetCurrentTexture& r) { io(a, r.surface), io(a, r.texture); }
template <class A> void record_io(A& a, SurfaceOnly& r) { io(a, r.surface); }
template <class A> void record_io(A& a, Unrecorded& r) { io(a, r.operation); }

// Appends one record (its header and payload) to `out`.
template <class R>
void append_record(std::vector<std::byte>& out, Op op, const R& record) {
  // Kept as an index, not a pointer, because writing the payload may move the vector's storage.
  const std::size_t start = out.size();
  // Holds the header's place with 6 zero bytes, since the length is known only once the payload
  // has been written.
  out.resize(start + RECORD_HEADER_BYTES);
  Writer w(out);
  // The writer only reads its argument (see the note above `io`).
  record_io(w, const_cast<R&>(record));
  const auto kind = static_cast<std::uint16_t>(op);
  // Subtracts what was in the vector before and the header itself. A FrameEnd appended at offset
  // 12 has an 8-byte payload, so the vector ends at 26 and the length is 26 - 12 - 6 = 8.
  const auto length = static_cast<std::uint32_t>(out.size() - start - RECORD_HEADER_BYTES);
  // Fills the reserved place: the op in bytes 0 and 1, the length in bytes 2 to 5. Both are copied
  // in host order, which relies on the little-endian check in Writer::scalar.
  std::memcpy(out.data() + start, &kind, 2);
  std::memcpy(out.data() + start + 2, &length, 4);
}

}  // namespace kelvo::gpu_core::recording
