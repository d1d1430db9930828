#pragma once
// The seam between the object model (registries, validation, state machines)
// and the hardware. The software back end keeps memory on the host and runs
// copies, clears and query writes itself; a Vulkan back end would allocate
// device memory and record the same executable command lists into Vulkan.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/gpu_core/commands.hpp"
#include "kelvo/gpu_core/error.hpp"
#include "kelvo/gpu_core/surface_backend.hpp"
#include "kelvo/gpu_core/types.hpp"
#include "kelvo/gpu_core/wgsl/module.hpp"
#include "kelvo/gpu_core/wgsl/reflection.hpp"

namespace kelvo::gpu_core {

// What one adapter offers. The software back end takes these as given.
struct AdapterConfig {
  AdapterInfo info;
  Features features;
  Limits limits;
  DownlevelCapabilities downlevel;
  bool is_fallback = false;
  bool can_present = true;  // false: no surface is supported on it
};

// Pinned mid-range desktop defaults, reported as what they are ("Kelvo
// software core (mid-range desktop profile)", a CPU device, back end Noop,
// vendor and device 0): 16384² textures, 8 bind groups, 16 vertex buffers, 256-byte
// uniform and storage offset alignment, 128 bytes of immediates, 1 GiB
// buffers, timestamp queries and BC compression, binding arrays, pipeline
// caches, multi-draw-indirect-count, ray queries.
AdapterConfig default_adapter_config();

// Memory of one buffer or texture. Host bytes in the software back end.
class DeviceMemory {
public:
  virtual ~DeviceMemory() = default;
  virtual std::span<std::byte> bytes() = 0;
};

// Texel memory layout of a texture kept on the host: mip levels one after
// the other, each a run of slices (array layers, or depth slices of a 3D
// texture), each slice rows of texel blocks without padding.
struct HostTextureLayout {
  TextureDescriptor desc;
  FormatFacts facts;
  std::vector<std::uint64_t> mip_offsets;
  std::uint64_t total_bytes = 0;

  std::uint32_t mip_width(std::uint32_t m) const;
  std::uint32_t mip_height(std::uint32_t m) const;
  std::uint32_t mip_slices(std::uint32_t m) const;
  std::uint64_t row_bytes(std::uint32_t m) const;
  std::uint32_t block_rows(std::uint32_t m) const;
  std::uint64_t slice_bytes(std::uint32_t m) const { return row_bytes(m) * block_rows(m); }
  std::uint64_t slice_offset(std::uint32_t m, std::uint32_t s) const { return mip_offsets[m] + slice_bytes(m) * s; }
};
HostTextureLayout host_texture_layout(const TextureDescriptor& desc);

// A place in a buffer or a texture region's corner, for the executor.
struct BufferTarget {
  DeviceMemory* memory = nullptr;
  std::uint64_t offset = 0;
};
struct TextureTarget {
  DeviceMemory* memory = nullptr;
  const HostTextureLayout* layout = nullptr;
  std::uint32_t mip_level = 0;
  Origin3d origin;  // z: first array layer or depth slice
};

// A device object a back end makes beside one of the core's objects (shader
// code, texture views, samplers, layouts, bind groups, pipelines). The core
// keeps it with its object and hands it back when commands use the object.
// Back ends without device objects (the software back end) make none.
class NativeObject {
public:
  virtual ~NativeObject() = default;
};
using NativeHandle = std::shared_ptr<NativeObject>;

struct NativeViewDesc {
  TextureFormat format = TextureFormat::Rgba8Unorm;
  TextureViewDimension dimension = TextureViewDimension::D2;
  std::uint32_t base_mip = 0, mip_count = 1, base_layer = 0, layer_count = 1;
  // Which aspects of a depth-stencil texture the view sees; a sampled view
  // of such a texture shows one of them.
  TextureAspect aspect = TextureAspect::All;
};

// One entry of a bind group, its objects resolved.
struct NativeBinding {
  std::uint32_t binding = 0;
  BindingKind kind = BindingKind::UniformBuffer;
  std::vector<BufferTarget> buffers;
  std::vector<std::uint64_t> buffer_sizes;
  std::vector<NativeObject*> samplers;
  std::vector<NativeObject*> views;
};

struct NativeStage {
  NativeObject* module = nullptr;
  std::string entry_point;
  // The pipeline's override values (validated by the core); a back end that
  // writes machine code per pipeline bakes them in.
  std::vector<std::pair<std::string, double>> constants;
};

struct NativeComputePipeline {
  NativeObject* layout = nullptr;
  NativeStage stage;
  NativeObject* cache = nullptr;  // the device pipeline cache to use, if any
};

struct NativeRenderPipeline {
  NativeObject* layout = nullptr;
  const RenderPipelineDescriptor* desc = nullptr;
  NativeStage vertex;
  std::optional<NativeStage> fragment;
  NativeObject* cache = nullptr;
};

// The attachments of one render pass. Clears ran before it (clear_texture);
// the pass loads every attachment and stores it.
struct PassAttachment {
  DeviceMemory* texture = nullptr;
  const HostTextureLayout* layout = nullptr;
  NativeObject* view = nullptr;
  DeviceMemory* resolve_texture = nullptr;
  NativeObject* resolve_view = nullptr;
};
struct RenderPassTargets {
  std::vector<std::optional<PassAttachment>> colors;
  std::optional<PassAttachment> depth_stencil;
  bool depth_read_only = false;
  bool stencil_read_only = false;
  std::uint32_t width = 0, height = 0, layers = 1;
};

// The value a clear stands for, beside its encoded texel: a device back end
// that cannot write texel bytes into an image (multisampled images) clears
// with the value itself.
struct ClearValue {
  Color color;
  float depth = 0.0f;
  std::uint32_t stencil = 0;
  bool depth_aspect = false;    // the depth aspect is cleared
  bool stencil_aspect = false;  // the stencil aspect is cleared
};

// Runs the transfers of one submission. The object model has validated
// every range before; an executor only moves bytes (the software back end)
// or records the equivalent device commands (a Vulkan back end).
class CommandExecutor {
public:
  virtual ~CommandExecutor() = default;
  // Every submission makes an executor and drops it when done: the memory
  // of the last one dropped is kept for the next of the same size, so a
  // steady stream of submissions allocates none.
  static void* operator new(std::size_t size);
  static void operator delete(void* block, std::size_t size) noexcept;
  // Called once after the last command: a device back end submits what it
  // recorded without waiting for it (Backend::work_progress tells when it
  // has completed). A device-lost error here loses the device.
  virtual std::optional<CoreError> finish() { return std::nullopt; }
  virtual void write_buffer(BufferTarget dst, std::span<const std::byte> data) = 0;
  // `packed`: rows of blocks without padding, slice after slice.
  virtual void write_texture(TextureTarget dst, std::span<const std::byte> packed, const Extent3d& size) = 0;
  virtual void copy_buffer_to_buffer(BufferTarget src, BufferTarget dst, std::uint64_t size) = 0;
  virtual void copy_texture_to_buffer(TextureTarget src, BufferTarget dst, std::uint64_t bytes_per_row,
                                      std::uint64_t rows_per_image, const Extent3d& size) = 0;
  virtual void copy_buffer_to_texture(BufferTarget src, std::uint64_t bytes_per_row, std::uint64_t rows_per_image,
                                      TextureTarget dst, const Extent3d& size) = 0;
  virtual void copy_texture_to_texture(TextureTarget src, TextureTarget dst, const Extent3d& size) = 0;
  virtual void fill_buffer(BufferTarget dst, std::uint64_t size, std::byte value) = 0;
  // Every texel of `layers` slices of one mip level becomes `texel` in the
  // bits `write_mask` sets (same length as `texel`); the other bits keep their
  // value, which is how one aspect of a combined depth-stencil texel is
  // cleared without touching the other.
  virtual void clear_texture(TextureTarget dst, std::uint32_t layers, std::span<const std::byte> texel,
                             std::span<const std::byte> write_mask, const ClearValue& value) = 0;

  // Passes. Native objects may be null (a back end without them, or an
  // object it could not make): a back end then skips the work that needs
  // them. The object model has validated every command before.
  virtual void begin_render_pass(const RenderPassTargets& targets) { (void)targets; }
  virtual void end_render_pass() {}
  virtual void begin_compute_pass() {}
  virtual void end_compute_pass() {}
  virtual void set_pipeline(NativeObject* pipeline) { (void)pipeline; }
  virtual void set_bind_group(std::uint32_t index, NativeObject* group, std::span<const std::uint32_t> dynamic_offsets) {
    (void)index, (void)group, (void)dynamic_offsets;
  }
  virtual void set_immediates(std::uint32_t offset, std::span<const std::uint32_t> words) { (void)offset, (void)words; }
  virtual void set_vertex_buffer(std::uint32_t slot, BufferTarget buffer, std::uint64_t size) {
    (void)slot, (void)buffer, (void)size;
  }
  virtual void set_index_buffer(BufferTarget buffer, IndexFormat format, std::uint64_t size) {
    (void)buffer, (void)format, (void)size;
  }
  // x, y, width, height, min depth, max depth.
  virtual void set_viewport(const std::array<float, 6>& viewport) { (void)viewport; }
  virtual void set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
    (void)x, (void)y, (void)width, (void)height;
  }
  virtual void set_blend_constant(const std::array<float, 4>& rgba) { (void)rgba; }
  virtual void set_stencil_reference(std::uint32_t reference) { (void)reference; }
  virtual void draw(std::uint32_t vertices, std::uint32_t instances, std::uint32_t first_vertex, std::uint32_t first_instance) {
    (void)vertices, (void)instances, (void)first_vertex, (void)first_instance;
  }
  virtual void draw_indexed(std::uint32_t indices, std::uint32_t instances, std::uint32_t first_index, std::int32_t base_vertex,
                            std::uint32_t first_instance) {
    (void)indices, (void)instances, (void)first_index, (void)base_vertex, (void)first_instance;
  }
  // `count` argument records of 16 (draw) or 20 (indexed) bytes.
  virtual void draw_indirect(BufferTarget args, std::uint32_t count, bool indexed) { (void)args, (void)count, (void)indexed; }
  virtual void draw_indirect_count(BufferTarget args, BufferTarget count, std::uint32_t max_count, bool indexed) {
    (void)args, (void)count, (void)max_count, (void)indexed;
  }
  virtual void dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) { (void)x, (void)y, (void)z; }
  virtual void dispatch_indirect(BufferTarget args) { (void)args; }
  // Runs of consecutive plain draws (every command a `Draw`) or dispatches
  // (every command a `Dispatch`), arguments as recorded. A frame is mostly
  // such runs: one call per run lets a device back end check its pass state
  // once instead of once per draw. By default each goes through draw() or
  // dispatch().
  virtual void draws(std::span<const CompactPassCommand> run) {
    for (const CompactPassCommand& c : run) draw(c.args[0], c.args[1], c.args[2], c.args[3]);
  }
  virtual void dispatches(std::span<const CompactPassCommand> run) {
    for (const CompactPassCommand& c : run) dispatch(c.args[0], c.args[1], c.args[2]);
  }

  // Queries of device query sets (Backend::create_query_set). Query sets
  // without a device object are kept by the core on the host. A timestamp
  // write may come inside or outside a pass; a statistics query is begun
  // and ended inside one pass.
  virtual void write_timestamp(NativeObject* set, std::uint32_t index) { (void)set, (void)index; }
  virtual void begin_pipeline_statistics(NativeObject* set, std::uint32_t index) { (void)set, (void)index; }
  virtual void end_pipeline_statistics() {}
  // `count` results from query `first` on, query_result_words u64 each; a
  // query never written resolves to zeros.
  virtual void resolve_query_set(NativeObject* set, std::uint32_t first, std::uint32_t count, BufferTarget dst) {
    (void)set, (void)first, (void)count, (void)dst;
  }
};

// Reflection of a compiled module, or its refusal.
struct ShaderModuleInfo {
  std::vector<EntryPointInfo> entry_points;
  std::uint32_t max_group_index = 0;
  bool uses_groups = false;
  // The validated module (shared: pipelines and back ends read it) and its
  // full reflection: bindings, vertex inputs, fragment outputs.
  std::shared_ptr<const wgsl::Module> module;
  wgsl::Reflection reflection;
};

// The shader path every back end's compile_shader takes: the WGSL
// translator (parse, validate against the device's features and limits,
// reflect); see shader_translation.hpp. A back end that needs machine code
// writes it from ShaderModuleInfo::module (wgsl::to_spirv for Vulkan).
fw::Expected<ShaderModuleInfo, CoreError> check_wgsl(const std::string& wgsl, const Features& features, const Limits& limits);

// A kernel run on host memory in place of a dispatch (tests only). It gets
// the bound buffers of group 0 by binding number and the workgroup counts.
struct KernelBinding {
  std::uint32_t binding = 0;
  std::span<std::byte> bytes;
};
using HostKernel = std::function<void(std::span<const KernelBinding>, std::uint32_t x, std::uint32_t y, std::uint32_t z)>;

class Backend {
public:
  virtual ~Backend() = default;
  virtual std::string name() const = 0;
  virtual std::vector<AdapterConfig> adapters() const = 0;
  // nullptr when the memory budget is exhausted (an out-of-memory error).
  virtual std::shared_ptr<DeviceMemory> allocate(std::uint64_t bytes) = 0;
  // The memory of one buffer (`bytes`: its size rounded to whole words) or
  // one texture. Host back ends keep plain bytes; a device back end makes
  // the device object here. Buffer memory is always host-addressable through
  // bytes(); texture memory may not be (then bytes() is empty and
  // read_texture reads it back).
  virtual std::shared_ptr<DeviceMemory> allocate_buffer(const BufferDescriptor& desc, std::uint64_t bytes) {
    (void)desc;
    return allocate(bytes);
  }
  virtual std::shared_ptr<DeviceMemory> allocate_texture(const HostTextureLayout& layout) {
    return allocate(layout.total_bytes);
  }
  // The tightly packed bytes of one slice (array layer or depth slice) of
  // one mip level, in the host layout's order.
  virtual std::vector<std::byte> read_texture(const TextureTarget& src);
  // A device of this adapter is about to be made; a back end that keeps one
  // native device per instance opens it here and refuses a second adapter.
  virtual std::optional<CoreError> open_device(const AdapterConfig& adapter) {
    (void)adapter;
    return std::nullopt;
  }

  // Device objects beside the core's (see NativeObject); null by default.
  virtual NativeHandle create_shader(const std::string& wgsl, const ShaderModuleInfo& info) {
    (void)wgsl, (void)info;
    return nullptr;
  }
  virtual NativeHandle create_view(DeviceMemory& texture, const HostTextureLayout& layout, const NativeViewDesc& view) {
    (void)texture, (void)layout, (void)view;
    return nullptr;
  }
  virtual NativeHandle create_sampler(const SamplerDescriptor& desc) {
    (void)desc;
    return nullptr;
  }
  virtual NativeHandle create_bind_group_layout(const BindGroupLayoutDescriptor& desc) {
    (void)desc;
    return nullptr;
  }
  virtual NativeHandle create_bind_group(NativeObject* layout, std::span<const NativeBinding> bindings) {
    (void)layout, (void)bindings;
    return nullptr;
  }
  // Writes `bindings` into `group`, a group this back end made for `layout`
  // that no work uses any more, so that it is the group create_bind_group
  // would make; false when it cannot (the core then makes a new one).
  virtual bool rewrite_bind_group(NativeObject* group, NativeObject* layout, std::span<const NativeBinding> bindings) {
    (void)group, (void)layout, (void)bindings;
    return false;
  }
  // `groups`: one per slot, null for an empty slot.
  virtual NativeHandle create_pipeline_layout(std::span<NativeObject* const> groups, std::uint32_t immediate_size) {
    (void)groups, (void)immediate_size;
    return nullptr;
  }
  // A device pipeline cache seeded with bytes an earlier cache of this
  // back end gave (empty: none; the core checked they are intact and come
  // from this adapter). Null when the back end keeps no device cache.
  virtual NativeHandle create_pipeline_cache(std::span<const std::uint8_t> data) {
    (void)data;
    return nullptr;
  }
  // What a device pipeline cache holds now, to be given back to
  // create_pipeline_cache in a later run.
  virtual std::vector<std::uint8_t> pipeline_cache_data(NativeObject* cache) {
    (void)cache;
    return {};
  }
  virtual fw::Expected<NativeHandle, CoreError> create_compute_pipeline(const NativeComputePipeline& p) {
    (void)p;
    return NativeHandle{};
  }
  virtual fw::Expected<NativeHandle, CoreError> create_render_pipeline(const NativeRenderPipeline& p) {
    (void)p;
    return NativeHandle{};
  }
  // A device query set (timestamps read on the device's clock); null when
  // the back end keeps query values on the host.
  virtual NativeHandle create_query_set(const QuerySetDescriptor& desc) {
    (void)desc;
    return nullptr;
  }
  virtual std::uint64_t bytes_in_use() const = 0;
  // The executor of one submission's writes and transfers.
  virtual std::unique_ptr<CommandExecutor> begin_execution() = 0;
  // How far the device has come with the work given to it, as a count
  // that grows with every submission (the back end's own ones too): work
  // handed over when `submitted` was n has completed once `completed` is n
  // or more. The call first waits until `completed` reaches `wait_until`
  // (ALL_WORK: everything submitted; 0: no wait). A host back end runs
  // every execution inside finish(): nothing is ever outstanding (both
  // counts stay 0). `lost`: the device stopped; nothing more will run.
  struct WorkProgress {
    std::uint64_t submitted = 0;
    std::uint64_t completed = 0;
    std::optional<CoreError> lost;
  };
  static constexpr std::uint64_t ALL_WORK = ~std::uint64_t{0};
  virtual WorkProgress work_progress(std::uint64_t wait_until) {
    (void)wait_until;
    return {};
  }
  // Nanoseconds per tick of the timestamps written.
  virtual float timestamp_period_ns() const = 0;
  // Next timestamp tick of a host-kept query set; the software back end
  // counts up by a fixed step.
  virtual std::uint64_t next_timestamp() = 0;
  // The back end's shader translator: parse and validate WGSL for a device
  // with these features and limits.
  virtual fw::Expected<ShaderModuleInfo, CoreError> compile_shader(const std::string& wgsl, const Features& features,
                                                                   const Limits& limits) = 0;
  // Presentation to native windows; null when the back end has none (every
  // surface is then virtual, its frames off-screen textures).
  virtual SurfaceBackend* surfaces() { return nullptr; }
};

}  // namespace kelvo::gpu_core
