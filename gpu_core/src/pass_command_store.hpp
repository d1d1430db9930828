#pragma once
// Storage of recorded pass commands, kept between submissions. A frame's
// pass of a thousand draws is a ~24 KB list: growing it afresh each frame
// moved every command about ten times, and freeing a block that large makes
// the C allocator merge every small block freed since (the driver frees many),
// about 0.3 M instructions a frame. Lists come back here cleared when their
// command buffer goes and leave with their capacity.

#include <cstddef>
#include <mutex>
#include <vector>

#include "kelvo/gpu_core/commands.hpp"

namespace kelvo::gpu_core {

class PassCommandStore {
 public:
  // A list past this many commands (~1.5 MB) is freed, not kept: one
  // unusual pass must not pin its memory for the rest of the run.
  static constexpr std::size_t MAX_KEPT_CAPACITY = std::size_t{1} << 16;
  // Lists kept at most: every pass recorded before a submission holds one,
  // and a game's frame records dozens (the replayed frame 43).
  static constexpr std::size_t MAX_KEPT_LISTS = 64;

  // An empty list, with the capacity of one given back earlier when any.
  PassCommandList take();
  // Clears `list` (outside the lock) and keeps its storage within the limits.
  void give_back(PassCommandList&& list);
  std::size_t kept() const;

 private:
  mutable std::mutex mutex_;
  std::vector<PassCommandList> free_;
};

}  // namespace kelvo::gpu_core
