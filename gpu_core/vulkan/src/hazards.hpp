#pragma once
// Per-resource synchronisation of one submission's commands. Each command
// names the buffers and images it touches (stage, reads, writes); the
// tracker puts a barrier before it only for the resources an earlier
// command wrote (read after write, write after write) or read (write after
// read), so independent copies and dispatches run without waiting on each
// other.
//
// Render passes cannot wait inside dynamic rendering: before one begins,
// every pending write is made visible to the graphics stages and every
// pending read finishes; the pass's own uses are then only recorded.
//
// Images stay in the GENERAL layout, so image barriers never change it.
// Cost: a hash lookup per touched resource per command (none for a command
// touching the same resources as the one before); a render pass visits only
// the resources used since the pass before it; one
// vkCmdPipelineBarrier per command that has a hazard, none otherwise. A
// repeated command whose resources are in the states the previous one
// found needs the same barrier and leaves the same states: both are
// replayed, not worked out again (a run of dispatches reaches this from
// its third command on).

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "vk_functions.hpp"

namespace kelvo::gpu_core::vulkan {

// One resource as a command touches it. Exactly one of buffer or image is set.
struct ResourceUse {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkImage image = VK_NULL_HANDLE;
  VkImageAspectFlags aspects = 0;  // images: the aspects a barrier covers
  VkPipelineStageFlags stages = 0;
  VkAccessFlags reads = 0;
  VkAccessFlags writes = 0;
  friend bool operator==(const ResourceUse&, const ResourceUse&) = default;
};

class HazardTracker {
public:
  // Emits the barrier `uses` need against earlier commands, then records them.
  void use(const DeviceFunctions& f, VkCommandBuffer cmd, std::span<const ResourceUse> uses);
  // As `use` before each of `count` commands that touch `uses` alike,
  // with `command(i)` recording command i after its barrier (it must not
  // use the tracker). Once a command leaves its resources in the states it
  // found, each later one needs the same barrier and changes nothing: the
  // rest of the run only repeats that barrier.
  template <class Command>
  void use_run(const DeviceFunctions& f, VkCommandBuffer cmd, std::span<const ResourceUse> uses, std::size_t count, Command&& command) {
    // The first command always looks: what settled before may have been
    // another run's resources.
    std::size_t i = 0;
    for (; i < count && (i == 0 || !settled()); ++i) {
      use(f, cmd, uses);
      command(i);
    }
    for (; i < count; ++i) {
      repeat_barrier(f, cmd);
      command(i);
    }
  }
  // Records uses without a barrier (commands inside a render pass, whose
  // hazards `settle_before_pass` resolved).
  void record(std::span<const ResourceUse> uses);
  // Before a render pass: pending writes become visible to the graphics
  // stages, pending reads complete.
  void settle_before_pass(const DeviceFunctions& f, VkCommandBuffer cmd);
  // Forgets every resource's state and the barrier count, as a new tracker
  // would start; the working space keeps its capacity, and so do the
  // entries of the resources met (a submission touching the same resources
  // as the one before allocates nothing).
  void clear();
  // Number of barriers emitted so far (for tests and measurements).
  std::uint64_t barriers() const { return barriers_; }

private:
  struct State {
    VkPipelineStageFlags write_stages = 0;  // the last write(s), not yet followed by a barrier for every reader
    VkAccessFlags write_access = 0;
    VkPipelineStageFlags visible_stages = 0;  // stages and accesses a barrier already made the writes visible to
    VkAccessFlags visible_access = 0;
    VkPipelineStageFlags read_stages = 0;   // reads since the last write or barrier
    VkImageAspectFlags aspects = 0;
    friend bool operator==(const State&, const State&) = default;
  };
  struct Key {
    std::uint64_t handle = 0;
    bool image = false;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const { return std::hash<std::uint64_t>()(k.handle) ^ (k.image ? 0x9e3779b97f4a7c15ull : 0); }
  };
  // A resource's entry. Entries outlive a clear(): one whose generation is
  // not the tracker's is read as a fresh state. Entries never move.
  struct Entry {
    State state;
    Key key;
    std::uint64_t generation = 0;
    bool dirty = false;  // in dirty_: used since the last render pass settled
  };
  struct Pending {
    Key key;
    VkPipelineStageFlags src_stages = 0, dst_stages = 0;
    VkAccessFlags src_access = 0, dst_access = 0;
    VkImageAspectFlags aspects = 0;
    Entry* entry = nullptr;
  };
  // The resource's entry in this generation (a fresh state when it was not
  // touched since the last clear).
  Entry& entry_of(const Key& key);
  // The state after one use; a used entry joins dirty_.
  void apply(Entry& e, const ResourceUse& u);
  void mark_dirty(Entry& e);
  static Key key_of(const ResourceUse& u);
  // Fills merged_ (one entry per resource) and use_states_ (its entries).
  void merge_and_find(std::span<const ResourceUse> uses);
  void emit(const DeviceFunctions& f, VkCommandBuffer cmd, const std::vector<Pending>& barriers);
  // The previous use(): its resources' states before and after, and the
  // barrier it emitted (in buffer_barriers_ / image_barriers_ when
  // `barrier`). Only valid while nothing else touched the tracker.
  struct Replay {
    bool valid = false;
    bool barrier = false;
    VkPipelineStageFlags src = 0, dst = 0;
    std::vector<State> before, after;
  };
  bool replay(const DeviceFunctions& f, VkCommandBuffer cmd);
  // The last use() left its resources as it found them (its repeat needs
  // the same barrier and changes nothing).
  bool settled() const { return replay_.valid && replay_.before == replay_.after; }
  void repeat_barrier(const DeviceFunctions& f, VkCommandBuffer cmd);

  using Entries = std::unordered_map<Key, Entry, KeyHash>;
  Entries entries_;
  static constexpr std::size_t MAX_SPARE_NODES = 4096;
  std::vector<Entries::node_type> spare_nodes_;  // of entries emptied by clear(), for the next resources
  std::uint64_t generation_ = 1;
  std::size_t live_ = 0;         // entries of this generation
  std::vector<Entry*> dirty_;    // what the next render pass must settle
  // Working space of one command, kept to spare an allocation per command.
  std::vector<ResourceUse> last_uses_;  // the uses merged_ was made from
  std::vector<ResourceUse> merged_;
  std::vector<Pending> pending_;
  std::vector<Entry*> use_states_;
  std::vector<VkBufferMemoryBarrier> buffer_barriers_;
  std::vector<VkImageMemoryBarrier> image_barriers_;
  Replay replay_;
  std::uint64_t barriers_ = 0;
};

}  // namespace kelvo::gpu_core::vulkan
