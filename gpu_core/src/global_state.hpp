#pragma once
// Private state of the core: registries of objects and the per-device queue
// bookkeeping. Everything here is guarded by Global::mutex.

#include <array>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kelvo/gpu_core/global.hpp"
#include "bind_group_cache.hpp"
#include "call_log_ring.hpp"
#include "log_text.hpp"
#include "pass_command_store.hpp"
#include "recorder.hpp"
#include "spare_lists.hpp"

namespace kelvo::gpu_core {

// Counts live objects per kind, so tests can see when memory is really freed.
struct LiveCounter {
  std::array<std::atomic<std::int64_t>, OBJECT_KIND_COUNT + 1> counts{};
};

struct ObjectBase {
  ObjectBase(std::shared_ptr<LiveCounter> c, ObjectKind k, std::uint64_t raw_id, std::string l)
      : counter(std::move(c)), kind(k), raw(raw_id), label(std::move(l)) {
    counter->counts[static_cast<int>(kind)].fetch_add(1);
  }
  virtual ~ObjectBase() { counter->counts[static_cast<int>(kind)].fetch_sub(1); }
  ObjectBase(const ObjectBase&) = delete;
  ObjectBase& operator=(const ObjectBase&) = delete;

  std::shared_ptr<LiveCounter> counter;
  ObjectKind kind;
  std::uint64_t raw;
  std::string label;
  DeviceId device;
  NativeHandle native;  // the back end's device object, when it makes one
};

struct AdapterObj : ObjectBase {
  using ObjectBase::ObjectBase;
  AdapterConfig config;
};

struct BufferObj;
struct TextureObj;
struct QuerySetObj;
struct BlasObj;

struct PendingWrite {
  enum class Kind : std::uint8_t { Buffer, Staged, Texture };
  Kind kind = Kind::Buffer;
  std::shared_ptr<BufferObj> buffer;
  std::uint64_t offset = 0;
  std::shared_ptr<TextureObj> texture;
  TexelCopyTextureInfo texture_dst;
  Extent3d extent;
  // The bytes, in the device's pending_bytes (tightly packed for texture
  // writes).
  std::size_t bytes_at = 0;
  std::size_t bytes_size = 0;
};

struct WorkDone {
  SubmissionIndex after = 0;
  std::uint64_t work = 0;  // the back end's submitted count it waits for (Backend::work_progress)
  WorkDoneCallback callback;
};

// What one submission keeps alive until the device has run it.
struct InFlight {
  std::uint64_t work = 0;  // the back end's submitted count after it
  std::vector<std::shared_ptr<ObjectBase>> keep;
};

struct DeviceObj : ObjectBase {
  using ObjectBase::ObjectBase;
  std::shared_ptr<AdapterObj> adapter;
  Features features;
  Limits limits;
  QueueId queue;
  DeviceLostCallback lost_callback;
  bool lost = false;
  std::string lost_message;
  SubmissionIndex last_submission = 0;
  SubmissionIndex last_successful = 0;
  std::vector<PendingWrite> pending_writes;
  // The bytes of every pending write, one after another: one list for the
  // whole submission, emptied (capacity kept up to MAX_KEPT_PENDING_BYTES)
  // when it is made, where a list per write allocated hundreds of times a
  // frame.
  static constexpr std::size_t MAX_KEPT_PENDING_BYTES = std::size_t{64} << 20;
  std::vector<std::byte> pending_bytes;
  std::vector<std::shared_ptr<BufferObj>> pending_maps;   // in request order
  std::vector<std::shared_ptr<BlasObj>> pending_compactions;
  std::vector<WorkDone> work_done;
  // Objects kept alive by submitted work until a poll or a later
  // submission finds it completed; in submission order. A vector: at most
  // a few are in flight, and a deque allocated a block every sixteen.
  std::vector<InFlight> in_flight;
};

struct QueueObj : ObjectBase {
  using ObjectBase::ObjectBase;
  std::shared_ptr<DeviceObj> dev;
};

enum class MapState : std::uint8_t { Unmapped, Pending, Mapped, MappedAtCreation };

struct BufferObj : ObjectBase {
  using ObjectBase::ObjectBase;
  BufferDescriptor desc;
  std::shared_ptr<DeviceMemory> memory;
  MapState map_state = MapState::Unmapped;
  MapMode map_mode = MapMode::Read;
  std::uint64_t map_offset = 0;
  std::uint64_t map_size = 0;
  MapCallback pending_callback;
  std::uint64_t map_after = 0;  // the pending mapping waits for this much submitted work
  bool fail_next_map = false;
  bool destroyed = false;
  std::span<std::byte> bytes() { return memory ? memory->bytes() : std::span<std::byte>{}; }
};

struct TextureObj : ObjectBase {
  using ObjectBase::ObjectBase;
  TextureDescriptor desc;
  FormatFacts facts;
  std::shared_ptr<DeviceMemory> memory;
  std::vector<std::uint64_t> mip_offsets;
  HostTextureLayout layout;  // where the back end keeps the texels
  bool destroyed = false;
  std::optional<SurfaceId> surface;  // a surface's frame texture

  std::uint32_t mip_width(std::uint32_t m) const { return std::max(1u, desc.size.width >> m); }
  std::uint32_t mip_height(std::uint32_t m) const {
    return desc.dimension == TextureDimension::D1 ? 1u : std::max(1u, desc.size.height >> m);
  }
  std::uint32_t mip_slices(std::uint32_t m) const {
    if (desc.dimension == TextureDimension::D3) return std::max(1u, desc.size.depth_or_array_layers >> m);
    if (desc.dimension == TextureDimension::D1) return 1;
    return desc.size.depth_or_array_layers;
  }
  std::uint64_t row_bytes(std::uint32_t m) const {
    return static_cast<std::uint64_t>((mip_width(m) + facts.block_width - 1) / facts.block_width) * facts.block_bytes;
  }
  std::uint32_t block_rows(std::uint32_t m) const { return (mip_height(m) + facts.block_height - 1) / facts.block_height; }
  std::uint64_t slice_bytes(std::uint32_t m) const { return row_bytes(m) * block_rows(m); }
  std::span<std::byte> slice(std::uint32_t m, std::uint32_t s) {
    return memory->bytes().subspan(layout.slice_offset(m, s), layout.slice_bytes(m));
  }
  TextureTarget target(std::uint32_t mip, Origin3d origin) { return TextureTarget{memory.get(), &layout, mip, origin}; }
};

struct TextureViewObj : ObjectBase {
  using ObjectBase::ObjectBase;
  std::shared_ptr<TextureObj> texture;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  TextureViewDimension dimension = TextureViewDimension::D2;
  std::uint32_t base_mip = 0, mip_count = 1, base_layer = 0, layer_count = 1;
  TextureAspect aspect = TextureAspect::All;
};

struct SamplerObj : ObjectBase {
  using ObjectBase::ObjectBase;
  SamplerDescriptor desc;
};

struct BindGroupLayoutObj : ObjectBase {
  using ObjectBase::ObjectBase;
  BindGroupLayoutDescriptor desc;
  std::uint32_t dynamic_count = 0;
};

struct BoundBuffer {
  std::uint32_t binding = 0;
  std::shared_ptr<BufferObj> buffer;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

struct BindGroupObj : ObjectBase {
  using ObjectBase::ObjectBase;
  BindGroupDescriptor desc;  // what it was made from (the cache compares it)
  std::shared_ptr<BindGroupLayoutObj> layout;
  std::vector<BoundBuffer> buffers;
  std::vector<std::shared_ptr<ObjectBase>> resources;  // keeps views, samplers, structures alive
};

struct PipelineLayoutObj : ObjectBase {
  using ObjectBase::ObjectBase;
  std::vector<std::shared_ptr<BindGroupLayoutObj>> groups;  // null for an empty slot
  std::uint32_t immediate_size = 0;
  bool derived = false;  // made for one pipeline from its shaders' bindings
};

struct ShaderModuleObj : ObjectBase {
  using ObjectBase::ObjectBase;
  ShaderModuleInfo info;
  std::string source;
};

struct RenderPipelineObj : ObjectBase {
  using ObjectBase::ObjectBase;
  std::shared_ptr<PipelineLayoutObj> layout;
  std::shared_ptr<ShaderModuleObj> module;
  std::shared_ptr<ShaderModuleObj> fragment_module;
  std::string vertex_entry, fragment_entry;
  std::uint32_t vertex_buffer_count = 0;  // highest used slot + 1
};

struct ComputePipelineObj : ObjectBase {
  using ObjectBase::ObjectBase;
  std::shared_ptr<PipelineLayoutObj> layout;
  std::shared_ptr<ShaderModuleObj> module;
  std::string entry_point;
};

struct PipelineCacheObj : ObjectBase {
  using ObjectBase::ObjectBase;
  std::uint32_t vendor = 0, device_id = 0;
  std::uint32_t pipelines = 0;
  std::uint64_t digest = 0xcbf29ce484222325ull;  // FNV-1a over every pipeline's label and source
};

struct QuerySetObj : ObjectBase {
  using ObjectBase::ObjectBase;
  QuerySetDescriptor desc;
  std::vector<std::uint64_t> values;
};

enum class CompactState : std::uint8_t { NotBuilt, Built, Preparing, Ready, Compacted };

struct BlasObj : ObjectBase {
  using ObjectBase::ObjectBase;
  BlasDescriptor desc;
  CompactState state = CompactState::NotBuilt;
  CompactCallback compact_callback;
  std::uint64_t handle = 0;
};

struct TlasObj : ObjectBase {
  using ObjectBase::ObjectBase;
  TlasDescriptor desc;
  bool built = false;
};

// A clear's encoded texel or its write mask, inline: a texel block is at
// most 16 bytes, and a frame's passes make their clears every frame.
struct TexelBytes {
  static constexpr std::size_t MAX = 16;
  std::array<std::byte, MAX> bytes{};
  std::size_t size = 0;
  std::span<const std::byte> view() const { return std::span(bytes).first(size); }
};

// One executable command. Objects are held by pointer so that the work keeps
// them alive after their ids are dropped.
struct ExecCommand {
  enum class Kind : std::uint8_t {
    CopyBufferToBuffer, CopyTextureToBuffer, CopyBufferToTexture, CopyTextureToTexture, ClearBuffer,
    ResolveQuerySet, WriteTimestamp, DebugGroup, Transition, BuildAccelerationStructures, RenderPass, ComputePass,
  };
  Kind kind = Kind::CopyBufferToBuffer;
  std::shared_ptr<BufferObj> src_buffer, dst_buffer;
  std::shared_ptr<TextureObj> src_texture, dst_texture;
  std::shared_ptr<QuerySetObj> query_set;
  TexelCopyTextureInfo src_tex_info, dst_tex_info;
  TexelCopyBufferLayout buffer_layout;
  std::uint64_t src_offset = 0, dst_offset = 0, size = 0;
  std::uint32_t first = 0, count = 0;
  Extent3d extent;
  std::string text;  // debug group label, pass label
  std::vector<std::shared_ptr<BlasObj>> built_blas;
  std::vector<std::shared_ptr<TlasObj>> built_tlas;
  // Passes
  struct Clear {
    std::shared_ptr<TextureViewObj> view;
    TexelBytes texel;  // encoded clear value
    TexelBytes mask;   // bits of each texel the clear writes (one aspect of a combined texel)
    ClearValue value;              // the value the texel encodes
  };
  std::vector<Clear> clears;
  struct Attachment {
    std::shared_ptr<TextureViewObj> view;
    std::shared_ptr<TextureViewObj> resolve;
  };
  std::vector<std::optional<Attachment>> colour_attachments;  // one per slot of the descriptor
  std::optional<Attachment> depth_attachment;
  bool depth_read_only = false;
  bool stencil_read_only = false;
  PassCommandList pass_commands;
  std::optional<TimestampWrites> timestamp_writes;
  std::shared_ptr<QuerySetObj> timestamp_set;
  std::vector<std::shared_ptr<ObjectBase>> keep;  // every object the pass used
};

// A recorded command list. An encoder takes one kept from an earlier
// command buffer (Global::spare_command_lists), so a warm frame's list has
// room for its commands and never grows (growing it moved every earlier
// command, a large record).
using CommandList = std::vector<ExecCommand>;

enum class EncoderState : std::uint8_t { Recording, Locked, Ended, Invalid };

struct CommandEncoderObj : ObjectBase {
  using ObjectBase::ObjectBase;
  EncoderState state = EncoderState::Recording;
  std::optional<CoreError> deferred_error;  // first error found while recording
  CommandList commands;
  std::uint32_t debug_depth = 0;
};

struct CommandBufferObj : ObjectBase {
  using ObjectBase::ObjectBase;
  // Passes' command lists go back to the store for the next recording.
  ~CommandBufferObj() override { give_back_pass_lists(); }
  // Once executed, a buffer's pass commands are never read again: they go
  // back at once, while the executor has just read them (cleared later,
  // after the host waited for the device, every line of a large list
  // missed the cache and clearing cost as much as recording).
  void give_back_pass_lists() {
    if (!store) return;
    for (ExecCommand& c : commands) store->give_back(std::move(c.pass_commands));
  }
  // Once executed, the commands go too, while the executor has just read
  // them: the objects they hold move to `keep` (what the work keeps alive
  // until the device is done with it) and the records are destroyed here.
  // Destroyed when the work completed, after the host waited for the
  // device, each record and its lists missed the cache.
  // The commands' own lists go back to `g`'s spare lists.
  void release_executed(Global& g, std::vector<std::shared_ptr<ObjectBase>>& keep);
  CommandList commands;
  std::shared_ptr<PassCommandStore> store;  // where the passes' lists return; none on an invalid buffer
  bool submitted = false;
};

// A surface with a native presenter (ObjectBase::native, made by the back
// end's SurfaceBackend) shows its frames in a window; one without is virtual.
struct SurfaceObj : ObjectBase {
  using ObjectBase::ObjectBase;
  SurfaceTarget target;
  std::optional<SurfaceCapabilities> caps;
  std::optional<SurfaceConfiguration> config;
  std::shared_ptr<DeviceObj> configured_device;
  std::deque<AcquireScriptEntry> script;
  std::shared_ptr<TextureObj> acquired;
  // The storage of the last frame given back, reused by the next acquire
  // while the configuration stays (a reconfigure drops it).
  std::shared_ptr<DeviceMemory> frame_memory;
  std::uint64_t presented = 0;
};

struct StagingObj : ObjectBase {
  using ObjectBase::ObjectBase;
  std::vector<std::byte> memory;
  DeviceId dev;
};

template <class T>
struct Registry {
  struct Entry {
    std::shared_ptr<T> object;  // null: invalid (refused)
    std::string label;
  };
  using Entries = std::unordered_map<std::uint64_t, Entry>;
  Entries entries;
  std::uint64_t next_serial = 1;
  // Nodes of dropped entries, emptied, for the next objects: a renderer
  // makes and drops encoders, command buffers and bind groups every frame,
  // and each entry was a node allocated and freed.
  static constexpr std::size_t MAX_SPARE_NODES = 64;
  std::vector<typename Entries::node_type> spare_nodes;

  // `label` is copied into a kept node's string when there is one (a label
  // past the string's inline 15 characters was an allocation per object).
  void put(std::uint64_t raw, std::shared_ptr<T> object, const std::string& label) {
    auto it = entries.find(raw);
    if (it != entries.end()) {
      it->second.object = std::move(object);
      it->second.label.assign(label);
      return;
    }
    if (spare_nodes.empty()) {
      entries.emplace(raw, Entry{std::move(object), label});
      return;
    }
    typename Entries::node_type node = std::move(spare_nodes.back());
    spare_nodes.pop_back();
    node.key() = raw;
    node.mapped().object = std::move(object);
    node.mapped().label.assign(label);
    entries.insert(std::move(node));
  }
  // Removes the entry at `it`; its object is moved to `object`.
  void remove(typename Entries::iterator it, std::shared_ptr<T>& object) {
    typename Entries::node_type node = entries.extract(it);
    object = std::move(node.mapped().object);
    node.mapped().label.clear();
    if (spare_nodes.size() < MAX_SPARE_NODES) spare_nodes.push_back(std::move(node));
  }
};

struct Fault {
  CoreError error;
  std::uint32_t remaining = 0;
};

struct Global {
  // Device objects must outlive the work that uses them: the registries
  // below go only once the device has run everything.
  ~Global() {
    if (backend) (void)backend->work_progress(Backend::ALL_WORK);
  }
  // Every object's memory (with its reference count): a pool keeps the
  // blocks of freed objects for the next ones, as a renderer makes and
  // drops encoders and command buffers every frame. First, so that it goes
  // last, after everything that holds objects.
  std::pmr::synchronized_pool_resource object_pool;
  std::unique_ptr<Backend> backend;
  InstanceDescriptor descriptor;
  std::shared_ptr<LiveCounter> live = std::make_shared<LiveCounter>();
  mutable std::mutex mutex;
  mutable std::mutex log_mutex;
  // A line of the call log. Draws and dispatches (one line each, most of a
  // frame's log) keep their numbers and are written out when the log is
  // read, which spares building a string per draw. Their numbers passed
  // validation, so each fits 32 bits. A text line's words live in the
  // slot's side record (a string kept with its buffer), which a draw's line
  // never touches: 24 bytes written per draw, where a slot holding a
  // pointer to the words too was 32, and after the host waited for the
  // device every slot written is a cache miss.
  struct LogLine {
    PassCommand::Op op = PassCommand::Op::Draw;
    bool pass_command = false;
    std::array<std::uint32_t, 5> args{};
    // `text`: the slot's side record (a text line's words).
    std::string to_text(const std::string& text) const;
  };
  static_assert(sizeof(LogLine) <= 24);
  CallLogRing<LogLine, std::string> log;
  // Oldest lines go first beyond this; 0 keeps none. Written under
  // log_mutex, read without it to skip building lines nobody keeps.
  std::atomic<std::size_t> log_limit{1u << 16};
  std::unordered_map<std::string, Fault> faults;
  std::shared_ptr<PassCommandStore> pass_store = std::make_shared<PassCommandStore>();
  // A pass's objects by raw id, sorted, while it executes (under `mutex`):
  // kept between passes, where a hash map allocated its buckets and a node
  // per object every pass.
  std::vector<std::pair<std::uint64_t, ObjectBase*>> pass_objects;
  // A pass's bound groups and vertex slots while it is validated (under
  // `mutex`), kept between passes.
  std::vector<BindGroupObj*> pass_groups;
  std::vector<bool> pass_vertex_slots;
  // Lists kept between frames (under `mutex`): see spare_lists.hpp.
  SpareLists<std::byte> spare_bytes;                          // staging buffers' bytes
  SpareLists<std::shared_ptr<ObjectBase>> spare_object_lists;  // what a pass or a submission keeps alive
  SpareLists<ExecCommand> spare_command_lists;                 // encoders' commands
  SpareLists<ExecCommand::Clear> spare_clears;
  SpareLists<std::optional<ExecCommand::Attachment>> spare_attachments;
  SpareLists<std::optional<ColorAttachment>> spare_colour_slots;  // render pass states' descriptors
  // The command buffers of the submission being made (under `mutex`).
  std::vector<std::shared_ptr<CommandBufferObj>> submitting;
  // A bind group's entries as the back end is given them (under `mutex`),
  // kept between creations with their lists.
  std::vector<NativeBinding> native_bindings;
  // The render pass's targets as the back end is given them, kept between
  // passes for the same reason.
  RenderPassTargets pass_targets;
  std::map<std::pair<std::uint64_t, std::string>, HostKernel> kernels;
  // The recording being written, if any: set once, before other threads
  // call (start_recording), so the hooks read it without the lock.
  std::unique_ptr<Recorder> recorder_owner;
  std::atomic<Recorder*> recorder{nullptr};
  Recorder* rec() const { return recorder.load(std::memory_order_relaxed); }

  Registry<AdapterObj> adapters;
  Registry<DeviceObj> devices;
  Registry<QueueObj> queues;
  Registry<BufferObj> buffers;
  Registry<TextureObj> textures;
  Registry<TextureViewObj> views;
  Registry<SamplerObj> samplers;
  Registry<BindGroupLayoutObj> bind_group_layouts;
  Registry<BindGroupObj> bind_groups;
  Registry<PipelineLayoutObj> pipeline_layouts;
  Registry<ShaderModuleObj> shader_modules;
  Registry<RenderPipelineObj> render_pipelines;
  Registry<ComputePipelineObj> compute_pipelines;
  Registry<PipelineCacheObj> pipeline_caches;
  Registry<QuerySetObj> query_sets;
  Registry<CommandEncoderObj> encoders;
  Registry<CommandBufferObj> command_buffers;
  Registry<BlasObj> blases;
  Registry<TlasObj> tlases;
  Registry<SurfaceObj> surfaces;
  Registry<StagingObj> staging;
  // Groups made before, for equal descriptors (after the registries: the
  // groups it keeps hold objects of theirs).
  BindGroupCache bind_group_cache;

  // Whether the call log keeps lines (hot paths check before building one).
  bool logging() const noexcept { return log_limit.load(std::memory_order_relaxed) != 0; }

  void write_log(std::string line) {
    emplace_log([&](LogLine& slot, std::string& text) {
      text.assign(line);  // into the kept buffer
      slot.pass_command = false;
    });
  }
  // A text line written by `write(LogText&)` straight into its slot's kept
  // string (no temporaries, no allocation once the slot's buffer has grown);
  // `write` runs only while the log keeps lines, under the log lock, so it
  // must not log itself.
  template <class Write>
  void write_log_with(Write&& write) {
    if (!logging()) return;
    emplace_log([&](LogLine& slot, std::string& words) {
      words.clear();
      LogText text(words);
      write(text);
      slot.pass_command = false;
    });
  }
  // The line of a draw, indexed draw or dispatch (`args` as in its command).
  void write_pass_log(PassCommand::Op op, const std::array<std::uint64_t, 6>& args) {
    if (!logging()) return;
    emplace_log([&](LogLine& slot, std::string&) {
      slot.args = narrowed(args);
      slot.op = op;
      slot.pass_command = true;
    });
  }
  // The lines of a run of draws or dispatches, under one lock: the lock
  // and a line's temporary cost more than the line itself.
  void write_pass_log(std::span<const CompactPassCommand> run) {
    if (!logging()) return;
    std::lock_guard<std::mutex> lock(log_mutex);
    const std::size_t limit = log_limit.load(std::memory_order_relaxed);
    log.emplace_run(run.size(), limit, [&](LogLine& line, std::size_t i) {
      const CompactPassCommand& c = run[i];
      line.args = c.args;
      line.op = c.op;
      line.pass_command = true;
    });
  }
  static std::array<std::uint32_t, 5> narrowed(const std::array<std::uint64_t, 6>& a) {
    return {static_cast<std::uint32_t>(a[0]), static_cast<std::uint32_t>(a[1]), static_cast<std::uint32_t>(a[2]),
            static_cast<std::uint32_t>(a[3]), static_cast<std::uint32_t>(a[4])};
  }
  template <class Fill>
  void emplace_log(Fill&& fill) {
    std::lock_guard<std::mutex> lock(log_mutex);
    const std::size_t limit = log_limit.load(std::memory_order_relaxed);
    if (limit == 0) return;
    log.emplace(limit, fill);
  }

  // The injected fault of this operation, consumed; nullopt when none.
  std::optional<CoreError> take_fault(std::string_view op) {
    if (faults.empty()) return std::nullopt;
    auto it = faults.find(std::string(op));
    if (it == faults.end() || it->second.remaining == 0) return std::nullopt;
    CoreError e = it->second.error;
    if (--it->second.remaining == 0) faults.erase(it);
    return e;
  }

  template <class T, ObjectKind K>
  std::shared_ptr<T> find(Registry<T>& reg, Id<K> id) {
    auto it = reg.entries.find(id.raw);
    if (it == reg.entries.end()) return nullptr;
    return it->second.object;
  }

  // Looks an id up; on failure fills `err` with the invalid-id error.
  template <class T, ObjectKind K>
  std::shared_ptr<T> lookup(Registry<T>& reg, Id<K> id, std::optional<CoreError>& err) {
    auto it = reg.entries.find(id.raw);
    if (it == reg.entries.end() || !it->second.object) {
      std::string name = to_string(id);
      if (it != reg.entries.end() && !it->second.label.empty()) name += " with label '" + it->second.label + "'";
      if (!err) err = invalid_id_error(name);
      return nullptr;
    }
    return it->second.object;
  }

  template <class T, ObjectKind K>
  std::shared_ptr<T> make(Registry<T>& reg, Id<K>& id, const std::string& label) {
    id = Id<K>::from_serial(reg.next_serial++);
    auto obj = std::allocate_shared<T>(std::pmr::polymorphic_allocator<T>(&object_pool), live, K, id.raw, label);
    return obj;
  }

  template <class T, ObjectKind K>
  void register_object(Registry<T>& reg, Id<K> id, std::shared_ptr<T> obj, const std::string& label) {
    reg.put(id.raw, std::move(obj), label);
  }

  template <class T, ObjectKind K>
  Id<K> register_invalid(Registry<T>& reg, const std::string& label) {
    Id<K> id = Id<K>::from_serial(reg.next_serial++);
    reg.put(id.raw, nullptr, label);
    return id;
  }

  // Removes the id; the object lives on while work or other objects hold it.
  template <class T, ObjectKind K>
  void drop(Registry<T>& reg, Id<K> id, const char* op) {
    std::shared_ptr<T> keep;
    bool known = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto it = reg.entries.find(id.raw);
      if (it != reg.entries.end()) {
        known = true;
        reg.remove(it, keep);
      }
      // A group no id names any more is one the cache may hand out again.
      if constexpr (std::is_same_v<T, BindGroupObj>) {
        if (keep) bind_group_cache.keep(std::move(keep));
      }
    }
    write_log_with([&](LogText& t) { t << op << ' ' << id << (known ? "" : " (unknown id)"); });
    if (Recorder* r = rec()) [[unlikely]] r->record(recording::Op::Drop, recording::Drop{id.raw});
    keep.reset();  // outside the lock: a destructor may free a lot
  }
};

// Shared helpers of the implementation files.
std::shared_ptr<DeviceObj> device_of(Global& g, DeviceId id, std::optional<CoreError>& err);
TexelBytes encode_clear_texel(TextureFormat format, const Color& color, bool depth, float depth_value, std::uint32_t stencil);
// Which bits of an encoded texel a clear writes: all of a colour or single-
// aspect texel; of a combined depth-stencil texel only the aspects cleared,
// so a read-only or loaded aspect keeps its contents.
TexelBytes clear_write_mask(TextureFormat format, bool depth, bool stencil);
// Runs one command buffer's commands (or one pending write) on host memory.
void execute_pending_write(Global& g, CommandExecutor& ex, const PendingWrite& w, std::span<const std::byte> bytes);
void execute_commands(Global& g, CommandExecutor& ex, CommandList& commands);
// Completes mappings and compactions whose work the device has finished
// (all of it, waiting, with `wait`), in request order; with `run_work_done`
// also the submitted-work callbacks. A device found lost fails what is
// pending and its lost callback comes last. Returns the callbacks to call
// after unlocking.
std::vector<std::function<void()>> maintain(Global& g, DeviceObj& dev, bool run_work_done, bool wait = false);
// What the adapter can present to the surface with (the back end's answer
// for a window surface, the scripted or default set for a virtual one).
fw::Expected<SurfaceCapabilities, CoreError> surface_capabilities(Global& g, SurfaceObj& s, const AdapterConfig& a);

}  // namespace kelvo::gpu_core
