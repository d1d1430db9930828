#pragma once
// Contiguous ranges of slots inside one slab: a two-level segregated-fit
// allocator over 256 size classes (an exponent and three mantissa bits), so a
// request and a release are constant time whatever the slab holds.
//
// Sizes are binned like small floats: below 8 a size is its own class; above,
// it keeps its leading one bit and the three bits after it. A request looks
// only at classes at least as large as the request rounded up to its class,
// so any free range it finds fits; the price is that a free range smaller
// than the next class up cannot serve a request just above its own class
// (up to 1/8 of the slab can stay unused that way).
//
// Guarantee: on a fresh allocator of `size` slots, a first request for n
// slots succeeds whenever `size` >= round_up_to_class(n).
//
// Threads: none of its own; one owner at a time. Cost: the node table grows
// with the number of live ranges (free and used), at most `max_ranges`.

#include <cstdint>
#include <optional>
#include <vector>

namespace kelvo::render {

// n rounded up to the allocator's size classes (9 -> 9, 17 -> 18, 100 -> 104).
std::uint64_t round_up_to_class(std::uint32_t n);

struct RangeAllocation {
  std::uint32_t offset = 0;  // first slot
  std::uint32_t node = 0;    // handle to give the range back with
};

class RangeAllocator {
public:
  static constexpr std::uint32_t DEFAULT_MAX_RANGES = 128 * 1024;

  explicit RangeAllocator(std::uint32_t size, std::uint32_t max_ranges = DEFAULT_MAX_RANGES);

  // None when no free range of `count` slots is found, or when the node
  // table is full.
  std::optional<RangeAllocation> allocate(std::uint32_t count);
  // Gives a range back, merging it with free neighbours. A handle that is
  // not live is ignored.
  void free(std::uint32_t node);

  std::uint32_t size() const { return size_; }
  std::uint32_t free_slots() const { return free_slots_; }

private:
  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;
  struct Node {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t bin_prev = NONE, bin_next = NONE;
    std::uint32_t neighbour_prev = NONE, neighbour_next = NONE;
    bool used = false;
    bool live = false;
  };

  std::uint32_t new_node();
  void insert_free(std::uint32_t node);
  void remove_free(std::uint32_t node);

  std::uint32_t size_;
  std::uint32_t max_ranges_;
  std::uint32_t free_slots_ = 0;
  std::uint32_t top_bins_ = 0;     // bit e: some class of exponent e has a free range
  std::uint8_t leaf_bins_[32]{};   // bit m of [e]: class (e, m) has a free range
  std::uint32_t bin_heads_[256];
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> spare_nodes_;
};

}  // namespace kelvo::render
