/*
 * Queues writes, runs submitted command buffers through a backend executor and delivers the
 * callbacks for mappings, finished work and device loss. Buffer, staging and texture writes are
 * checked, then copied into a byte store on the device; the next accepted submit runs them ahead
 * of its command buffers. A submit parks the objects it used in the device's in-flight list until
 * the backend reports that work complete. Submit and poll both go through maintain, which settles
 * map requests and collects callbacks under the global lock; the caller runs them after unlocking.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <unordered_map>
#include <vector>

#include "global_state.hpp"

namespace kelvo::gpu_core {

namespace {

// The end is exclusive: offset 8 and size 16 give "8..24".
std::string range_text(std::uint64_t offset, std::uint64_t size) {
  return std::to_string(offset) + ".." + std::to_string(offset + size);
}

// A buffer of the device, valid and not destroyed.
std::shared_ptr<BufferObj> live_buffer(Global& g, BufferId id, std::optional<CoreError>& err) {
  // err may already be set by an earlier lookup of the same call. The first error is kept, and the
  // result is null whenever err is set, even if this buffer was found. Callers can therefore chain
  // several lookups, test err once and then dereference all results.
  auto b = g.lookup(g.buffers, id, err);
  if (b && b->destroyed && !err) err = validation_error(to_string(id) + " has been destroyed");
  return err ? nullptr : b;
}

}  // namespace

// ---------------------------------------------------------------- mapping

std::optional<CoreError> Core::buffer_map_async(BufferId id, MapMode mode, std::uint64_t offset, std::uint64_t size,
                                                MapCallback callback) {
  // Recording happens before the lock and before validation, so a call that is refused below is in
  // the recording too.
  if (Recorder* r = g_->rec()) [[unlikely]] {
    r->mapping_requested(id, mode);
    r->record(recording::Op::BufferMapAsync, recording::BufferMapAsync{id, mode, offset, size});
  }
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  std::optional<CoreError> err;
  auto b = live_buffer(g, id, err);
  std::shared_ptr<DeviceObj> dev;
  if (b) dev = device_of(g, b->device, err);
  // Taken only when the lookups passed, so an unknown or destroyed buffer is reported ahead of it;
  // the range and state checks are then skipped.
  if (!err) err = g.take_fault("buffer_map_async");
  if (!err) {
    // Any mode other than Read needs MAP_WRITE. The checks below form one chain, so only the first
    // that fails is reported.
    const std::uint32_t need = mode == MapMode::Read ? buffer_usage::MAP_READ : buffer_usage::MAP_WRITE;
    if ((b->desc.usage & need) == 0) {
      err = validation_error(std::string("Buffer usage lacks ") + (mode == MapMode::Read ? "MAP_READ" : "MAP_WRITE"));
    } else if (offset % MAP_ALIGNMENT != 0 || size % COPY_BUFFER_ALIGNMENT != 0) {
      err = validation_error("Map range " + range_text(offset, size) + " is not aligned (offset to 8, size to 4 bytes)");
    } else if (offset > b->desc.size || size > b->desc.size - offset) {
      // The size is compared with the space left after offset, not offset + size with the total,
      // since that sum could wrap for huge values. For a buffer of 64 bytes, offset 48 leaves 16,
      // so size 20 is refused.
      err = validation_error("Map range " + range_text(offset, size) + " is out of the buffer's bounds (size " +
                             std::to_string(b->desc.size) + ")");
    } else if (b->map_state != MapState::Unmapped) {
      err = validation_error(to_string(id) + " is already mapped or has a pending mapping");
    }
  }
  // On an error the callback is dropped without being run; the return value is the only report.
  // The buffer's map state is unchanged.
  if (err) {
    g.write_log("buffer_map_async " + to_string(id) + " " + range_text(offset, size) + " -> error: " + err->message);
    return err;
  }
  // Pending lasts until maintain handles the request, even if the buffer is unmapped or destroyed
  // meanwhile. A second map request is refused until then.
  b->map_state = MapState::Pending;
  b->map_mode = mode;
  b->map_offset = offset;
  b->map_size = size;
  b->pending_callback = std::move(callback);
  // Everything submitted so far may write the buffer: the mapping waits
  // for all of it.
  b->map_after = g.backend->work_progress(0).submitted;
  // The list shares ownership, so the buffer outlives its id until the callback has been handed
  // out.
  dev->pending_maps.push_back(b);
  g.write_log_with([&](LogText& t) {
    t << "buffer_map_async " << id << ' ' << offset << ".." << offset + size << (mode == MapMode::Read ? " read" : " write") << " -> pending";
  });
  return std::nullopt;
}

fw::Expected<std::span<std::byte>, CoreError> Core::buffer_get_mapped_range_unrecorded(BufferId id, std::uint64_t offset,
                                                                            std::uint64_t size) {
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  std::optional<CoreError> err;
  auto b = live_buffer(g, id, err);
  if (err) return fw::unexpected(*err);
  if (b->map_state == MapState::Unmapped) return fw::unexpected(buffer_access_error("Buffer is not mapped"));
  if (b->map_state == MapState::Pending) return fw::unexpected(buffer_access_error("Buffer map is pending"));
  // Once offset is known to lie within the mapping, the remaining length can be subtracted without
  // wrapping. An empty range at the very end of the mapping passes.
  if (offset < b->map_offset || offset > b->map_offset + b->map_size || size > b->map_offset + b->map_size - offset) {
    return fw::unexpected(buffer_access_error("Buffer access " + range_text(offset, size) + " is out of the mapped range " +
                                              range_text(b->map_offset, b->map_size)));
  }
  return b->bytes().subspan(offset, size);
}

std::optional<CoreError> Core::buffer_unmap(BufferId id) {
  if (Recorder* r = g_->rec()) [[unlikely]] {
    // The recorder is called before the state changes below, while the mapping still stands, and
    // before the unmap itself is recorded.
    r->before_unmap(id);
    r->record(recording::Op::BufferUnmap, recording::BufferOnly{id});
  }
  Global& g = *g_;
  MapCallback aborted;
  std::optional<CoreError> err;
  {
    std::lock_guard<std::mutex> lock(g.mutex);
    // A plain lookup, not live_buffer: a buffer that was destroyed can still be unmapped.
    auto b = g.lookup(g.buffers, id, err);
    if (!err) err = g.take_fault("buffer_unmap");
    if (!err) {
      if (b->map_state == MapState::Pending) {
        // The request is aborted; its callback still runs once, at the next
        // poll, with a failure (the pending list keeps the buffer).
        b->fail_next_map = true;
      }
      // A pending request keeps its state here; maintain sets it to Unmapped when it reports the
      // failure. Changing it now would let a new request overwrite the stored callback and put the
      // buffer in the pending list twice.
      if (b->map_state != MapState::Pending) b->map_state = MapState::Unmapped;
    }
  }
  g.write_log_with([&](LogText& t) {
    t << "buffer_unmap " << id;
    if (err) t << " -> error: " << err->message;
  });
  return err;
}

// Only marks the buffer, so destroying it twice gives no error. The mark takes effect elsewhere:
// live_buffer refuses it, execute_pending_write skips writes queued for it, and maintain fails its
// pending mapping.
std::optional<CoreError> Core::buffer_destroy(BufferId id) {
  if (Recorder* r = g_->rec()) [[unlikely]] r->record(recording::Op::BufferDestroy, recording::BufferOnly{id});
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  std::optional<CoreError> err;
  auto b = g.lookup(g.buffers, id, err);
  if (b) b->destroyed = true;
  g.write_log_with([&](LogText& t) { t << "buffer_destroy " << id; });
  return err;
}

// Queued writes that no submit has taken yet are not part of the result, because they reach the
// buffer only when a submit runs them. An unknown id gives an empty vector.
std::vector<std::byte> Core::debug_read_buffer(BufferId id) {
  std::lock_guard<std::mutex> lock(g_->mutex);
  (void)g_->backend->work_progress(Backend::ALL_WORK);  // the bytes as all submitted work leaves them
  auto b = g_->find(g_->buffers, id);
  if (!b) return {};
  // Cut to the described size, since the storage may be longer than that.
  auto bytes = b->bytes().first(b->desc.size);
  return {bytes.begin(), bytes.end()};
}

// The layer is passed on as the z of the origin, with mip_slices as its limit. An unknown texture,
// mip or layer gives an empty vector instead of an error.
std::vector<std::byte> Core::debug_read_texture(TextureId id, std::uint32_t mip, std::uint32_t layer) {
  std::lock_guard<std::mutex> lock(g_->mutex);
  auto t = g_->find(g_->textures, id);
  if (!t || mip >= t->desc.mip_level_count || layer >= t->mip_slices(mip)) return {};
  return g_->backend->read_texture(t->target(mip, Origin3d{0, 0, layer}));
}

namespace {
// Marks the device lost (once) and hands over its lost callback, which the
// caller runs after unlocking; none when it was lost already.
DeviceLostCallback lose_device(Global& g, DeviceObj& dev, const std::string& message) {
  // A second loss changes nothing: the first message stays, and the null result keeps the callback
  // from running twice.
  if (dev.lost) return nullptr;
  dev.lost = true;
  dev.lost_message = message;
  g.write_log("device_lost " + to_string(dev.device) + " '" + message + "'");
  DeviceLostCallback cb = std::move(dev.lost_callback);
  // Cleared by hand, because a moved-from callback is not guaranteed to be empty.
  dev.lost_callback = nullptr;
  return cb;
}

// Drops what completed submissions kept alive, oldest first.
void release_completed(Global& g, DeviceObj& dev, const Backend::WorkProgress& progress) {
  // Entries are in the order of their work numbers, so the loop can stop at the first unfinished
  // one. With completed at 5, entries 3, 5 and 7 lose the first two. On a lost device nothing will
  // finish any more, so the whole list goes.
  while (!dev.in_flight.empty() && (dev.lost || dev.in_flight.front().work <= progress.completed)) {
    g.spare_object_lists.give_back(dev.in_flight.front().keep);
    dev.in_flight.erase(dev.in_flight.begin());
  }
}
}  // namespace

// Must be called with g.mutex held, and the returned functions must run after it is released,
// since they may call back into Core. The order of the result is mappings, compactions, work-done
// callbacks, device loss. A submit passes run_work_done as false and a poll passes true; wait
// blocks for all submitted work instead of only asking how far it got.
std::vector<std::function<void()>> maintain(Global& g, DeviceObj& dev, bool run_work_done, bool wait) {
  std::vector<std::function<void()>> out;
  Backend::WorkProgress progress = g.backend->work_progress(wait ? Backend::ALL_WORK : 0);
  DeviceLostCallback lost_callback;
  std::string lost_message;
  // Has to come before anything below is settled: the loops read dev.lost both to decide what is
  // done and to choose between success and failure.
  if (progress.lost) {
    lost_callback = lose_device(g, dev, progress.lost->message);
    lost_message = dev.lost_message;
  }
  // A lost device runs nothing more: all of its work counts as done.
  auto done = [&](std::uint64_t work) { return dev.lost || work <= progress.completed; };
  // Completed work: what it kept alive may go.
  if (run_work_done) release_completed(g, dev, progress);
  // In request order: a mapping still waiting holds back the later ones.
  std::size_t mapped = 0;
  // The loop stops at the first request whose work is unfinished. With completed at 6 and
  // map_after values 4, 9 and 6, only the first is settled; the third waits behind the second
  // although its own work is done.
  for (; mapped < dev.pending_maps.size() && done(dev.pending_maps[mapped]->map_after); ++mapped) {
    auto& b = dev.pending_maps[mapped];
    // The callback leaves the buffer before the state changes, so the buffer is ready to take a
    // new request with its own callback.
    MapCallback cb = std::move(b->pending_callback);
    b->pending_callback = nullptr;
    const bool fail = dev.lost || b->destroyed || b->fail_next_map;
    // Reset whatever the outcome, or an abort would also fail the buffer's next mapping.
    b->fail_next_map = false;
    if (fail) {
      // Back to Unmapped, so that a buffer whose request was aborted can be mapped again.
      b->map_state = MapState::Unmapped;
      std::string why = dev.lost ? "Device is lost" : b->destroyed ? "Buffer was destroyed" : "Mapping was aborted";
      g.write_log("map_complete " + to_string(BufferId{b->raw}) + " -> failed: " + why);
      // The closure owns both the callback and its text, because it runs after the lock is gone,
      // when the buffer may have been released. A request without a callback still changes state
      // and is logged.
      if (cb) out.push_back([cb = std::move(cb), why] { cb(buffer_access_error(why)); });
    } else {
      b->map_state = MapState::Mapped;
      g.write_log_with([&](LogText& t) { t << "map_complete " << BufferId{b->raw} << " -> mapped"; });
      // An empty optional tells the callback that the mapping succeeded.
      if (cb) out.push_back([cb = std::move(cb)] { cb(std::nullopt); });
    }
  }
  // Only the settled front part goes; it is erased after the loop so that the indexes stay valid
  // inside it.
  dev.pending_maps.erase(dev.pending_maps.begin(), dev.pending_maps.begin() + static_cast<std::ptrdiff_t>(mapped));
  // Compactions do not look at work progress: each pending one is settled by this call. A live
  // device makes it Ready, a lost one puts it back to Built and reports the loss.
  for (auto& blas : dev.pending_compactions) {
    CompactCallback cb = std::move(blas->compact_callback);
    blas->compact_callback = nullptr;
    if (dev.lost) {
      blas->state = CompactState::Built;
      if (cb) out.push_back([cb = std::move(cb)] { cb(device_lost_error("Device is lost")); });
    } else {
      blas->state = CompactState::Ready;
      if (cb) out.push_back([cb = std::move(cb)] { cb(std::nullopt); });
    }
  }
  dev.pending_compactions.clear();
  // Work-done callbacks are held back for a poll, so a submit never runs them.
  if (run_work_done) {
    std::size_t ran = 0;
    for (; ran < dev.work_done.size() && done(dev.work_done[ran].work); ++ran) {
      WorkDone& w = dev.work_done[ran];
      // The logged number is the submission index from when the callback was registered. Whether
      // it is due is decided by the backend's work number, which is a separate count.
      g.write_log_with([&](LogText& t) { t << "work_done after=" << w.after; });
      if (w.callback) out.push_back(std::move(w.callback));
    }
    dev.work_done.erase(dev.work_done.begin(), dev.work_done.begin() + static_cast<std::ptrdiff_t>(ran));
  }
  // Added last, so mappings and compactions that fail because of the loss report before the
  // device's own callback runs. The lambda is mutable because it moves its message out.
  if (lost_callback) {
    out.push_back([cb = std::move(lost_callback), message = std::move(lost_message)]() mutable {
      cb(DeviceLostReason::Unknown, std::move(message));
    });
  }
  return out;
}

// ---------------------------------------------------------------- queue

namespace {
// Works like live_buffer: an earlier error is kept, and the result is null whenever err is set.
// The check concerns the queue's device, whose first loss message is repeated to the caller.
std::shared_ptr<QueueObj> live_queue(Global& g, QueueId id, std::optional<CoreError>& err) {
  auto q = g.lookup(g.queues, id, err);
  if (q && q->dev->lost && !err) err = device_lost_error("Parent device is lost: " + q->dev->lost_message);
  return err ? nullptr : q;
}

// Shared by the direct, staged and validate-only writes. It expects a buffer that live_buffer has
// accepted and doesn't test for destruction itself. A size of 0 passes, even at an offset equal to
// the buffer's size.
std::optional<CoreError> check_write(BufferObj& b, std::uint64_t offset, std::uint64_t size) {
  if ((b.desc.usage & buffer_usage::COPY_DST) == 0) return validation_error("Buffer usage lacks COPY_DST");
  if (offset % COPY_BUFFER_ALIGNMENT != 0 || size % COPY_BUFFER_ALIGNMENT != 0) {
    return validation_error("Write range " + range_text(offset, size) + " is not a multiple of 4 bytes");
  }
  // Written as a subtraction so that offset + size can't wrap. In a buffer of 16 bytes, offset 12
  // leaves 4, so a write of 8 is refused.
  if (offset > b.desc.size || size > b.desc.size - offset) {
    return validation_error("Write range " + range_text(offset, size) + " is out of the buffer's bounds (size " +
                            std::to_string(b.desc.size) + ")");
  }
  // A pending mapping is refused as well, not only a finished one.
  if (b.map_state != MapState::Unmapped) return validation_error("Buffer is mapped and can't be written by the queue");
  return std::nullopt;
}
}  // namespace

// The data is copied before returning, so the caller may reuse its memory at once. Nothing reaches
// the buffer until the next accepted submit.
std::optional<CoreError> Core::queue_write_buffer(QueueId queue, BufferId buffer, std::uint64_t offset,
                                                  std::span<const std::byte> data) {
  if (Recorder* r = g_->rec()) [[unlikely]]
    r->record(recording::Op::WriteBuffer, recording::WriteBuffer{queue, buffer, offset, data});
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  std::optional<CoreError> err;
  auto q = live_queue(g, queue, err);
  auto b = live_buffer(g, buffer, err);
  if (!err) err = g.take_fault("queue_write_buffer");
  // b may be dereferenced because an empty err guarantees that both lookups succeeded.
  if (!err) err = check_write(*b, offset, data.size());
  if (err) {
    g.write_log("queue_write_buffer " + to_string(buffer) + " " + range_text(offset, data.size()) + " -> error: " + err->message);
    return err;
  }
  PendingWrite w;
  w.kind = PendingWrite::Kind::Buffer;
  w.buffer = b;
  w.offset = offset;
  std::vector<std::byte>& bytes = q->dev->pending_bytes;
  // The write stores a position, not a pointer, because later writes may make the vector
  // reallocate. It must be read before the insert: with 100 bytes already queued, a write of 12
  // gets bytes_at 100 and bytes_size 12.
  w.bytes_at = bytes.size();
  w.bytes_size = data.size();
  bytes.insert(bytes.end(), data.begin(), data.end());
  q->dev->pending_writes.push_back(std::move(w));
  g.write_log_with([&](LogText& t) { t << "queue_write_buffer " << buffer << ' ' << offset << ".." << offset + data.size(); });
  return std::nullopt;
}

// Runs the same checks as a real write but queues nothing. The log line says only that there was
// an error; the message goes back to the caller.
std::optional<CoreError> Core::queue_validate_write_buffer(QueueId queue, BufferId buffer, std::uint64_t offset,
                                                           std::uint64_t size) {
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  std::optional<CoreError> err;
  // The returned queue isn't needed; err carries the outcome, and a failure here makes the checks
  // below stop.
  live_queue(g, queue, err);
  auto b = live_buffer(g, buffer, err);
  if (!err) err = g.take_fault("queue_validate_write_buffer");
  if (!err) err = check_write(*b, offset, size);
  g.write_log("queue_validate_write_buffer " + to_string(buffer) + " " + range_text(offset, size) + (err ? " -> error" : ""));
  return err;
}

// The caller fills the returned span, then passes the id to queue_write_staging_buffer. That call
// gives the memory back, so the span must not be used after it.
fw::Expected<StagingBuffer, CoreError> Core::queue_create_staging_buffer_unrecorded(QueueId queue, std::uint64_t size) {
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  std::optional<CoreError> err;
  auto q = live_queue(g, queue, err);
  if (!err) err = g.take_fault("queue_create_staging_buffer");
  if (!err && size == 0) err = validation_error("Staging buffers must not be empty");
  if (err) {
    g.write_log("queue_create_staging_buffer " + std::to_string(size) + " -> error: " + err->message);
    return fw::unexpected(*err);
  }
  StagingBufferId id;
  auto s = g.make(g.staging, id, "");
  // Zeroed bytes, in storage kept from earlier writes: the staged bytes
  // join the queue's writes and come back when the write has run.
  s->memory = g.spare_bytes.take(size);
  s->memory.assign(size, std::byte{0});
  s->dev = q->dev->device;
  // Registered only once memory and device are set, so a lookup by id finds a complete object.
  g.register_object(g.staging, id, s, "");
  g.write_log_with([&](LogText& t) { t << "queue_create_staging_buffer " << size << " -> " << id; });
  // The span points into the object's own vector, which must not be resized while the caller holds
  // it.
  return StagingBuffer{id, std::span<std::byte>(s->memory)};
}

// Uses up the staging buffer whether or not the write is accepted: after an error the id is gone
// too, and a retry needs a new one.
std::optional<CoreError> Core::queue_write_staging_buffer(QueueId queue, BufferId buffer, std::uint64_t offset,
                                                          StagingBufferId staging) {
  // The recorder needs the staged bytes now, because the call below gives that memory away.
  if (Recorder* r = g_->rec()) [[unlikely]]
    r->record(recording::Op::WriteStagingBuffer, recording::WriteStagingBuffer{queue, buffer, offset, staging, r->staging_memory(staging)});
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  std::optional<CoreError> err;
  auto q = live_queue(g, queue, err);
  auto b = live_buffer(g, buffer, err);
  auto s = g.lookup(g.staging, staging, err);
  if (!err) err = g.take_fault("queue_write_staging_buffer");
  // The length of the write is the whole staging buffer; there is no separate size to pass.
  if (!err) err = check_write(*b, offset, s->memory.size());
  if (!err) {
    PendingWrite w;
    w.kind = PendingWrite::Kind::Staged;
    w.buffer = b;
    w.offset = offset;
    std::vector<std::byte>& bytes = q->dev->pending_bytes;
    w.bytes_at = bytes.size();
    w.bytes_size = s->memory.size();
    // Copied into the same store as direct writes, so both kinds run in the order in which they
    // were made.
    bytes.insert(bytes.end(), s->memory.begin(), s->memory.end());
    q->dev->pending_writes.push_back(std::move(w));
  }
  // Must follow the copy above, since it hands the staging memory back to the spare pool. It runs
  // after a refused write too, so the storage isn't lost.
  if (s) g.spare_bytes.give_back(s->memory);
  // The staged bytes are the queue's now; the staging buffer is gone.
  if (auto it = g.staging.entries.find(staging.raw); it != g.staging.entries.end()) {
    std::shared_ptr<StagingObj> gone;
    g.staging.remove(it, gone);
  }
  g.write_log_with([&](LogText& t) {
    t << "queue_write_staging_buffer " << buffer << " +" << offset << ' ' << staging;
    if (err) t << " -> error: " << err->message;
  });
  return err;
}

namespace {
// Checks a texel copy region against a texture; fills the block geometry.
std::optional<CoreError> check_texture_region(TextureObj& t, const TexelCopyTextureInfo& info, const Extent3d& size) {
  // The mip level has to be checked first: the sizes below are computed from it.
  if (info.mip_level >= t.desc.mip_level_count) return validation_error("Mip level " + std::to_string(info.mip_level) + " is out of range");
  const FormatFacts& f = t.facts;
  if (info.origin.x % f.block_width != 0 || info.origin.y % f.block_height != 0 || size.width % f.block_width != 0 ||
      size.height % f.block_height != 0) {
    return validation_error("Copy origin and size must be multiples of the format's block size");
  }
  // The mip size is rounded up to whole blocks, because a block-compressed copy has to cover the
  // partly used block at the edge. A mip 10 texels wide with blocks of 4 gives (10 + 3) / 4 * 4 =
  // 12, so a copy of width 12 from x = 0 is accepted.
  const std::uint32_t w = (t.mip_width(info.mip_level) + f.block_width - 1) / f.block_width * f.block_width;
  const std::uint32_t h = (t.mip_height(info.mip_level) + f.block_height - 1) / f.block_height * f.block_height;
  if (info.origin.x + size.width > w || info.origin.y + size.height > h ||
      info.origin.z + size.depth_or_array_layers > t.mip_slices(info.mip_level)) {
    return validation_error("Copy region is out of the texture's bounds");
  }
  if (t.desc.sample_count != 1) return validation_error("Multisampled textures can't be copied");
  if (f.has_depth && f.has_stencil) return validation_error("Copies of combined depth-stencil formats are not supported");
  return std::nullopt;
}

// Bytes a buffer must hold for a copy with this layout.
std::optional<CoreError> check_buffer_layout(const TextureObj& t, const TexelCopyBufferLayout& layout, const Extent3d& size,
                                             std::uint64_t buffer_size, bool aligned_rows, std::uint64_t& row_bytes,
                                             std::uint64_t& bytes_per_row, std::uint64_t& rows_per_image) {
  const FormatFacts& f = t.facts;
  // Works in rows of blocks, not texels. The three results are set before the first check, so they
  // hold values even when an error is returned, but only a success makes them usable.
  row_bytes = static_cast<std::uint64_t>(size.width / f.block_width) * f.block_bytes;
  const std::uint64_t rows = size.height / f.block_height;
  // Missing values mean tightly packed data: the pitch is one row of the copy and an image is as
  // tall as the copy.
  bytes_per_row = layout.bytes_per_row.value_or(static_cast<std::uint32_t>(row_bytes));
  rows_per_image = layout.rows_per_image.value_or(static_cast<std::uint32_t>(rows));
  // The pitch alignment applies only when the caller asks for aligned rows. Texture writes from
  // host memory pass false, so a pitch of 40 is fine there.
  if (aligned_rows && layout.bytes_per_row && *layout.bytes_per_row % COPY_BYTES_PER_ROW_ALIGNMENT != 0) {
    return validation_error("Bytes per row (" + std::to_string(*layout.bytes_per_row) + ") must be a multiple of 256");
  }
  // The pitch may be left out only when there is a single row in a single layer, where it is never
  // used to step on.
  if ((rows > 1 || size.depth_or_array_layers > 1) && !layout.bytes_per_row) return validation_error("Bytes per row must be given for copies of several rows");
  if (aligned_rows && !layout.bytes_per_row && row_bytes % COPY_BYTES_PER_ROW_ALIGNMENT != 0 && rows > 1) {
    return validation_error("Bytes per row must be a multiple of 256");
  }
  if (bytes_per_row < row_bytes) return validation_error("Bytes per row is smaller than one row of the copy");
  if (rows_per_image < rows) return validation_error("Rows per image is smaller than the copy height");
  // An empty copy needs no bytes. Leaving here also keeps the subtractions below from wrapping,
  // since rows and layers are now at least 1.
  if (size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0) return std::nullopt;
  // The last image is counted only up to its last row, and that row without its padding. For
  // 40-byte rows with a pitch of 256, 3 rows, 2 layers, 4 rows per image and offset 0: 256 * 4 * 1
  // + 256 * 2 + 40 = 1576 bytes.
  const std::uint64_t needed = layout.offset + bytes_per_row * rows_per_image * (size.depth_or_array_layers - 1) +
                               bytes_per_row * (rows - 1) + row_bytes;
  if (needed > buffer_size) {
    return validation_error("Copy needs " + std::to_string(needed) + " bytes of a buffer of " + std::to_string(buffer_size));
  }
  return std::nullopt;
}
}  // namespace

// Repacks the caller's rows tightly into the device's byte store and queues the write for the next
// submit. Pitch and padding matter only for reading the source and are not kept.
std::optional<CoreError> Core::queue_write_texture(QueueId queue, const TexelCopyTextureInfo& destination,
                                                   std::span<const std::byte> data, const TexelCopyBufferLayout& layout,
                                                   const Extent3d& size) {
  if (Recorder* r = g_->rec()) [[unlikely]]
    r->record(recording::Op::WriteTexture, recording::WriteTexture{queue, destination, data, layout, size});
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  std::optional<CoreError> err;
  auto q = live_queue(g, queue, err);
  auto t = g.lookup(g.textures, destination.texture, err);
  if (!err) err = g.take_fault("queue_write_texture");
  if (!err && (t->desc.usage & texture_usage::COPY_DST) == 0) err = validation_error("Texture usage lacks COPY_DST");
  if (!err) err = check_texture_region(*t, destination, size);
  std::uint64_t row_bytes = 0, bpr = 0, rpi = 0;
  // The data itself plays the part of the buffer, so layout.offset counts from its first byte.
  // Passing this check is what keeps the iterators of the copy loop inside data.
  if (!err) err = check_buffer_layout(*t, layout, size, data.size(), false, row_bytes, bpr, rpi);
  if (err) {
    g.write_log("queue_write_texture " + to_string(destination.texture) + " -> error: " + err->message);
    return err;
  }
  PendingWrite w;
  w.kind = PendingWrite::Kind::Texture;
  w.texture = t;
  w.texture_dst = destination;
  w.extent = size;
  std::vector<std::byte>& bytes = q->dev->pending_bytes;
  w.bytes_at = bytes.size();
  // Rows of blocks: a height of 64 with blocks 4 high gives 16.
  const std::uint64_t rows = size.height / t->facts.block_height;
  for (std::uint32_t z = 0; z < size.depth_or_array_layers; ++z) {
    for (std::uint64_t r = 0; r < rows; ++r) {
      // Finds the row in the padded source. With a pitch of 256, 4 rows per image and offset 0,
      // layer 1 and row 2 start at 1024 + 512 = 1536. bpr is 64 bits wide, so the products are
      // too.
      const std::uint64_t at = layout.offset + z * bpr * rpi + r * bpr;
      bytes.insert(bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + row_bytes));
    }
  }
  // Measured after the loop because the padding was left out: 2 layers of 3 rows of 40 bytes make
  // 240. An empty copy queues a write of 0 bytes.
  w.bytes_size = bytes.size() - w.bytes_at;
  q->dev->pending_writes.push_back(std::move(w));
  g.write_log_with([&](LogText& t) {
    t << "queue_write_texture " << destination.texture << " mip=" << destination.mip_level << " origin=" << destination.origin.x
      << ',' << destination.origin.y << ',' << destination.origin.z << " size=" << size.width << 'x' << size.height << 'x'
      << size.depth_or_array_layers;
  });
  return std::nullopt;
}

// The caller cuts bytes out of the device's store using bytes_at and bytes_size of the write, so
// the positions in w are not looked at again here.
void execute_pending_write(Global& g, CommandExecutor& ex, const PendingWrite& w, std::span<const std::byte> bytes) {
  switch (w.kind) {
    case PendingWrite::Kind::Buffer:
    case PendingWrite::Kind::Staged: {
      // The buffer may have been destroyed between queueing and submit; its write is then skipped
      // without an error. The log line below is written either way.
      if (!w.buffer->destroyed) ex.write_buffer(BufferTarget{w.buffer->memory.get(), w.offset}, bytes);
      g.write_log_with([&](LogText& t) {
        t << (w.kind == PendingWrite::Kind::Buffer ? "exec write_buffer " : "exec staged_write ") << BufferId{w.buffer->raw} << ' ' << w.offset
          << ".." << w.offset + bytes.size();
      });
      break;
    }
    case PendingWrite::Kind::Texture: {
      // No pitch is passed, because the rows were packed tightly when the write was queued.
      ex.write_texture(w.texture->target(w.texture_dst.mip_level, w.texture_dst.origin), bytes, w.extent);
      g.write_log_with([&](LogText& t) { t << "exec write_texture " << TextureId{w.texture->raw} << ' ' << bytes.size() << " bytes"; });
      break;
    }
  }
}

namespace {
// A device query set takes the write on the device; otherwise the back
// end's clock gives the value now.
void write_timestamp(Global& g, CommandExecutor& ex, QuerySetObj& set, std::uint32_t index) {
  // On a host back end the value goes into the set's own array at once, and ResolveQuerySet later
  // copies it from there.
  if (set.native) ex.write_timestamp(set.native.get(), index);
  else set.values[index] = g.backend->next_timestamp();
}
}  // namespace

// Expects commands that were validated while recording and reports no errors itself. The commands
// are left in place; release_executed takes their references afterwards, so it must not run before
// this.
void execute_commands(Global& g, CommandExecutor& ex, CommandList& commands) {
  for (ExecCommand& c : commands) {
    using K = ExecCommand::Kind;
    switch (c.kind) {
      case K::CopyBufferToBuffer:
        ex.copy_buffer_to_buffer(BufferTarget{c.src_buffer->memory.get(), c.src_offset}, BufferTarget{c.dst_buffer->memory.get(), c.dst_offset},
                                 c.size);
        g.write_log_with([&](LogText& t) {
          t << "exec copy_buffer_to_buffer " << BufferId{c.src_buffer->raw} << ' ' << c.src_offset << ".." << c.src_offset + c.size << " -> "
            << BufferId{c.dst_buffer->raw} << " +" << c.dst_offset;
        });
        break;
      case K::CopyTextureToBuffer: {
        // An absent pitch is read as 0, and c.size is then used in its place. Rows per image falls
        // back to the height of the copy in blocks.
        const std::uint64_t bpr = c.buffer_layout.bytes_per_row.value_or(0);
        const std::uint64_t rpi = c.buffer_layout.rows_per_image.value_or(c.extent.height / c.src_texture->facts.block_height);
        ex.copy_texture_to_buffer(c.src_texture->target(c.src_tex_info.mip_level, c.src_tex_info.origin),
                                  BufferTarget{c.dst_buffer->memory.get(), c.buffer_layout.offset}, bpr == 0 ? c.size : bpr, rpi, c.extent);
        g.write_log_with([&](LogText& t) {
          t << "exec copy_texture_to_buffer " << TextureId{c.src_texture->raw} << " -> " << BufferId{c.dst_buffer->raw}
            << " pitch=" << (bpr == 0 ? c.size : bpr);
        });
        break;
      }
      case K::CopyBufferToTexture: {
        const std::uint64_t bpr = c.buffer_layout.bytes_per_row.value_or(0);
        const std::uint64_t rpi = c.buffer_layout.rows_per_image.value_or(c.extent.height / c.dst_texture->facts.block_height);
        ex.copy_buffer_to_texture(BufferTarget{c.src_buffer->memory.get(), c.buffer_layout.offset}, bpr == 0 ? c.size : bpr, rpi,
                                  c.dst_texture->target(c.dst_tex_info.mip_level, c.dst_tex_info.origin), c.extent);
        g.write_log_with([&](LogText& t) { t << "exec copy_buffer_to_texture " << BufferId{c.src_buffer->raw} << " -> " << TextureId{c.dst_texture->raw}; });
        break;
      }
      case K::CopyTextureToTexture: {
        ex.copy_texture_to_texture(c.src_texture->target(c.src_tex_info.mip_level, c.src_tex_info.origin),
                                   c.dst_texture->target(c.dst_tex_info.mip_level, c.dst_tex_info.origin), c.extent);
        g.write_log_with([&](LogText& t) { t << "exec copy_texture_to_texture " << TextureId{c.src_texture->raw} << " -> " << TextureId{c.dst_texture->raw}; });
        break;
      }
      case K::ClearBuffer:
        ex.fill_buffer(BufferTarget{c.dst_buffer->memory.get(), c.dst_offset}, c.size, std::byte{0});
        g.write_log_with([&](LogText& t) { t << "exec clear_buffer " << BufferId{c.dst_buffer->raw} << ' ' << c.dst_offset << ".." << c.dst_offset + c.size; });
        break;
      case K::ResolveQuerySet:
        // A native set is resolved by the device. Otherwise the values are already in host memory
        // and are written as plain bytes.
        if (c.query_set->native) {
          ex.resolve_query_set(c.query_set->native.get(), c.first, c.count, BufferTarget{c.dst_buffer->memory.get(), c.dst_offset});
        } else {
          const std::size_t words = query_result_words(c.query_set->desc);
          // One query may take several values, so both ends of the range are scaled. With 2 words
          // per query, first 3 and count 2 select values 6 to 9.
          ex.write_buffer(BufferTarget{c.dst_buffer->memory.get(), c.dst_offset},
                          std::as_bytes(std::span(c.query_set->values).subspan(c.first * words, c.count * words)));
        }
        g.write_log_with([&](LogText& t) { t << "exec resolve_query_set " << QuerySetId{c.query_set->raw} << ' ' << c.first << '+' << c.count; });
        break;
      case K::WriteTimestamp:
        write_timestamp(g, ex, *c.query_set, c.first);
        g.write_log_with([&](LogText& t) { t << "exec write_timestamp " << QuerySetId{c.query_set->raw} << '[' << c.first << ']'; });
        break;
      case K::DebugGroup:
      case K::Transition:
        g.write_log_with([&](LogText& t) { t << "exec " << c.text; });
        break;
      case K::BuildAccelerationStructures:
        for (auto& b : c.built_blas) {
          // Only a structure that was not built yet moves on. Building one again leaves a later
          // compaction state as it is.
          if (b->state == CompactState::NotBuilt) b->state = CompactState::Built;
        }
        for (auto& t : c.built_tlas) t->built = true;
        g.write_log("exec build_acceleration_structures blas=" + std::to_string(c.built_blas.size()) +
                    " tlas=" + std::to_string(c.built_tlas.size()));
        break;
      case K::RenderPass:
      case K::ComputePass: {
        const bool render = c.kind == K::RenderPass;
        g.write_log_with([&](LogText& t) { t << "exec begin_" << (render ? "render" : "compute") << "_pass '" << c.text << '\''; });
        // Taken before the clears and the pass itself; the matching end timestamp comes after the
        // pass has ended, so the two enclose all of it.
        if (c.timestamp_set && c.timestamp_writes && c.timestamp_writes->beginning_of_pass_write_index) {
          write_timestamp(g, ex, *c.timestamp_set, *c.timestamp_writes->beginning_of_pass_write_index);
        }
        // Clears run as separate commands before the pass begins, so its draws see the cleared
        // content.
        for (auto& clear : c.clears) {
          TextureObj& t = *clear.view->texture;
          ex.clear_texture(t.target(clear.view->base_mip, Origin3d{0, 0, clear.view->base_layer}), clear.view->layer_count,
                           clear.texel.view(), clear.mask.view(), clear.value);
          g.write_log_with([&](LogText& l) { l << "exec clear " << TextureViewId{clear.view->raw} << " of " << TextureId{t.raw}; });
        }
        // Objects the pass uses, by raw id: the pass keeps them alive even
        // when their ids were dropped after recording.
        auto& used = g.pass_objects;
        // The vector is shared through Global to save allocations, so it is emptied for each pass.
        // Its plain pointers stay valid because c.keep owns the objects until release_executed.
        used.clear();
        for (const auto& o : c.keep) used.emplace_back(o->raw, o.get());
        std::sort(used.begin(), used.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        auto object_of = [&](std::uint64_t raw) -> ObjectBase* {
          // lower_bound finds the first id that isn't smaller, hence the test for equality. With
          // ids 3, 7 and 9, a search for 5 lands on 7 and gives null.
          auto it = std::lower_bound(used.begin(), used.end(), raw, [](const auto& e, std::uint64_t r) { return e.first < r; });
          return it == used.end() || it->first != raw ? nullptr : it->second;
        };
        auto native_of = [&](std::uint64_t raw) -> NativeObject* {
          ObjectBase* o = object_of(raw);
          return o ? o->native.get() : nullptr;
        };
        auto buffer_at = [&](std::uint64_t raw, std::uint64_t offset) {
          // The cast is unchecked: the id in the command must be that of a buffer. An id that
          // isn't in the list gives a target with null memory.
          auto* b = static_cast<BufferObj*>(object_of(raw));
          return BufferTarget{b ? b->memory.get() : nullptr, offset};
        };
        if (render) {
          // Reused between passes: every field is set again, the colours'
          // storage kept.
          RenderPassTargets& targets = g.pass_targets;
          targets.colors.clear();
          targets.depth_stencil.reset();
          targets.width = targets.height = 0;
          targets.layers = 1;
          // The attachment holds plain pointers into the texture and view, which the command keeps
          // alive while the pass runs. The two resolve fields stay null without a resolve view.
          auto attachment = [](const ExecCommand::Attachment& a) {
            TextureObj& t = *a.view->texture;
            PassAttachment p{t.memory.get(), &t.layout, a.view->native.get(), nullptr, nullptr};
            if (a.resolve) {
              p.resolve_texture = a.resolve->texture->memory.get();
              p.resolve_view = a.resolve->native.get();
            }
            return p;
          };
          const ExecCommand::Attachment* first = nullptr;
          for (const auto& a : c.colour_attachments) {
            // Empty slots are passed on as empty, not skipped, so the later colours keep their
            // index: in the list A, none, B, the last stays at slot 2.
            targets.colors.push_back(a ? std::optional<PassAttachment>(attachment(*a)) : std::nullopt);
            // The first attachment present gives the pass its size, colours before depth. Without
            // any, width and height stay 0 and layers stays 1.
            if (a && !first) first = &*a;
          }
          if (c.depth_attachment) {
            targets.depth_stencil = attachment(*c.depth_attachment);
            if (!first) first = &*c.depth_attachment;
          }
          targets.depth_read_only = c.depth_read_only;
          targets.stencil_read_only = c.stencil_read_only;
          if (first) {
            targets.width = first->view->texture->mip_width(first->view->base_mip);
            targets.height = first->view->texture->mip_height(first->view->base_mip);
            targets.layers = first->view->layer_count;
          }
          ex.begin_render_pass(targets);
        } else {
          ex.begin_compute_pass();
        }
        std::shared_ptr<ComputePipelineObj> pipeline;
        // Host kernels read the buffers of group 0, the only group kept here.
        std::shared_ptr<BindGroupObj> group_zero;
        const PassCommandList& pass_commands = c.pass_commands;
        PassCommand unpacked;
        for (std::size_t at = 0; at < pass_commands.size(); ++at) {
          using Op = PassCommand::Op;
          // An entry is either stored whole or in compact form; whole returns null for the compact
          // ones.
          const bool compact = pass_commands.whole(at) == nullptr;
          // A run of compact draws or dispatches goes over in one call.
          if (compact && (pass_commands.op(at) == Op::Draw || (pass_commands.op(at) == Op::Dispatch && g.kernels.empty()))) {
            // Dispatches are joined only while no host kernel is registered, because a kernel has
            // to run after each single dispatch. Otherwise they go through the switch one at a
            // time.
            const std::span<const CompactPassCommand> run = pass_commands.compact_run(at);
            g.write_pass_log(run);
            if (pass_commands.op(at) == Op::Draw) ex.draws(run);
            else ex.dispatches(run);
            // The loop adds the last step itself: a run of 4 starting at 5 sets at to 8, and the
            // next turn starts at 9.
            at += run.size() - 1;
            continue;
          }
          // A compact entry is expanded into the variable outside the loop, so pc can refer to
          // either form. The reference is good for this turn only, as the next compact entry
          // overwrites it.
          if (compact) unpacked = pass_commands[at];
          const PassCommand& pc = compact ? unpacked : *pass_commands.whole(at);
          switch (pc.op) {
            case Op::SetPipeline:
              // Kept only for host kernels, which are found by module and entry point. A render
              // pass leaves it null.
              if (!render) pipeline = g.find(g.compute_pipelines, ComputePipelineId{pc.object});
              ex.set_pipeline(native_of(pc.object));
              break;
            case Op::SetBindGroup:
              // Object 0 unbinds the group. Without kernels nobody reads the buffers on the host,
              // so the lookup is spared.
              if (pc.args[0] == 0 && !g.kernels.empty()) group_zero = pc.object ? g.find(g.bind_groups, BindGroupId{pc.object}) : nullptr;
              ex.set_bind_group(static_cast<std::uint32_t>(pc.args[0]), pc.object ? native_of(pc.object) : nullptr, pc.offsets);
              break;
            case Op::SetImmediates:
              // The immediate data travels in the offsets list of the command, the same field that
              // holds dynamic offsets for SetBindGroup.
              ex.set_immediates(static_cast<std::uint32_t>(pc.args[0]), pc.offsets);
              break;
            case Op::SetVertexBuffer:
              // A slot without a buffer isn't passed on to the executor at all.
              if (pc.object != 0) ex.set_vertex_buffer(static_cast<std::uint32_t>(pc.args[0]), buffer_at(pc.object, pc.args[1]), pc.args[2]);
              break;
            case Op::SetIndexBuffer:
              // The arguments are format, offset and size in that order, unlike the vertex buffer,
              // where the first is the slot.
              ex.set_index_buffer(buffer_at(pc.object, pc.args[1]), static_cast<IndexFormat>(pc.args[0]), pc.args[2]);
              break;
            case Op::SetViewport:
              ex.set_viewport({pc.floats[0], pc.floats[1], pc.floats[2], pc.floats[3], pc.floats[4], pc.floats[5]});
              break;
            case Op::SetScissorRect:
              ex.set_scissor_rect(static_cast<std::uint32_t>(pc.args[0]), static_cast<std::uint32_t>(pc.args[1]),
                                  static_cast<std::uint32_t>(pc.args[2]), static_cast<std::uint32_t>(pc.args[3]));
              break;
            case Op::SetBlendConstant:
              ex.set_blend_constant({pc.floats[0], pc.floats[1], pc.floats[2], pc.floats[3]});
              break;
            case Op::SetStencilReference:
              ex.set_stencil_reference(static_cast<std::uint32_t>(pc.args[0]));
              break;
            case Op::Draw:
              g.write_pass_log(pc.op, pc.args);
              ex.draw(static_cast<std::uint32_t>(pc.args[0]), static_cast<std::uint32_t>(pc.args[1]), static_cast<std::uint32_t>(pc.args[2]),
                      static_cast<std::uint32_t>(pc.args[3]));
              break;
            case Op::DrawIndexed:
              g.write_pass_log(pc.op, pc.args);
              // The fourth argument is cast to a signed type, unlike the others, so that a
              // negative base vertex keeps its value.
              ex.draw_indexed(static_cast<std::uint32_t>(pc.args[0]), static_cast<std::uint32_t>(pc.args[1]),
                              static_cast<std::uint32_t>(pc.args[2]), static_cast<std::int32_t>(pc.args[3]),
                              static_cast<std::uint32_t>(pc.args[4]));
              break;
            case Op::DrawIndexedIndirect:
            case Op::MultiDrawIndirect:
            case Op::MultiDrawIndexedIndirect:
            case Op::MultiDrawIndirectCount:
            case Op::MultiDrawIndexedIndirectCount:
              g.write_log_with([&](LogText& t) { t << "draw_indirect op=" << static_cast<int>(pc.op) << ' ' << BufferId{pc.object} << " +" << pc.args[0]; });
              // The counted forms read the number of draws from a second buffer, object2 at
              // args[1], and args[2] is passed along with it.
              if (pc.op == Op::MultiDrawIndirectCount || pc.op == Op::MultiDrawIndexedIndirectCount) {
                ex.draw_indirect_count(buffer_at(pc.object, pc.args[0]), buffer_at(pc.object2, pc.args[1]),
                                       static_cast<std::uint32_t>(pc.args[2]), pc.op == Op::MultiDrawIndexedIndirectCount);
              } else {
                // DrawIndexedIndirect is always one draw; the multi forms take their number from
                // args[1]. The last argument says whether the draws are indexed, which here holds
                // for all but MultiDrawIndirect.
                ex.draw_indirect(buffer_at(pc.object, pc.args[0]),
                                 pc.op == Op::DrawIndexedIndirect ? 1u : static_cast<std::uint32_t>(pc.args[1]),
                                 pc.op != Op::MultiDrawIndirect);
              }
              break;
            case Op::Dispatch: {
              // Host kernels run after each dispatch and log their own line.
              g.write_pass_log(pc.op, pc.args);
              ex.dispatch(static_cast<std::uint32_t>(pc.args[0]), static_cast<std::uint32_t>(pc.args[1]),
                          static_cast<std::uint32_t>(pc.args[2]));
              if (pipeline && !g.kernels.empty()) {
                // A pipeline without a registered kernel is normal: the dispatch has gone to the
                // executor already and nothing more happens.
                auto k = g.kernels.find({pipeline->module->raw, pipeline->entry_point});
                if (k != g.kernels.end()) {
                  std::vector<KernelBinding> bindings;
                  if (auto bg = group_zero) {
                    // The kernel gets spans over the buffers' own bytes, so what it writes is seen
                    // by the dispatches and copies that follow. With no group 0 bound, it is
                    // called with an empty list.
                    for (auto& bb : bg->buffers) bindings.push_back(KernelBinding{bb.binding, bb.buffer->bytes().subspan(bb.offset, bb.size)});
                  }
                  k->second(bindings, static_cast<std::uint32_t>(pc.args[0]), static_cast<std::uint32_t>(pc.args[1]),
                            static_cast<std::uint32_t>(pc.args[2]));
                  g.write_log("host_kernel " + pipeline->entry_point);
                }
              }
              break;
            }
            case Op::DispatchIndirect:
              g.write_log_with([&](LogText& t) { t << "dispatch_indirect " << BufferId{pc.object} << " +" << pc.args[0]; });
              ex.dispatch_indirect(buffer_at(pc.object, pc.args[0]));
              break;
            case Op::WriteTimestamp:
              // A set that isn't among the objects of the pass is skipped.
              if (ObjectBase* set = object_of(pc.object)) {
                write_timestamp(g, ex, static_cast<QuerySetObj&>(*set), static_cast<std::uint32_t>(pc.args[0]));
              }
              break;
            case Op::BeginPipelineStatistics:
              // Host back ends count nothing: their statistics stay zero.
              ex.begin_pipeline_statistics(native_of(pc.object), static_cast<std::uint32_t>(pc.args[0]));
              break;
            case Op::EndPipelineStatistics:
              ex.end_pipeline_statistics();
              break;
            // Other commands have no effect at execution and leave no log line.
            default:
              break;
          }
        }
        if (render) ex.end_render_pass();
        else ex.end_compute_pass();
        if (c.timestamp_set && c.timestamp_writes && c.timestamp_writes->end_of_pass_write_index) {
          write_timestamp(g, ex, *c.timestamp_set, *c.timestamp_writes->end_of_pass_write_index);
        }
        g.write_log_with([&](LogText& t) { t << "exec end_" << (render ? "render" : "compute") << "_pass '" << c.text << '\''; });
        break;
      }
    }
  }
}

// Moves every object reference out of the executed commands into keep, which the in-flight list
// then holds until the work is complete. The emptied lists go back to the spare pools for later
// recordings. Must run after execute_commands, since the commands are of no use afterwards.
void CommandBufferObj::release_executed(Global& g, std::vector<std::shared_ptr<ObjectBase>>& keep) {
  give_back_pass_lists();
  auto hold = [&](auto& object) {
    // Moved rather than copied, so the command lets go of its object. Null references are left out
    // of keep.
    if (object) keep.push_back(std::move(object));
  };
  auto hold_attachment = [&](std::optional<ExecCommand::Attachment>& a) {
    if (!a) return;
    hold(a->view);
    hold(a->resolve);
  };
  for (ExecCommand& c : commands) {
    hold(c.src_buffer);
    hold(c.dst_buffer);
    hold(c.src_texture);
    hold(c.dst_texture);
    hold(c.query_set);
    hold(c.timestamp_set);
    for (auto& b : c.built_blas) hold(b);
    for (auto& t : c.built_tlas) hold(t);
    for (auto& clear : c.clears) hold(clear.view);
    for (auto& a : c.colour_attachments) hold_attachment(a);
    hold_attachment(c.depth_attachment);
    for (auto& o : c.keep) hold(o);
    // The lists are given back only after the loops above have moved out what they held.
    g.spare_object_lists.give_back(c.keep);
    g.spare_clears.give_back(c.clears);
    g.spare_attachments.give_back(c.colour_attachments);
  }
  // Comes last, because the loop above still walks through this list.
  g.spare_command_lists.give_back(commands);
}

// Accepts all of the command buffers or none. If one is refused, nothing runs, the queued writes
// stay for a later submit, and the returned index is that of the last accepted one.
std::pair<SubmissionIndex, std::optional<CoreError>> Core::queue_submit_unrecorded(QueueId queue,
                                                                        std::span<const CommandBufferId> command_buffers) {
  Global& g = *g_;
  std::vector<std::function<void()>> completions;
  SubmissionIndex index = 0;
  std::optional<CoreError> result;
  DeviceLostCallback lost_callback;
  std::string lost_message;
  {
    std::lock_guard<std::mutex> lock(g.mutex);
    std::optional<CoreError> err;
    auto q = live_queue(g, queue, err);
    // The log line's head and its list of command buffers.
    auto submit_line = [&](LogText& t) {
      t << "queue_submit " << queue << " [";
      for (std::size_t i = 0; i < command_buffers.size(); ++i) {
        if (i != 0) t << ',';
        t << command_buffers[i];
      }
      t << "] -> ";
    };
    // Without a live queue there is no device to maintain, so the call ends here. find ignores the
    // loss, so a lost device still reports its last accepted index; an unknown queue gives 0.
    if (!q) {
      g.write_log_with([&](LogText& t) {
        submit_line(t);
        t << "error: " << err->message;
      });
      auto raw_q = g.find(g.queues, queue);
      return {raw_q ? raw_q->dev->last_successful : 0, err};
    }
    DeviceObj& dev = *q->dev;
    std::vector<CoreError> errors;
    if (auto f = g.take_fault("queue_submit")) errors.push_back(*f);
    // A list kept in Global to save allocations. It is emptied again before the lock is released,
    // so it doesn't keep command buffers alive between submits.
    std::vector<std::shared_ptr<CommandBufferObj>>& cbs = g.submitting;
    cbs.clear();
    for (auto id : command_buffers) {
      std::optional<CoreError> e;
      auto cb = g.lookup(g.command_buffers, id, e);
      if (e) {
        errors.push_back(*e);
        // The loop goes on after an error, so the caller learns of every refused command buffer at
        // once.
        continue;
      }
      if (cb->submitted) {
        errors.push_back(validation_error(to_string(id) + " was refused", encoder_state_error(EncoderStateError::Submitted)));
        continue;
      }
      cbs.push_back(cb);
    }
    if (!errors.empty()) {
      // A single error is returned as it is; only two or more are wrapped in a collection.
      result = errors.size() == 1 ? errors[0] : error_collection(std::move(errors));
      index = dev.last_successful;
      g.write_log_with([&](LogText& t) {
        submit_line(t);
        t << index << " error: " << result->message;
      });
    } else {
      // Indexes grow by one per accepted submit, so a refused one uses up no number. They are
      // separate from the backend's work numbers, which decide when something is complete.
      index = ++dev.last_submission;
      dev.last_successful = index;
      g.write_log_with([&](LogText& t) {
        submit_line(t);
        t << index;
      });
      // Queue writes first, in the order they were made, then the command
      // buffers in submission order.
      std::vector<std::shared_ptr<ObjectBase>> keep = g.spare_object_lists.take();
      std::unique_ptr<CommandExecutor> ex = g.backend->begin_execution();
      // The view covers the store as it stands, so nothing may be appended to it until the loop
      // below is done.
      const std::span<const std::byte> pending_bytes(dev.pending_bytes);
      for (auto& w : dev.pending_writes) {
        execute_pending_write(g, *ex, w, pending_bytes.subspan(w.bytes_at, w.bytes_size));
        // The reference moves to keep only after the write has run, because execute_pending_write
        // still reads it.
        if (w.buffer) keep.push_back(std::move(w.buffer));
        if (w.texture) keep.push_back(std::move(w.texture));
      }
      dev.pending_writes.clear();
      dev.pending_bytes.clear();
      // A load's uploads must not pin their memory for the rest of the run.
      if (dev.pending_bytes.capacity() > DeviceObj::MAX_KEPT_PENDING_BYTES) std::vector<std::byte>().swap(dev.pending_bytes);
      for (auto& cb : cbs) {
        execute_commands(g, *ex, cb->commands);
        // Set only now, when the commands have run. A later submit of the same id is then refused,
        // as its commands are gone.
        cb->submitted = true;
        cb->release_executed(g, keep);
      }
      auto lost = ex->finish();
      // The device runs this work while the host goes on. One submission
      // stays in flight beyond it: the one before must complete now (it
      // ran while this one was recorded), so a renderer that submits
      // without polling keeps at most two submissions' objects alive. On a
      // host back end all of it has completed already.
      const std::uint64_t before = dev.in_flight.empty() ? 0 : dev.in_flight.back().work;
      Backend::WorkProgress progress = g.backend->work_progress(before);
      release_completed(g, dev, progress);
      // progress was read after finish, so its submitted number covers this submission's work. The
      // older entries were released just before, which keeps the list in work order.
      dev.in_flight.push_back(InFlight{progress.submitted, std::move(keep)});
      // The loss may show up in finish or in the progress query; the one from finish is preferred.
      if (progress.lost && !lost) lost = std::move(progress.lost);
      // The device stopped while taking this work: it is lost from here on,
      // pending mappings fail and the lost callback runs once.
      if (lost) lost_callback = lose_device(g, dev, lost->message);
      lost_message = dev.lost_message;
    }
    cbs.clear();
    g.bind_group_cache.end_submission();
    // Runs after a refused submit too, so mappings whose work is done are settled either way.
    completions = maintain(g, dev, false);
  }
  // The mutex isn't recursive and a callback may call back into Core, so running these inside the
  // block above would deadlock.
  for (auto& c : completions) c();
  if (lost_callback) lost_callback(DeviceLostReason::Unknown, std::move(lost_message));
  return {index, result};
}

// An unknown queue drops the callback without running it. Otherwise it is only stored here, even
// if all work is done already, and a later poll hands it out.
void Core::queue_on_submitted_work_done(QueueId queue, WorkDoneCallback callback) {
  if (Recorder* r = g_->rec()) [[unlikely]]
    r->record(recording::Op::OnSubmittedWorkDone, recording::QueueOnly{queue});
  std::lock_guard<std::mutex> lock(g_->mutex);
  auto q = g_->find(g_->queues, queue);
  if (!q) return;
  // Stores two numbers: the submission index for the log and the backend's work number to wait
  // for. Writes still queued are not covered, as they belong to the next submit.
  q->dev->work_done.push_back(WorkDone{q->dev->last_submission, g_->backend->work_progress(0).submitted, std::move(callback)});
  g_->write_log_with([&](LogText& t) { t << "queue_on_submitted_work_done " << queue << " after=" << q->dev->last_submission; });
}

// The period comes from the backend and is the same for every queue, so the id is ignored.
float Core::queue_get_timestamp_period(QueueId) { return g_->backend->timestamp_period_ns(); }

fw::Expected<PollStatus, PollError> Core::device_poll(DeviceId id, const PollRequest& request) {
  if (Recorder* r = g_->rec()) [[unlikely]] r->record(recording::Op::Poll, recording::Poll{id, request});
  Global& g = *g_;
  std::vector<std::function<void()>> completions;
  PollStatus status = PollStatus::QueueEmpty;
  {
    std::lock_guard<std::mutex> lock(g.mutex);
    std::optional<CoreError> err;
    auto dev = g.lookup(g.devices, id, err);
    if (!err) err = g.take_fault("device_poll");
    // A timeout has a poll error kind of its own, so it is sorted out before the general device
    // errors.
    if (err && err->kind == ErrorKind::Timeout) {
      g.write_log("device_poll " + to_string(id) + " -> timeout");
      return fw::unexpected(PollError{PollError::Kind::Timeout, 0, 0, std::nullopt});
    }
    // Only a loss known beforehand ends the poll with an error. One that maintain discovers below
    // is reported through the callbacks, and the poll still returns its status.
    if (!err && dev->lost) err = device_lost_error("Device is lost: " + dev->lost_message);
    if (err) {
      g.write_log("device_poll " + to_string(id) + " -> error: " + err->message);
      return fw::unexpected(PollError{PollError::Kind::Device, 0, 0, err});
    }
    // The index is only checked, not used to shorten the wait: a waiting poll waits for all
    // submitted work. With 4 as the last accepted index, asking for 5 fails and returns both
    // numbers.
    if (request.submission_index && *request.submission_index > dev->last_successful) {
      g.write_log("device_poll " + to_string(id) + " -> wrong submission index");
      return fw::unexpected(PollError{PollError::Kind::WrongSubmissionIndex, *request.submission_index, dev->last_successful, std::nullopt});
    }
    // Judged before maintain runs, so the poll that settles the last items still reports Poll; the
    // next one reports QueueEmpty.
    const bool idle = dev->in_flight.empty() && dev->pending_maps.empty() && dev->work_done.empty();
    status = request.wait ? PollStatus::WaitSucceeded : (idle ? PollStatus::QueueEmpty : PollStatus::Poll);
    completions = maintain(g, *dev, true, request.wait);
    g.write_log_with([&](LogText& t) { t << "device_poll " << id << (request.wait ? " wait" : "") << " -> " << completions.size() << " callbacks"; });
  }
  // Run after unlocking, as in a submit, so that a callback may map, submit or poll again.
  for (auto& c : completions) c();
  return status;
}

}  // namespace kelvo::gpu_core
