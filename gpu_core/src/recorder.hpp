#pragma once
// The recorder a core writes its calls to while a recording runs (see
// recording.hpp). The core's hooks call it after their own work, outside the
// core's lock, so a call is recorded after every call it depends on; the
// recorder has a lock of its own. With no recording the hooks cost one
// load and one untaken branch each.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "kelvo/gpu_core/recording.hpp"

namespace kelvo::gpu_core {

class Recorder {
public:
  // A recorder writing to `path` until `last_frame` frames have ended; null
  // and `error` set when the file cannot be made.
  static std::unique_ptr<Recorder> open(const std::string& path, std::uint64_t last_frame, std::string& error);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  template <class R>
  void record(recording::Op op, const R& r) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_) return;
    recording::append_record(buffer_, op, r);
    if (buffer_.size() >= FLUSH_BYTES) flush_locked();
  }
  // Ends a frame; after the last one the file is complete and closed.
  void frame_end();
  bool active() const;

  // Mapped memory the program may write: taken at unmap.
  void mapping_requested(BufferId buffer, MapMode mode);
  // true when the buffer is mapped for writing: the range is kept.
  bool mapped_range(BufferId buffer, std::uint64_t offset, std::span<std::byte> memory);
  void before_unmap(BufferId buffer);
  void staging_created(StagingBufferId id, std::span<std::byte> memory);
  std::span<const std::byte> staging_memory(StagingBufferId id);

private:
  static constexpr std::size_t FLUSH_BYTES = 8u << 20;
  Recorder(std::FILE* file, std::uint64_t last_frame);
  void flush_locked();
  void close_locked();

  mutable std::mutex mutex_;
  std::FILE* file_ = nullptr;
  std::vector<std::byte> buffer_;
  std::uint64_t frames_ = 0;
  std::uint64_t last_frame_ = 0;
  std::unordered_map<std::uint64_t, MapMode> map_modes_;
  struct Range {
    std::uint64_t offset = 0;
    std::span<std::byte> memory;
  };
  std::unordered_map<std::uint64_t, std::vector<Range>> write_ranges_;
  std::unordered_map<std::uint64_t, std::span<std::byte>> staging_;
};

}  // namespace kelvo::gpu_core
