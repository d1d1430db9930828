#pragma once
// Bind groups made before, handed out again for an equal descriptor (the
// same layout, label and entries naming the same objects, offsets and
// sizes). A renderer makes most of its groups afresh every frame from the
// same descriptors; a new group cost about fifteen allocations and a device
// descriptor set each time.
//
// A kept group is handed out again only when nothing but the cache holds it
// (its id was dropped and no recorded or submitted work uses it), under a
// new id; so an id names one group at a time and work recorded earlier
// never sees a group change under it. A group no creation asked for over
// IDLE_SUBMISSIONS submissions is released, and with it the objects it
// binds: a dropped buffer's memory can stay in use that long.
// Not synchronised: the core's global lock guards it.

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "kelvo/gpu_core/types.hpp"

namespace kelvo::gpu_core {

struct BindGroupObj;

class BindGroupCache {
 public:
  static constexpr std::uint64_t IDLE_SUBMISSIONS = 8;

  // A kept group made from a descriptor equal to `desc` that nothing else
  // holds, else null. The caller checks the objects it names are still alive.
  std::shared_ptr<BindGroupObj> take(const BindGroupDescriptor& desc);
  // Keeps a group just made, for later equal descriptors.
  void keep(const std::shared_ptr<BindGroupObj>& group);
  // Ages the groups nobody holds; releases those idle too long.
  void end_submission();
  std::size_t size() const { return kept_.size(); }

  static std::uint64_t hash(const BindGroupDescriptor& desc);

 private:
  struct Kept {
    std::shared_ptr<BindGroupObj> group;
    std::uint64_t idle = 0;  // submissions since it was last handed out
  };
  std::unordered_multimap<std::uint64_t, Kept> kept_;  // by descriptor hash
};

}  // namespace kelvo::gpu_core
