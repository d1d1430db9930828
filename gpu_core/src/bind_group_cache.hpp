#pragma once
// Bind groups made before, handed out again for an equal descriptor (the
// same layout, label and entries naming the same objects, offsets and
// sizes). A renderer makes most of its groups afresh every frame from the
// same descriptors; a new group cost about fifteen allocations and a device
// descriptor set each time.
//
// The cache holds the groups whose ids were dropped: a group an id names
// cannot be handed out, and walking the groups a program keeps for its whole
// run at every submission cost more than the frame's own work. A kept group
// is handed out again only when nothing but the cache holds it (no recorded
// or submitted work uses it), under a new id; so an id names one group at a
// time and work recorded earlier never sees a group change under it. A
// group no creation asked for over IDLE_SUBMISSIONS submissions is
// released, and with it the objects it binds: a dropped buffer's memory can
// stay in use that long.
// Not synchronised: the core's global lock guards it.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "kelvo/gpu_core/types.hpp"

namespace kelvo::gpu_core {

struct BindGroupObj;

class BindGroupCache {
 public:
  static constexpr std::uint64_t IDLE_SUBMISSIONS = 8;

  // A kept group made from a descriptor equal to `desc` that nothing else
  // holds, else null; the cache lets go of it (it is kept again when its
  // new id is dropped). The caller checks the objects it names are still
  // alive.
  std::shared_ptr<BindGroupObj> take(const BindGroupDescriptor& desc);
  // A kept group of layout `layout` on `device` that nothing else holds and
  // no creation asked for over a submission, else null; the cache lets go
  // of it, to be made over into another group of that layout. A group
  // dropped since the last submission stays for an equal descriptor that
  // may still come in the same frame.
  std::shared_ptr<BindGroupObj> take_idle(BindGroupLayoutId layout, DeviceId device);
  // Keeps a group whose id was just dropped, for later equal descriptors.
  void keep(std::shared_ptr<BindGroupObj> group);
  // Ages the groups nobody holds; releases those idle too long.
  void end_submission();
  std::size_t size() const { return kept_.size(); }

  static std::uint64_t hash(const BindGroupDescriptor& desc);

 private:
  struct Kept {
    std::shared_ptr<BindGroupObj> group;
    std::uint64_t idle = 0;  // submissions since it was last handed out
  };
  using Groups = std::unordered_multimap<std::uint64_t, Kept>;  // by descriptor hash
  void forget(Groups::iterator it);
  Groups kept_;
  // Nodes of groups handed out or released, for the next kept ones: groups
  // come and go every frame, and each was a node allocated and freed.
  static constexpr std::size_t MAX_SPARE_NODES = 256;
  std::vector<Groups::node_type> spare_nodes_;
};

}  // namespace kelvo::gpu_core
