/*
 * Collects call records in memory and writes them to the recording file in large blocks. open()
 * puts the header into the buffer, record() and frame_end() append to it, and the file closes
 * after the last wanted frame, on a write error or on destruction. A null file_ marks the
 * recording as ended, and later records are dropped. Writes through mapped memory make no call of
 * their own, so the ranges are remembered and their bytes recorded just before unmap. One mutex
 * guards all of this state.
 */
#include "recorder.hpp"

#include <cerrno>
#include <cstring>

#include "global_state.hpp"

namespace kelvo::gpu_core {

namespace recording {
// The switch has no default, so a compiler can warn when a new Op lacks a name. A value outside
// the enumerators falls through to "unknown".
const char* op_name(Op op) {
  switch (op) {
    case Op::FrameEnd: return "frame_end";
    case Op::RequestAdapter: return "request_adapter";
    case Op::RequestDevice: return "adapter_request_device";
    case Op::CreateBuffer: return "device_create_buffer";
    case Op::CreateTexture: return "device_create_texture";
    case Op::CreateTextureView: return "texture_create_view";
    case Op::CreateSampler: return "device_create_sampler";
    case Op::CreateBindGroupLayout: return "device_create_bind_group_layout";
    case Op::CreateBindGroup: return "device_create_bind_group";
    case Op::CreatePipelineLayout: return "device_create_pipeline_layout";
    case Op::CreateShaderModule: return "device_create_shader_module";
    case Op::CreateRenderPipeline: return "device_create_render_pipeline";
    case Op::CreateComputePipeline: return "device_create_compute_pipeline";
    case Op::CreatePipelineCache: return "device_create_pipeline_cache";
    case Op::CreateQuerySet: return "device_create_query_set";
    case Op::CreateCommandEncoder: return "device_create_command_encoder";
    case Op::RenderPipelineBindGroupLayout: return "render_pipeline_get_bind_group_layout";
    case Op::ComputePipelineBindGroupLayout: return "compute_pipeline_get_bind_group_layout";
    case Op::Drop: return "drop";
    case Op::BufferMapAsync: return "buffer_map_async";
    case Op::BufferMappedRange: return "buffer_get_mapped_range";
    case Op::BufferMappedWrite: return "buffer_mapped_write";
    case Op::BufferUnmap: return "buffer_unmap";
    case Op::BufferDestroy: return "buffer_destroy";
    case Op::WriteBuffer: return "queue_write_buffer";
    case Op::WriteTexture: return "queue_write_texture";
    case Op::CreateStagingBuffer: return "queue_create_staging_buffer";
    case Op::WriteStagingBuffer: return "queue_write_staging_buffer";
    case Op::Submit: return "queue_submit";
    case Op::OnSubmittedWorkDone: return "queue_on_submitted_work_done";
    case Op::Present: return "queue_present";
    case Op::Poll: return "device_poll";
    case Op::CopyBufferToBuffer: return "command_encoder_copy_buffer_to_buffer";
    case Op::CopyTextureToBuffer: return "command_encoder_copy_texture_to_buffer";
    case Op::CopyBufferToTexture: return "command_encoder_copy_buffer_to_texture";
    case Op::CopyTextureToTexture: return "command_encoder_copy_texture_to_texture";
    case Op::ClearBuffer: return "command_encoder_clear_buffer";
    case Op::ResolveQuerySet: return "command_encoder_resolve_query_set";
    case Op::WriteTimestamp: return "command_encoder_write_timestamp";
    case Op::PushDebugGroup: return "command_encoder_push_debug_group";
    case Op::PopDebugGroup: return "command_encoder_pop_debug_group";
    case Op::ComputePass: return "compute_pass";
    case Op::RenderPass: return "render_pass";
    case Op::Finish: return "command_encoder_finish";
    case Op::CreateSurface: return "instance_create_surface";
    case Op::SurfaceConfigure: return "surface_configure";
    case Op::SurfaceGetCurrentTexture: return "surface_get_current_texture";
    case Op::SurfaceTextureDiscard: return "surface_texture_discard";
    case Op::SurfaceTextureRelease: return "surface_texture_release";
    case Op::Unrecorded: return "unrecorded";
  }
  return "unknown";
}
}  // namespace recording

std::unique_ptr<Recorder> Recorder::open(const std::string& path, std::uint64_t last_frame, std::string& error) {
  // Mode "wb" empties a file that already exists at `path`.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = "cannot write the GPU recording '" + path + "': " + std::strerror(errno);
    return nullptr;
  }
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<Recorder> r(new Recorder(f, last_frame));
  // The buffer takes its working size at once (it fills to FLUSH_BYTES
  // between writes anyway), which also keeps GCC 12 from reporting the
  // header inserted into a vector it knows to be empty as a write into a
  // region of size 0 in optimised builds (a false -Wstringop-overflow).
  r->buffer_.reserve(FLUSH_BYTES);
  r->buffer_.insert(r->buffer_.end(), reinterpret_cast<const std::byte*>(recording::MAGIC),
                    reinterpret_cast<const std::byte*>(recording::MAGIC) + sizeof(recording::MAGIC));
  // The version follows the magic bytes directly. Both are only in the buffer so far and reach the
  // file with the first flush.
  std::uint32_t version = recording::VERSION;
  recording::Writer(r->buffer_).scalar(version);
  return r;
}

Recorder::Recorder(std::FILE* file, std::uint64_t last_frame) : file_(file), last_frame_(last_frame) {}

Recorder::~Recorder() {
  std::lock_guard<std::mutex> lock(mutex_);
  close_locked();
}

bool Recorder::active() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_ != nullptr;
}

// The caller holds mutex_, as for close_locked. The buffer is emptied after a failed write too,
// and file_ becomes null, so nothing is retried.
void Recorder::flush_locked() {
  if (!file_ || buffer_.empty()) return;
  if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
    // A full disk ends the recording; what was written is a valid prefix up
    // to the last whole record at most, which the reader refuses by offset.
    std::fprintf(stderr, "gpu_core: the GPU recording stopped: %s\n", std::strerror(errno));
    std::fclose(file_);
    file_ = nullptr;
  }
  buffer_.clear();
}

void Recorder::close_locked() {
  flush_locked();
  // Tested again because the flush above closes the file itself when its write fails; a second
  // fclose on it would be undefined.
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

// The count goes up before it is recorded and compared, so frames are numbered from 1 and a
// last_frame of 3 closes the file within the third call, with that frame's end record included.
void Recorder::frame_end() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_) return;
  ++frames_;
  recording::append_record(buffer_, recording::Op::FrameEnd, recording::FrameEnd{frames_});
  if (frames_ >= last_frame_) close_locked();
}

void Recorder::mapping_requested(BufferId buffer, MapMode mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  map_modes_[buffer.raw] = mode;
}

// Only the span is kept, not the bytes, because the program may go on writing until unmap. The
// memory must stay valid until before_unmap has run. A buffer with no known mapping, or one mapped
// for reading, returns false.
bool Recorder::mapped_range(BufferId buffer, std::uint64_t offset, std::span<std::byte> memory) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto mode = map_modes_.find(buffer.raw);
  if (mode == map_modes_.end() || mode->second != MapMode::Write) return false;
  write_ranges_[buffer.raw].push_back(Range{offset, memory});
  return true;
}

// Must run while the memory is still mapped, since record() reads the bytes through the kept
// spans. The ranges are moved out in a scope of their own because record() takes the same
// non-recursive mutex; calling it with the lock held would deadlock.
void Recorder::before_unmap(BufferId buffer) {
  std::vector<Range> ranges;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    map_modes_.erase(buffer.raw);
    auto it = write_ranges_.find(buffer.raw);
    if (it == write_ranges_.end()) return;
    ranges = std::move(it->second);
    write_ranges_.erase(it);
  }
  for (const Range& r : ranges)
    record(recording::Op::BufferMappedWrite, recording::BufferMappedWrite{buffer, r.offset, r.memory});
}

void Recorder::staging_created(StagingBufferId id, std::span<std::byte> memory) {
  std::lock_guard<std::mutex> lock(mutex_);
  staging_[id.raw] = memory;
}

// Hands the span out once and forgets it: a second call for the same id, like one for an unknown
// id, gets an empty span.
std::span<const std::byte> Recorder::staging_memory(StagingBufferId id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = staging_.find(id.raw);
  if (it == staging_.end()) return {};
  std::span<const std::byte> out = it->second;
  staging_.erase(it);
  return out;
}

}  // namespace kelvo::gpu_core
