/*
 * Plays a recording of GPU calls back through a Core, so that one recorded frame can be repeated
 * as often as wanted. The order is fixed: load checks each record, prepare reads the chosen frame
 * and then runs everything before it once, and replay_frame runs the frame's kept records. Ids in
 * the file belong to the recorded run, so each distinct one gets a slot, and State::run writes the
 * slot's present id into the record just before making the call. Objects from before the frame are
 * kept alive and buffer mappings are put back at its end, which lets the next replay start from
 * the same footing.
 */
#include "kelvo/gpu_core/replay/replayer.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <unordered_map>
#include <utility>
#include <variant>

#include "kelvo/gpu_core/recording.hpp"

namespace kelvo::gpu_core::replay {

namespace rec = recording;
using rec::Op;

namespace {

using Record = std::variant<rec::FrameEnd, rec::RequestAdapter, rec::RequestDevice, rec::CreateBuffer, rec::CreateTexture,
                            rec::CreateTextureView, rec::CreateSampler, rec::CreateBindGroupLayout, rec::CreateBindGroup,
                            rec::CreatePipelineLayout, rec::CreateShaderModule, rec::CreateRenderPipeline,
                            rec::CreateComputePipeline, rec::CreatePipelineCache, rec::CreateQuerySet,
                            rec::CreateCommandEncoder, rec::PipelineBindGroupLayout<RenderPipelineId>,
                            rec::PipelineBindGroupLayout<ComputePipelineId>, rec::Drop, rec::BufferMapAsync,
                            rec::BufferMappedRange, rec::BufferMappedWrite, rec::BufferOnly, rec::WriteBuffer,
                            rec::WriteTexture, rec::CreateStagingBuffer, rec::WriteStagingBuffer, rec::Submit,
                            rec::QueueOnly, rec::Present, rec::Poll, rec::CopyBufferToBuffer, rec::CopyTextureToBuffer,
                            rec::CopyBufferToTexture, rec::CopyTextureToTexture, rec::ClearBuffer, rec::ResolveQuerySet,
                            rec::WriteTimestamp, rec::PushDebugGroup, rec::EncoderOnly, rec::ComputePass,
                            rec::RenderPass, rec::Finish, rec::CreateSurface, rec::SurfaceConfigure,
                            rec::SurfaceGetCurrentTexture, rec::SurfaceOnly, rec::Unrecorded>;

// Every record kind with the structure its payload reads into.
#define KELVO_REPLAY_RECORDS(X)                                                  \
  X(FrameEnd, rec::FrameEnd)                                                     \
  X(RequestAdapter, rec::RequestAdapter)                                         \
  X(RequestDevice, rec::RequestDevice)                                           \
  X(CreateBuffer, rec::CreateBuffer)                                             \
  X(CreateTexture, rec::CreateTexture)                                           \
  X(CreateTextureView, rec::CreateTextureView)                                   \
  X(CreateSampler, rec::CreateSampler)                                           \
  X(CreateBindGroupLayout, rec::CreateBindGroupLayout)                           \
  X(CreateBindGroup, rec::CreateBindGroup)                                       \
  X(CreatePipelineLayout, rec::CreatePipelineLayout)                             \
  X(CreateShaderModule, rec::CreateShaderModule)                                 \
  X(CreateRenderPipeline, rec::CreateRenderPipeline)                             \
  X(CreateComputePipeline, rec::CreateComputePipeline)                           \
  X(CreatePipelineCache, rec::CreatePipelineCache)                               \
  X(CreateQuerySet, rec::CreateQuerySet)                                         \
  X(CreateCommandEncoder, rec::CreateCommandEncoder)                             \
  X(RenderPipelineBindGroupLayout, rec::PipelineBindGroupLayout<RenderPipelineId>) \
  X(ComputePipelineBindGroupLayout, rec::PipelineBindGroupLayout<ComputePipelineId>) \
  X(Drop, rec::Drop)                                                             \
  X(BufferMapAsync, rec::BufferMapAsync)                                         \
  X(BufferMappedRange, rec::BufferMappedRange)                                   \
  X(BufferMappedWrite, rec::BufferMappedWrite)                                   \
  X(BufferUnmap, rec::BufferOnly)                                                \
  X(BufferDestroy, rec::BufferOnly)                                              \
  X(WriteBuffer, rec::WriteBuffer)                                               \
  X(WriteTexture, rec::WriteTexture)                                             \
  X(CreateStagingBuffer, rec::CreateStagingBuffer)                               \
  X(WriteStagingBuffer, rec::WriteStagingBuffer)                                 \
  X(Submit, rec::Submit)                                                         \
  X(OnSubmittedWorkDone, rec::QueueOnly)                                         \
  X(Present, rec::Present)                                                       \
  X(Poll, rec::Poll)                                                             \
  X(CopyBufferToBuffer, rec::CopyBufferToBuffer)                                 \
  X(CopyTextureToBuffer, rec::CopyTextureToBuffer)                               \
  X(CopyBufferToTexture, rec::CopyBufferToTexture)                               \
  X(CopyTextureToTexture, rec::CopyTextureToTexture)                             \
  X(ClearBuffer, rec::ClearBuffer)                                               \
  X(ResolveQuerySet, rec::ResolveQuerySet)                                       \
  X(WriteTimestamp, rec::WriteTimestamp)                                         \
  X(PushDebugGroup, rec::PushDebugGroup)                                         \
  X(PopDebugGroup, rec::EncoderOnly)                                             \
  X(ComputePass, rec::ComputePass)                                               \
  X(RenderPass, rec::RenderPass)                                                 \
  X(Finish, rec::Finish)                                                         \
  X(CreateSurface, rec::CreateSurface)                                           \
  X(SurfaceConfigure, rec::SurfaceConfigure)                                     \
  X(SurfaceGetCurrentTexture, rec::SurfaceGetCurrentTexture)                     \
  X(SurfaceTextureDiscard, rec::SurfaceOnly)                                     \
  X(SurfaceTextureRelease, rec::SurfaceOnly)                                     \
  X(Unrecorded, rec::Unrecorded)

// Real slots count up from 0, so the highest value can stand for none. Test for it before using a
// slot as an index into the per-slot lists of State.
constexpr std::uint32_t NO_SLOT = 0xFFFF'FFFFu;

// One id field to rewrite. The field is an address inside a record that has already been read, so
// that record must stay where it is while its patches are in use. The slot is an index rather than
// an address because the slot list still grows while other records are read.
struct Patch {
  std::uint64_t* field;
  std::uint32_t slot;
};

// A record read for replay: every id field it holds is listed with the slot
// of its recorded id, and is rewritten to the replay's id before the call.
struct Entry {
  // Tells the call apart where the variant's type can't: BufferUnmap and BufferDestroy both hold a
  // BufferOnly, and the two surface texture calls both hold a SurfaceOnly.
  Op op = Op::FrameEnd;
  Record record;
  // Half-open range in the patch list that was handed to read_entry: frame_patches for the entries
  // of the frame, scratch_patches for the one before it. An entry used with the wrong list would
  // rewrite fields of other records.
  std::uint32_t patch_begin = 0, patch_end = 0;
  // Stays NO_SLOT for calls that make nothing and for creations whose recorded id was 0; the
  // replay then doesn't keep the id the call returns.
  std::uint32_t result_slot = NO_SLOT;  // the object the call makes
  std::uint32_t result_slot2 = NO_SLOT;  // a device's queue
  // A poll that waits for a submission: how many submissions before the
  // poll's latest one it waits for.
  std::optional<std::uint64_t> poll_back;
  std::size_t index = 0;  // the record's number in the file
};

// Reads ids and notes where each one lies.
class PatchingReader : public rec::Reader {
public:
  // Holds references to the caller's tables, so they must outlive the reader. Sharing them between
  // readers is what gives an object the same slot in the record that makes it and in those that
  // use it.
  PatchingReader(std::span<const std::byte> data, std::uint64_t base, std::vector<Patch>& patches,
                 std::unordered_map<std::uint64_t, std::uint32_t>& slot_of, std::vector<std::uint64_t>& slots)
      : Reader(data, base), patches_(patches), slot_of_(slot_of), slots_(slots) {}
  // Gives a slot to an id on first sight and reuses it afterwards. Reading ids 70, 90, 70 into
  // empty tables yields slots 0, 1, 0 and three patches, because each field needs its own rewrite
  // even when the object is the same.
  void id(std::uint64_t& raw) {
    Reader::id(raw);
    // An id of 0 means no object: it gets neither slot nor patch and stays 0 in the record. After
    // a failed read the value can't be relied on, so it must not create a slot either.
    if (!ok() || raw == 0) return;
    auto [it, made] = slot_of_.try_emplace(raw, static_cast<std::uint32_t>(slots_.size()));
    // Keeps the list as long as the map's numbering. The new slot holds 0 until its creation is
    // replayed, so a record that runs earlier would pass 0.
    if (made) slots_.push_back(0);
    patches_.push_back(Patch{&raw, it->second});
    last_slot = it->second;
    before_last_slot = previous_;
    previous_ = it->second;
  }
  std::uint32_t last_slot = NO_SLOT;
  std::uint32_t before_last_slot = NO_SLOT;

private:
  std::vector<Patch>& patches_;
  std::unordered_map<std::uint64_t, std::uint32_t>& slot_of_;
  std::vector<std::uint64_t>& slots_;
  std::uint32_t previous_ = NO_SLOT;
};

// Calls that return a new object. read_entry looks for a result slot just for these, so a creating
// call left out here would lose its new id, and later records that use the object would be patched
// with 0.
bool is_creation(Op op) {
  switch (op) {
    case Op::RequestAdapter:
    case Op::RequestDevice:
    case Op::CreateBuffer:
    case Op::CreateTexture:
    case Op::CreateTextureView:
    case Op::CreateSampler:
    case Op::CreateBindGroupLayout:
    case Op::CreateBindGroup:
    case Op::CreatePipelineLayout:
    case Op::CreateShaderModule:
    case Op::CreateRenderPipeline:
    case Op::CreateComputePipeline:
    case Op::CreatePipelineCache:
    case Op::CreateQuerySet:
    case Op::CreateCommandEncoder:
    case Op::RenderPipelineBindGroupLayout:
    case Op::ComputePipelineBindGroupLayout:
    case Op::CreateStagingBuffer:
    case Op::Finish:
    case Op::CreateSurface:
    case Op::SurfaceGetCurrentTexture: return true;
    default: return false;
  }
}

// The id field a creation's result is read into, to tell it from an absent
// one (a refused creation, a frame without a surface texture).
const std::uint64_t* result_field(const Entry& e) {
  const std::uint64_t* out = nullptr;
  std::visit(
      [&](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, rec::RequestDevice>) {
          out = &r.device.raw;
        } else if constexpr (std::is_same_v<R, rec::SurfaceGetCurrentTexture>) {
          out = r.texture ? &r.texture->raw : nullptr;
        } else if constexpr (requires { r.result.raw; }) {
          // Covers each remaining creation by its shape: a structure with a result id needs no
          // branch of its own. One that names its result otherwise, as the two above do, needs
          // one.
          out = &r.result.raw;
        }
      },
      e.record);
  return out;
}

}  // namespace

namespace {

// An id carries its kind in its top byte, which picks the matching release call:
// 0x0300000000000005 shifted right by 56 gives 3. A kind without a case falls through and nothing
// is released.
void drop_object(Core& core, std::uint64_t raw) {
  switch (static_cast<ObjectKind>(raw >> 56)) {
    case ObjectKind::Adapter: core.adapter_drop(AdapterId{raw}); break;
    case ObjectKind::Device: core.device_drop(DeviceId{raw}); break;
    case ObjectKind::Queue: core.queue_drop(QueueId{raw}); break;
    case ObjectKind::Buffer: core.buffer_drop(BufferId{raw}); break;
    case ObjectKind::Texture: core.texture_drop(TextureId{raw}); break;
    case ObjectKind::TextureView: core.texture_view_drop(TextureViewId{raw}); break;
    case ObjectKind::Sampler: core.sampler_drop(SamplerId{raw}); break;
    case ObjectKind::BindGroupLayout: core.bind_group_layout_drop(BindGroupLayoutId{raw}); break;
    case ObjectKind::BindGroup: core.bind_group_drop(BindGroupId{raw}); break;
    case ObjectKind::PipelineLayout: core.pipeline_layout_drop(PipelineLayoutId{raw}); break;
    case ObjectKind::ShaderModule: core.shader_module_drop(ShaderModuleId{raw}); break;
    case ObjectKind::RenderPipeline: core.render_pipeline_drop(RenderPipelineId{raw}); break;
    case ObjectKind::ComputePipeline: core.compute_pipeline_drop(ComputePipelineId{raw}); break;
    case ObjectKind::PipelineCache: core.pipeline_cache_drop(PipelineCacheId{raw}); break;
    case ObjectKind::QuerySet: core.query_set_drop(QuerySetId{raw}); break;
    case ObjectKind::CommandEncoder: core.command_encoder_drop(CommandEncoderId{raw}); break;
    case ObjectKind::CommandBuffer: core.command_buffer_drop(CommandBufferId{raw}); break;
    case ObjectKind::Blas: core.blas_drop(BlasId{raw}); break;
    case ObjectKind::Tlas: core.tlas_drop(TlasId{raw}); break;
    case ObjectKind::Surface: core.surface_drop(SurfaceId{raw}); break;
    case ObjectKind::StagingBuffer: core.staging_buffer_drop(StagingBufferId{raw}); break;
  }
}

// Counts every refusal but keeps the text of the first eight, so a frame that fails the same way
// on each replay doesn't pile up messages.
void note_refusal(ReplayStats& stats, const std::string& what) {
  ++stats.refused;
  if (stats.first_refusals.size() < 8) stats.first_refusals.push_back(what);
}

}  // namespace

// All that lasts between calls of the Replayer. The lists marked as per slot run parallel to slots
// and are indexed by the same number. Mapping callbacks hold this object's address, so it must not
// move or go away while a mapping is pending.
struct Replayer::State {
  std::vector<std::byte> file;
  std::vector<std::uint64_t> offsets;     // of each record
  std::vector<std::size_t> frame_ends;    // index of each FrameEnd record
  std::unordered_map<std::size_t, std::uint64_t> poll_back;  // by record index

  std::unordered_map<std::uint64_t, std::uint32_t> slot_of;
  std::vector<std::uint64_t> slots;        // the replay's raw id per slot
  // Separate from slots because a release clears this mark and leaves the old id in its slot. It
  // decides whether a repeated creation has an earlier object to drop first.
  std::vector<std::uint8_t> live;          // the slot's object was made and not released
  std::vector<std::uint8_t> made_in_frame;
  std::vector<std::uint8_t> is_mapped;  // mapped or asked to be
  std::vector<std::uint8_t> map_pending;  // a mapping asked for whose callback has not run
  // Buffers the frame finds mapped (it reads or unmaps them before it maps
  // them): their mapping from the frame before stays open at its end.
  std::vector<std::uint8_t> mapped_on_entry;
  std::vector<std::uint32_t> entry_mapped_list;
  // The mapping each of them had before the frame, asked for again at the
  // frame's end when the frame closed it (the program asked for it in the
  // frame after, outside the recorded one).
  std::unordered_map<std::uint32_t, rec::BufferMapAsync> entry_mappings;
  std::vector<std::uint32_t> mapped_list;  // buffers the frame mapped
  // Memory of each staging buffer by slot, filled when the buffer is created and emptied once its
  // write has been handed over. An empty span means there is nowhere to copy to.
  std::vector<std::span<std::byte>> staging;

  // Patches of all the frame's entries, kept across replays. The scratch pair below is cleared and
  // refilled for each record before the frame.
  std::vector<Patch> frame_patches;
  std::vector<Entry> frame;
  std::vector<Patch> scratch_patches;
  Entry scratch;
  bool prepared = false;
  // Turns on the rules that make a frame repeatable: dropping what the last replay made, keeping
  // older objects, and listing the buffers it maps. While prepare runs the earlier records it is
  // false, and releases there are carried out.
  bool in_frame = false;
  // The device made last; waits for mappings and the final poll in the destructor go to it.
  DeviceId device;
  // Index the replay's own core gave to its last accepted submission, not the one in the file.
  // Recorded polls are translated against it.
  std::uint64_t last_submission = 0;

  // Per-slot lists follow the slots as reading adds them.
  void grow() {
    // Slots are added but not removed, so equal sizes mean there is nothing to do. Call this after
    // reading a record and before running it, because run indexes these lists with slots the
    // reading may have just created.
    if (live.size() == slots.size()) return;
    live.resize(slots.size(), 0);
    made_in_frame.resize(slots.size(), 0);
    is_mapped.resize(slots.size(), 0);
    mapped_on_entry.resize(slots.size(), 0);
    map_pending.resize(slots.size(), 0);
    staging.resize(slots.size());
  }
  // The program read a mapping only once its callback had run: the replay
  // waits for the device as long as the callback has not.
  void map(Core& core, ReplayStats& stats, std::uint32_t slot, MapMode mode, std::uint64_t offset, std::uint64_t size,
           std::size_t index);
  // Polls at most twice, so a callback that doesn't run can't hold the replay up for good. After
  // that the caller goes ahead, and the mapped range call reports its error in the usual way.
  void await_mapping(Core& core, std::uint32_t slot) {
    for (int tries = 0; slot != NO_SLOT && map_pending[slot] && tries < 2; ++tries)
      (void)core.device_poll(device, {true, std::nullopt, std::nullopt});
  }
  // Finds the slot by the field's address, not by its value, so it still works after run has
  // overwritten the recorded id. NO_SLOT means the recorded id was 0.
  std::uint32_t slot_of_field(const Entry& e, const std::vector<Patch>& patches, const std::uint64_t* field) const {
    for (std::uint32_t p = e.patch_begin; p < e.patch_end; ++p)
      if (patches[p].field == field) return patches[p].slot;
    return NO_SLOT;
  }
  void run(Core& core, ReplayStats& stats, Entry& e, const std::vector<Patch>& patches);
};

// Asks for a mapping and marks the buffer as mapped and pending; the callback clears just the
// pending mark. Used both for recorded mappings and for those restored after a frame. A refused
// request leaves both marks untouched, so the end of the frame won't try to close a mapping that
// was not opened.
void Replayer::State::map(Core& core, ReplayStats& stats, std::uint32_t slot, MapMode mode, std::uint64_t offset,
                          std::uint64_t size, std::size_t index) {
  // Two words: the callback is kept inside the function object.
  auto error = core.buffer_map_async(BufferId{slots[slot]}, mode, offset, size,
                                     [this, slot](std::optional<CoreError>) { map_pending[slot] = 0; });
  ++stats.calls;
  if (error) [[unlikely]] {
    note_refusal(stats, "record " + std::to_string(index) + " (buffer_map_async): " + error->message);
    return;
  }
  map_pending[slot] = is_mapped[slot] = 1;
}

// Replays one record: patch its ids, clear away the object of the previous replay, make the call,
// then store the new id and note any error. A refusal doesn't stop the replay; it is counted and
// the next record runs.
void Replayer::State::run(Core& core, ReplayStats& stats, Entry& e, const std::vector<Patch>& patches) {
  // Done on every run and not once at reading, because an object made inside the frame has a new
  // id each time. Records after its creation pick up that id here.
  for (std::uint32_t p = e.patch_begin; p < e.patch_end; ++p) *patches[p].field = slots[patches[p].slot];
  const char* op = rec::op_name(e.op);
  auto refused = [&](const std::string& why) {
    note_refusal(stats, "record " + std::to_string(e.index) + " (" + op + "): " + why);
  };
  // Counts the call whether it succeeded or not; the error, if there is one, is noted as well.
  // Cases that don't go through here raise the count themselves.
  auto check = [&](const std::optional<CoreError>& error) {
    ++stats.calls;
    if (error) [[unlikely]] refused(error->message);
  };
  // A frame replayed again makes its objects again: the one made the time
  // before goes first unless the frame released it (a surface's texture is
  // the surface's).
  if (in_frame && e.result_slot != NO_SLOT && live[e.result_slot] && e.op != Op::SurfaceGetCurrentTexture) {
    drop_object(core, slots[e.result_slot]);
    live[e.result_slot] = 0;
  }
  // Stores the new id where later records will find it. A 0 is stored too: it replaces the id of
  // an earlier replay, so that later records don't use an object that no longer exists.
  auto made = [&](std::uint64_t raw) {
    if (e.result_slot == NO_SLOT) return;
    slots[e.result_slot] = raw;
    live[e.result_slot] = raw != 0;
  };
  // The id is kept even when an error comes with it. What marks the slot as live is the id being
  // nonzero, not the absence of an error, so such an object is still released later.
  auto create = [&](auto created) {
    made(created.id.raw);
    check(created.error);
  };
  // A release inside the frame of an object made before it is kept for the
  // next replay.
  auto kept = [&](std::uint32_t slot) {
    // Objects the frame itself makes are not held back: the next replay makes them anew. Before
    // the frame nothing is held back either. Callers leave their case when this returns true, so
    // the call is counted as skipped and not as made.
    if (!in_frame || slot == NO_SLOT || made_in_frame[slot]) return false;
    ++stats.skipped;
    return true;
  };
  switch (e.op) {
    case Op::FrameEnd: break;
    case Op::RequestAdapter: {
      auto& r = std::get<rec::RequestAdapter>(e.record);
      // Any back end of the replay's core: it may not be the recorded one.
      auto adapter = core.request_adapter(r.options, ALL_BACKENDS_MASK);
      ++stats.calls;
      if (adapter) {
        made(adapter->raw);
      } else {
        made(0);
        refused("no adapter");
      }
      break;
    }
    case Op::RequestDevice: {
      auto& r = std::get<rec::RequestDevice>(e.record);
      auto device = core.adapter_request_device(r.adapter, r.desc);
      if (!device) {
        // Another adapter than the recorded one (the software core as a
        // reference): the device it can give, with what it has of the
        // recorded features.
        DeviceDescriptor fitted = r.desc;
        const Features have = core.adapter_features(r.adapter);
        // Keeps the features both sides have: a recorded mask of 1101 and an adapter mask of 0111
        // give 0101. The limits are taken over whole from the adapter instead of the recording.
        // Calls that rely on something left out may then be refused one by one.
        fitted.required_features = {r.desc.required_features.native & have.native,
                                    r.desc.required_features.webgpu & have.webgpu};
        fitted.required_limits = core.adapter_limits(r.adapter);
        device = core.adapter_request_device(r.adapter, fitted);
      }
      ++stats.calls;
      if (device) {
        made(device->first.raw);
        // Remembered for the waiting polls, which have no record to take a device from. The queue
        // comes back together with the device, so its slot is filled here too; without it each
        // later submit and write would be patched with 0.
        this->device = device->first;
        if (e.result_slot2 != NO_SLOT) slots[e.result_slot2] = device->second.raw;
      } else {
        made(0);
        refused("no device");
      }
      break;
    }
    case Op::CreateBuffer: {
      auto& r = std::get<rec::CreateBuffer>(e.record);
      create(core.device_create_buffer(r.device, r.desc));
      break;
    }
    case Op::CreateTexture: {
      auto& r = std::get<rec::CreateTexture>(e.record);
      create(core.device_create_texture(r.device, r.desc));
      break;
    }
    case Op::CreateTextureView: {
      auto& r = std::get<rec::CreateTextureView>(e.record);
      create(core.texture_create_view(r.texture, r.desc));
      break;
    }
    case Op::CreateSampler: {
      auto& r = std::get<rec::CreateSampler>(e.record);
      create(core.device_create_sampler(r.device, r.desc));
      break;
    }
    case Op::CreateBindGroupLayout: {
      auto& r = std::get<rec::CreateBindGroupLayout>(e.record);
      create(core.device_create_bind_group_layout(r.device, r.desc));
      break;
    }
    case Op::CreateBindGroup: {
      auto& r = std::get<rec::CreateBindGroup>(e.record);
      create(core.device_create_bind_group(r.device, r.desc));
      break;
    }
    case Op::CreatePipelineLayout: {
      auto& r = std::get<rec::CreatePipelineLayout>(e.record);
      create(core.device_create_pipeline_layout(r.device, r.desc));
      break;
    }
    case Op::CreateShaderModule: {
      auto& r = std::get<rec::CreateShaderModule>(e.record);
      create(core.device_create_shader_module(r.device, r.desc));
      break;
    }
    case Op::CreateRenderPipeline: {
      auto& r = std::get<rec::CreateRenderPipeline>(e.record);
      create(core.device_create_render_pipeline(r.device, r.desc));
      break;
    }
    case Op::CreateComputePipeline: {
      auto& r = std::get<rec::CreateComputePipeline>(e.record);
      create(core.device_create_compute_pipeline(r.device, r.desc));
      break;
    }
    case Op::CreatePipelineCache: {
      auto& r = std::get<rec::CreatePipelineCache>(e.record);
      create(core.device_create_pipeline_cache(r.device, r.desc));
      break;
    }
    case Op::CreateQuerySet: {
      auto& r = std::get<rec::CreateQuerySet>(e.record);
      create(core.device_create_query_set(r.device, r.desc));
      break;
    }
    case Op::CreateCommandEncoder: {
      auto& r = std::get<rec::CreateCommandEncoder>(e.record);
      create(core.device_create_command_encoder(r.device, r.desc));
      break;
    }
    case Op::RenderPipelineBindGroupLayout: {
      auto& r = std::get<rec::PipelineBindGroupLayout<RenderPipelineId>>(e.record);
      create(core.render_pipeline_get_bind_group_layout(r.pipeline, r.index));
      break;
    }
    case Op::ComputePipelineBindGroupLayout: {
      auto& r = std::get<rec::PipelineBindGroupLayout<ComputePipelineId>>(e.record);
      create(core.compute_pipeline_get_bind_group_layout(r.pipeline, r.index));
      break;
    }
    case Op::Drop: {
      auto& r = std::get<rec::Drop>(e.record);
      const std::uint32_t slot = slot_of_field(e, patches, &r.object);
      // Leaves early when the recorded id was 0, or when the object is older than the frame and
      // has to survive for the next replay.
      if (slot == NO_SLOT || kept(slot)) break;
      // The field was patched above, so 0 here means the replay has no object in that slot, for
      // instance because its creation was refused. The slot is still marked as released.
      if (r.object != 0) drop_object(core, r.object);
      live[slot] = 0;
      ++stats.calls;
      break;
    }
    case Op::BufferMapAsync: {
      auto& r = std::get<rec::BufferMapAsync>(e.record);
      const std::uint32_t slot = slot_of_field(e, patches, &r.buffer.raw);
      // Without a slot there is no pending mark to clear, so the call is made with a callback that
      // does nothing, and its error is counted like any other.
      if (slot == NO_SLOT) {
        check(core.buffer_map_async(r.buffer, r.mode, r.offset, r.size, [](std::optional<CoreError>) {}));
        break;
      }
      map(core, stats, slot, r.mode, r.offset, r.size, e.index);
      if (in_frame) {
        // Noted even if the request was refused; the end of the frame looks at is_mapped before it
        // unmaps anything.
        mapped_list.push_back(slot);
      } else if (mapped_on_entry[slot]) {
        // Runs while prepare replays the earlier records. A later mapping of the same buffer
        // replaces the stored one, so what remains is the last request before the frame. It
        // depends on mapped_on_entry being filled in beforehand.
        entry_mappings[slot] = r;
      }
      break;
    }
    case Op::BufferMappedRange: {
      auto& r = std::get<rec::BufferMappedRange>(e.record);
      // A range may be read only once the mapping is complete, and the replay runs at its own
      // pace, so it has to wait here where the recorded program had already waited.
      await_mapping(core, slot_of_field(e, patches, &r.buffer.raw));
      auto range = core.buffer_get_mapped_range(r.buffer, r.offset, r.size);
      check(range ? std::nullopt : std::optional<CoreError>(range.error()));
      break;
    }
    case Op::BufferMappedWrite: {
      auto& r = std::get<rec::BufferMappedWrite>(e.record);
      await_mapping(core, slot_of_field(e, patches, &r.buffer.raw));
      auto range = core.buffer_get_mapped_range(r.buffer, r.offset, r.data.size());
      check(range ? std::nullopt : std::optional<CoreError>(range.error()));
      // Copies no more than both sides hold: a range of 256 bytes and 300 recorded bytes copy 256.
      // With an error there is no range and nothing is written.
      if (range) std::memcpy(range->data(), r.data.data(), std::min(range->size(), r.data.size()));
      break;
    }
    case Op::BufferUnmap: {
      auto& r = std::get<rec::BufferOnly>(e.record);
      check(core.buffer_unmap(r.buffer));
      const std::uint32_t slot = slot_of_field(e, patches, &r.buffer.raw);
      // Clears the pending mark too, so that a later access to the buffer doesn't wait for a
      // mapping that has been given up.
      if (slot != NO_SLOT) is_mapped[slot] = map_pending[slot] = 0;
      break;
    }
    case Op::BufferDestroy: {
      auto& r = std::get<rec::BufferOnly>(e.record);
      // Destroying a buffer from before the frame would leave the next replay without its
      // contents, so it is passed over like a release.
      if (kept(slot_of_field(e, patches, &r.buffer.raw))) break;
      check(core.buffer_destroy(r.buffer));
      break;
    }
    case Op::WriteBuffer: {
      auto& r = std::get<rec::WriteBuffer>(e.record);
      check(core.queue_write_buffer(r.queue, r.buffer, r.offset, r.data));
      break;
    }
    case Op::WriteTexture: {
      auto& r = std::get<rec::WriteTexture>(e.record);
      check(core.queue_write_texture(r.queue, r.destination, r.data, r.layout, r.size));
      break;
    }
    case Op::CreateStagingBuffer: {
      auto& r = std::get<rec::CreateStagingBuffer>(e.record);
      auto staged = core.queue_create_staging_buffer(r.queue, r.size);
      ++stats.calls;
      if (staged) {
        made(staged->id.raw);
        if (e.result_slot != NO_SLOT) staging[e.result_slot] = staged->memory;
      } else {
        made(0);
        refused(staged.error().message);
      }
      break;
    }
    case Op::WriteStagingBuffer: {
      auto& r = std::get<rec::WriteStagingBuffer>(e.record);
      const std::uint32_t slot = slot_of_field(e, patches, &r.staging.raw);
      // The bytes must be in the staging memory before the call below hands the buffer to the
      // queue. The shorter of the two sizes limits the copy, and an empty span, as after a refused
      // creation, skips it.
      if (slot != NO_SLOT && !staging[slot].empty())
        std::memcpy(staging[slot].data(), r.data.data(), std::min(staging[slot].size(), r.data.size()));
      check(core.queue_write_staging_buffer(r.queue, r.buffer, r.offset, r.staging));
      // The memory is given up together with the buffer, so the span is forgotten; the next replay
      // sets it again when it creates the buffer.
      if (slot != NO_SLOT) staging[slot] = {};
      break;
    }
    case Op::Submit: {
      auto& r = std::get<rec::Submit>(e.record);
      auto [index, error] = core.queue_submit(r.queue, r.command_buffers);
      check(error);
      // A refused submission leaves the last good index in place, so later polls wait for work
      // that was really submitted.
      if (!error) last_submission = index;
      break;
    }
    case Op::OnSubmittedWorkDone: {
      core.queue_on_submitted_work_done(std::get<rec::QueueOnly>(e.record).queue, [] {});
      ++stats.calls;
      break;
    }
    case Op::Present: {
      auto& r = std::get<rec::Present>(e.record);
      check(core.queue_present(r.queue, r.surface));
      break;
    }
    case Op::Poll: {
      auto& r = std::get<rec::Poll>(e.record);
      PollRequest request = r.request;
      request.submission_index.reset();
      // The recorded index means nothing to this core, so the distance is used instead. If the
      // recording waited for submission 5 when 7 was the latest, the distance is 2; with 40 as the
      // replay's latest, it waits for 38. When the distance reaches back to or past the start, no
      // index is set.
      if (e.poll_back && last_submission > *e.poll_back) request.submission_index = last_submission - *e.poll_back;
      auto polled = core.device_poll(r.device, request);
      ++stats.calls;
      if (!polled) refused("the poll failed");
      break;
    }
    case Op::CopyBufferToBuffer: {
      auto& r = std::get<rec::CopyBufferToBuffer>(e.record);
      check(core.command_encoder_copy_buffer_to_buffer(r.encoder, r.src, r.src_offset, r.dst, r.dst_offset, r.size));
      break;
    }
    case Op::CopyTextureToBuffer: {
      auto& r = std::get<rec::CopyTextureToBuffer>(e.record);
      check(core.command_encoder_copy_texture_to_buffer(r.encoder, r.src, r.dst, r.size));
      break;
    }
    case Op::CopyBufferToTexture: {
      auto& r = std::get<rec::CopyBufferToTexture>(e.record);
      check(core.command_encoder_copy_buffer_to_texture(r.encoder, r.src, r.dst, r.size));
      break;
    }
    case Op::CopyTextureToTexture: {
      auto& r = std::get<rec::CopyTextureToTexture>(e.record);
      check(core.command_encoder_copy_texture_to_texture(r.encoder, r.src, r.dst, r.size));
      break;
    }
    case Op::ClearBuffer: {
      auto& r = std::get<rec::ClearBuffer>(e.record);
      check(core.command_encoder_clear_buffer(r.encoder, r.buffer, r.offset, r.size));
      break;
    }
    case Op::ResolveQuerySet: {
      auto& r = std::get<rec::ResolveQuerySet>(e.record);
      check(core.command_encoder_resolve_query_set(r.encoder, r.set, r.first, r.count, r.dst, r.dst_offset));
      break;
    }
    case Op::WriteTimestamp: {
      auto& r = std::get<rec::WriteTimestamp>(e.record);
      check(core.command_encoder_write_timestamp(r.encoder, r.set, r.index));
      break;
    }
    case Op::PushDebugGroup: {
      auto& r = std::get<rec::PushDebugGroup>(e.record);
      check(core.command_encoder_push_debug_group(r.encoder, r.label));
      break;
    }
    case Op::PopDebugGroup: {
      check(core.command_encoder_pop_debug_group(std::get<rec::EncoderOnly>(e.record).encoder));
      break;
    }
    case Op::ComputePass: {
      auto& r = std::get<rec::ComputePass>(e.record);
      auto [pass, error] = core.command_encoder_begin_compute_pass(r.encoder, r.desc);
      check(error);
      // Each command is passed as a copy because the record is needed again for the next replay.
      // Results of single commands are dropped; errors are taken from the begin and end calls, so
      // a pass adds two to the call count however many commands it has.
      for (const PassCommand& c : r.commands) (void)core.compute_pass_record(pass, PassCommand(c));
      check(core.compute_pass_end(pass));
      break;
    }
    case Op::RenderPass: {
      auto& r = std::get<rec::RenderPass>(e.record);
      auto [pass, error] = core.command_encoder_begin_render_pass(r.encoder, r.desc);
      check(error);
      for (const PassCommand& c : r.commands) (void)core.render_pass_record(pass, PassCommand(c));
      check(core.render_pass_end(pass));
      break;
    }
    case Op::Finish: {
      auto& r = std::get<rec::Finish>(e.record);
      auto [buffer, error] = core.command_encoder_finish(r.encoder, r.label);
      made(buffer.raw);
      check(error);
      break;
    }
    case Op::CreateSurface: {
      auto& r = std::get<rec::CreateSurface>(e.record);
      // The recorded window is gone: the replay's surface is virtual.
      SurfaceTarget target;
      target.kind = r.kind;
      target.window = r.window;
      auto surface = core.instance_create_surface(target);
      ++stats.calls;
      made(surface ? surface->raw : 0);
      if (!surface) refused("no surface");
      break;
    }
    case Op::SurfaceConfigure: {
      auto& r = std::get<rec::SurfaceConfigure>(e.record);
      check(core.surface_configure(r.surface, r.device, r.config));
      break;
    }
    case Op::SurfaceGetCurrentTexture: {
      auto& r = std::get<rec::SurfaceGetCurrentTexture>(e.record);
      auto output = core.surface_get_current_texture(r.surface);
      // A frame may get no texture without an error. The slot is then set to 0, which keeps the
      // texture of the last replay from being used again, and no refusal is counted.
      made(output && output->texture ? output->texture->raw : 0);
      check(output ? std::nullopt : std::optional<CoreError>(output.error()));
      break;
    }
    case Op::SurfaceTextureDiscard: {
      check(core.surface_texture_discard(std::get<rec::SurfaceOnly>(e.record).surface));
      break;
    }
    case Op::SurfaceTextureRelease: {
      check(core.surface_texture_release(std::get<rec::SurfaceOnly>(e.record).surface));
      break;
    }
    // Stands for a call the recording holds no replayable data for, so it is just counted.
    case Op::Unrecorded: ++stats.skipped; break;
  }
}

Replayer::Replayer(std::shared_ptr<Core> core) : core_(std::move(core)), s_(std::make_unique<State>()) {}
// Mapping callbacks point into the state: the device runs them out before
// it goes.
Replayer::~Replayer() {
  // The state is destroyed after this body, so the waiting poll comes first and lets pending
  // callbacks write to it while it still exists. If no device was made there is nothing to wait
  // for.
  if (!s_->device.is_none()) (void)core_->device_poll(s_->device, {true, std::nullopt, std::nullopt});
}

namespace {

// Reads the record at `offset` (its header checked by `load`) into `e`.
std::optional<std::string> read_entry(std::span<const std::byte> file, std::uint64_t offset, std::size_t index,
                                      Entry& e, std::vector<Patch>& patches,
                                      std::unordered_map<std::uint64_t, std::uint32_t>& slot_of,
                                      std::vector<std::uint64_t>& slots) {
  std::uint16_t kind = 0;
  std::uint32_t length = 0;
  // A record starts with a two-byte kind and a four-byte length. They are copied out bytewise
  // because records follow each other without padding, so neither number has to be aligned.
  std::memcpy(&kind, file.data() + offset, 2);
  std::memcpy(&length, file.data() + offset + 2, 4);
  e.op = static_cast<Op>(kind);
  e.index = index;
  // The entry may have been used for another record before, as load and prepare do with theirs.
  // Whatever a record doesn't set must be reset here, or the old result slot or poll distance
  // would carry over.
  e.patch_begin = static_cast<std::uint32_t>(patches.size());
  e.result_slot = e.result_slot2 = NO_SLOT;
  e.poll_back.reset();
  // The reader sees just this record's payload, so a field that runs too long fails here instead
  // of reading into the next record.
  PatchingReader reader(file.subspan(offset + rec::RECORD_HEADER_BYTES, length), offset + rec::RECORD_HEADER_BYTES,
                        patches, slot_of, slots);
  switch (e.op) {
#define KELVO_REPLAY_READ(NAME, TYPE)          \
  case Op::NAME:                               \
    record_io(reader, e.record.emplace<TYPE>()); \
    break;
    KELVO_REPLAY_RECORDS(KELVO_REPLAY_READ)
#undef KELVO_REPLAY_READ
  }
  // A payload longer than its fields is an error as well: it means the file and the structures
  // here disagree about the layout.
  if (reader.ok() && !reader.at_end()) reader.fail_here("bytes past the record's last field");
  if (!reader.ok()) {
    return "GPU recording: record " + std::to_string(index) + " (" + rec::op_name(e.op) + ") " + reader.error();
  }
  e.patch_end = static_cast<std::uint32_t>(patches.size());
  if (is_creation(e.op)) {
    const std::uint64_t* field = result_field(e);
    // The result id was read and patched like any other id, so its slot is found by comparing
    // addresses. No match, or no result field at all, leaves NO_SLOT.
    for (std::uint32_t p = e.patch_begin; p < e.patch_end && field; ++p) {
      if (patches[p].field == field) e.result_slot = patches[p].slot;
    }
    if (e.op == Op::RequestDevice) {
      const auto& r = std::get<rec::RequestDevice>(e.record);
      for (std::uint32_t p = e.patch_begin; p < e.patch_end; ++p) {
        if (patches[p].field == &r.queue.raw) e.result_slot2 = patches[p].slot;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Replayer::load_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "GPU recording: cannot read '" + path + "'";
  std::vector<std::byte> bytes;
  in.seekg(0, std::ios::end);
  const auto size = in.tellg();
  // tellg gives -1 when the position can't be told; without this test it would turn into a huge
  // size for the buffer below.
  if (size < 0) return "GPU recording: cannot read '" + path + "'";
  in.seekg(0, std::ios::beg);
  bytes.resize(static_cast<std::size_t>(size));
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return "GPU recording: cannot read '" + path + "'";
  return load(std::move(bytes));
}

// Checks the whole file before anything is kept. The members are set after the last record has
// passed, so a refused file leaves the replayer empty and another one can be loaded.
std::optional<std::string> Replayer::load(std::vector<std::byte> file) {
  State& s = *s_;
  if (!s.offsets.empty() || s.prepared) return "GPU recording: a recording is already loaded";
  if (file.size() < rec::HEADER_BYTES || std::memcmp(file.data(), rec::MAGIC, sizeof(rec::MAGIC)) != 0) {
    return "GPU recording: at byte 0: not a recording of GPU calls (no header)";
  }
  std::uint32_t version = 0;
  std::memcpy(&version, file.data() + sizeof(rec::MAGIC), 4);
  if (version != rec::VERSION) {
    return "GPU recording: at byte 8: version " + std::to_string(version) + ", this replay reads version " +
           std::to_string(rec::VERSION);
  }
  // Every record read once here: a bad one is refused before any replay.
  std::unordered_map<std::uint64_t, std::uint32_t> slot_of;
  // These tables serve the check and are thrown away with it. The slots that count are handed out
  // later by prepare, which reads the records again.
  std::vector<std::uint64_t> slots;
  std::vector<Patch> patches;
  Entry e;
  std::uint64_t last_submission = 0;
  std::vector<std::uint64_t> offsets;
  std::vector<std::size_t> frame_ends;
  std::unordered_map<std::size_t, std::uint64_t> poll_back;
  std::uint64_t at = rec::HEADER_BYTES;
  const std::span<const std::byte> bytes(file);
  while (at < file.size()) {
    const std::size_t index = offsets.size();
    // The loop guarantees that at lies inside the file, so the subtraction can't wrap. This must
    // come before the header is copied out.
    if (file.size() - at < rec::RECORD_HEADER_BYTES) {
      return "GPU recording: record " + std::to_string(index) + " at byte " + std::to_string(at) +
             ": the file ends inside the record's header";
    }
    std::uint16_t kind = 0;
    std::uint32_t length = 0;
    std::memcpy(&kind, file.data() + at, 2);
    std::memcpy(&length, file.data() + at + 2, 4);
    // Kinds run from 1 to LAST_OP. Testing that here lets read_entry cast the number to an Op
    // without a check of its own.
    if (kind == 0 || kind > rec::LAST_OP) {
      return "GPU recording: record " + std::to_string(index) + " at byte " + std::to_string(at) + ": unknown kind " +
             std::to_string(kind);
    }
    // Compares with the bytes left instead of adding the length to the position. For a record at
    // 80 in a file of 100 bytes with, say, a 6-byte header, a length of 14 passes and 15 is
    // refused.
    if (length > file.size() - at - rec::RECORD_HEADER_BYTES) {
      return "GPU recording: record " + std::to_string(index) + " (" + rec::op_name(static_cast<Op>(kind)) +
             ") at byte " + std::to_string(at) + ": its " + std::to_string(length) + " bytes run past the file's end";
    }
    // Patches point into the one entry that is reused for every record, so those of the previous
    // record are no longer valid.
    patches.clear();
    if (auto error = read_entry(bytes, at, index, e, patches, slot_of, slots)) return error;
    if (e.op == Op::FrameEnd) frame_ends.push_back(index);
    if (e.op == Op::Submit) last_submission = std::get<rec::Submit>(e.record).index;
    if (e.op == Op::Poll) {
      const auto& wanted = std::get<rec::Poll>(e.record).request.submission_index;
      // Both indices are the recorded ones here, so their difference can be carried over to the
      // replay. A poll for a submission beyond the last one seen gets no distance, and run then
      // polls without an index.
      if (wanted && *wanted <= last_submission) poll_back[index] = last_submission - *wanted;
    }
    offsets.push_back(at);
    // The length was checked against the file's end above, so the position never passes the end
    // and the loop stops exactly there.
    at += rec::RECORD_HEADER_BYTES + length;
  }
  s.file = std::move(file);
  s.offsets = std::move(offsets);
  s.frame_ends = std::move(frame_ends);
  s.poll_back = std::move(poll_back);
  return std::nullopt;
}

DeviceId Replayer::device() const { return s_->device; }

std::uint64_t Replayer::frames() const { return s_->frame_ends.size(); }

// Frames count from 1, and the FrameEnd record itself is not included. With frame ends at records
// 4 and 9, frame 2 covers records 5 to 8 and the result is 4. A number out of range gives 0.
std::uint64_t Replayer::frame_records(std::uint64_t frame) const {
  const State& s = *s_;
  if (frame == 0 || frame > s.frame_ends.size()) return 0;
  const std::size_t begin = frame == 1 ? 0 : s.frame_ends[frame - 2] + 1;
  return s.frame_ends[frame - 1] - begin;
}

// Gives 0 for an id that was never read and for one whose object wasn't made. Slots are handed out
// by prepare, so before it every id gives 0. A released object's old id is still returned, since a
// release doesn't clear the slot.
std::uint64_t Replayer::replayed(std::uint64_t recorded_raw) const {
  auto it = s_->slot_of.find(recorded_raw);
  return it == s_->slot_of.end() ? 0 : s_->slots[it->second];
}


// Works in two steps whose order matters. The frame is read first, to learn which objects it makes
// and which buffers it expects to be mapped; the earlier records run afterwards and use that
// knowledge to save those mappings. A replayer prepares one frame in its life.
std::optional<std::string> Replayer::prepare(std::uint64_t frame) {
  State& s = *s_;
  if (s.prepared) return "GPU recording: a frame is already prepared";
  if (frame == 0 || frame > s.frame_ends.size()) {
    return "GPU recording: frame " + std::to_string(frame) + " asked for, the recording holds " +
           std::to_string(s.frame_ends.size()) + " whole frames";
  }
  const std::size_t begin = frame == 1 ? 0 : s.frame_ends[frame - 2] + 1;
  const std::size_t end = s.frame_ends[frame - 1];
  const std::span<const std::byte> bytes(s.file);
  // The frame's records, read once and kept: their patches point into them,
  // so the list never grows after this.
  s.frame.resize(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    Entry& e = s.frame[i - begin];
    if (auto error = read_entry(bytes, s.offsets[i], i, e, s.frame_patches, s.slot_of, s.slots)) return error;
    if (auto back = s.poll_back.find(i); back != s.poll_back.end()) e.poll_back = back->second;
  }
  s.grow();
  // Just the first mapping call on each buffer counts. If it is a map request, the frame opens the
  // mapping itself; if it is a read, write or unmap, the mapping must have been open already. So
  // unmap, then map marks the buffer as mapped on entry, and map, then unmap does not.
  std::vector<std::uint8_t> seen(s.slots.size(), 0);
  for (const Entry& e : s.frame) {
    if (e.result_slot != NO_SLOT) s.made_in_frame[e.result_slot] = 1;
    const bool maps = e.op == Op::BufferMapAsync;
    if (maps || e.op == Op::BufferMappedRange || e.op == Op::BufferMappedWrite || e.op == Op::BufferUnmap) {
      // Takes the first id read from the record as the buffer. There is none if the recorded id
      // was 0.
      const std::uint32_t slot = e.patch_begin < e.patch_end ? s.frame_patches[e.patch_begin].slot : NO_SLOT;
      if (slot != NO_SLOT && !seen[slot]) {
        seen[slot] = 1;
        s.mapped_on_entry[slot] = !maps;
        if (!maps) s.entry_mapped_list.push_back(slot);
      }
    }
  }
  // Everything before the frame, once: read, patched and replayed one record
  // at a time.
  for (std::size_t i = 0; i < begin; ++i) {
    // Reusing one entry keeps memory flat however long the recording is before the frame. The old
    // patches must go first, because they point into the entry that is about to be overwritten.
    s.scratch_patches.clear();
    if (auto error = read_entry(bytes, s.offsets[i], i, s.scratch, s.scratch_patches, s.slot_of, s.slots)) return error;
    if (auto back = s.poll_back.find(i); back != s.poll_back.end()) s.scratch.poll_back = back->second;
    // Reading may have met new ids, and run indexes the per-slot lists with them right away.
    s.grow();
    s.run(*core_, stats_, s.scratch, s.scratch_patches);
  }
  s.grow();
  // A record adds at most one buffer to the list, so this is enough room for a whole replay and
  // the list doesn't allocate while the frame runs.
  s.mapped_list.reserve(s.frame.size());
  // Set last, so replay_frame does nothing until the objects and mappings the frame depends on
  // have been made.
  s.prepared = true;
  return std::nullopt;
}

// The number counts from the frame's first record, the same way the probe counts. Past the end, or
// before prepare, the answer is Unrecorded.
recording::Op Replayer::frame_op(std::size_t record) const {
  return record < s_->frame.size() ? s_->frame[record].op : Op::Unrecorded;
}

// Runs the kept entries in recorded order and then restores the mappings. The probe, if given, is
// called before each record with false and after it with true, so the work at the end of the frame
// falls outside its calls.
void Replayer::replay_frame(Probe probe, void* context) {
  State& s = *s_;
  if (!s.prepared) return;
  s.in_frame = true;
  for (std::size_t i = 0; i < s.frame.size(); ++i) {
    if (probe) probe(context, i, false);
    s.run(*core_, stats_, s.frame[i], s.frame_patches);
    if (probe) probe(context, i, true);
  }
  // Each buffer's mapping as the frame found it: what the frame opened and
  // left open would refuse the next replay's, what it found open and closed
  // the next replay reads again.
  for (std::uint32_t slot : s.mapped_list) {
    // A buffer listed twice is harmless: the first pass clears its mark and the second finds
    // nothing to do. Buffers the frame found mapped are left open, since the next replay starts by
    // using them.
    if (s.is_mapped[slot] && !s.mapped_on_entry[slot]) {
      (void)core_->buffer_unmap(BufferId{s.slots[slot]});
      s.is_mapped[slot] = s.map_pending[slot] = 0;
    }
  }
  s.mapped_list.clear();
  for (std::uint32_t slot : s.entry_mapped_list) {
    // Still mapped means the frame either left the mapping alone or opened it again itself; asking
    // once more would be refused.
    if (s.is_mapped[slot]) continue;
    // A buffer can be mapped without an earlier map request, for example one created mapped within
    // the frame. Nothing was stored for it, so nothing is asked for again.
    if (auto m = s.entry_mappings.find(slot); m != s.entry_mappings.end())
      s.map(*core_, stats_, slot, m->second.mode, m->second.offset, m->second.size, 0);
  }
  s.in_frame = false;
}

}  // namespace kelvo::gpu_core::replay
