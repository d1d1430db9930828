/*
 * Hands out ranges of slots from one span, using free lists sorted by size class and a two-level
 * bitmap that finds a fitting list without a search. Nodes form two chains: neighbours in offset
 * order, which splitting and merging keep up, and the free list of one class. A free range is
 * filed under its size rounded down while a request looks from its size rounded up, so the head of
 * a list it finds is large enough. The node index returned by allocate is the handle that free
 * takes back.
 */
#include "kelvo/render/slab_allocator/range_allocator.hpp"

#include <bit>

namespace kelvo::render {
namespace {

constexpr std::uint32_t MANTISSA_BITS = 3;
constexpr std::uint32_t MANTISSA_VALUE = 1u << MANTISSA_BITS;  // 8
constexpr std::uint32_t MANTISSA_MASK = MANTISSA_VALUE - 1;

// The class whose size is the smallest one >= n.
std::uint32_t class_round_up(std::uint32_t n) {
  // Sizes below 8 have a class each. From 8 on, a class keeps the leading bit and the three bits
  // after it.
  if (n < MANTISSA_VALUE) return n;
  const std::uint32_t high = 31u - static_cast<std::uint32_t>(std::countl_zero(n));
  const std::uint32_t shift = high - MANTISSA_BITS;
  const std::uint32_t exponent = shift + 1;
  std::uint32_t bin = (exponent << MANTISSA_BITS) | ((n >> shift) & MANTISSA_MASK);
  // For 31 the kept bits give class 23 (size 30); the lost low bit moves it to class 24, which is
  // size 32.
  if ((n & ((1u << shift) - 1)) != 0) ++bin;  // a carry into the exponent is the next class
  return bin;
}

// The class whose size is the largest one <= n.
std::uint32_t class_round_down(std::uint32_t n) {
  if (n < MANTISSA_VALUE) return n;
  const std::uint32_t high = 31u - static_cast<std::uint32_t>(std::countl_zero(n));
  const std::uint32_t shift = high - MANTISSA_BITS;
  return ((shift + 1) << MANTISSA_BITS) | ((n >> shift) & MANTISSA_MASK);
}

// The result is 64 bits wide because the largest 32-bit request rounds up to 4294967296.
std::uint64_t class_size(std::uint32_t bin) {
  const std::uint32_t exponent = bin >> MANTISSA_BITS;
  const std::uint64_t mantissa = bin & MANTISSA_MASK;
  if (exponent == 0) return mantissa;
  return (mantissa | MANTISSA_VALUE) << (exponent - 1);
}

// Lowest set bit at or above `from` (32 when none).
std::uint32_t lowest_bit_from(std::uint32_t mask, std::uint32_t from) {
  // Shifting a 32-bit value by 32 is undefined, so this case must leave first.
  if (from >= 32) return 32;
  const std::uint32_t m = mask & (~0u << from);
  return m == 0 ? 32 : static_cast<std::uint32_t>(std::countr_zero(m));
}

}  // namespace

std::uint64_t round_up_to_class(std::uint32_t n) { return class_size(class_round_up(n)); }

RangeAllocator::RangeAllocator(std::uint32_t size, std::uint32_t max_ranges) : size_(size), max_ranges_(max_ranges) {
  for (auto& head : bin_heads_) head = NONE;
  if (size == 0) return;
  const std::uint32_t whole = new_node();
  nodes_[whole].offset = 0;
  nodes_[whole].size = size;
  insert_free(whole);
}

std::uint32_t RangeAllocator::new_node() {
  // Nodes given up by merging are reused first, reset to defaults so that no old links survive.
  if (!spare_nodes_.empty()) {
    const std::uint32_t n = spare_nodes_.back();
    spare_nodes_.pop_back();
    nodes_[n] = Node{};
    nodes_[n].live = true;
    return n;
  }
  nodes_.push_back(Node{});
  nodes_.back().live = true;
  return static_cast<std::uint32_t>(nodes_.size() - 1);
}

void RangeAllocator::insert_free(std::uint32_t node) {
  Node& n = nodes_[node];
  const std::uint32_t bin = class_round_down(n.size);
  const std::uint32_t top = bin >> MANTISSA_BITS, leaf = bin & MANTISSA_MASK;
  // The bitmap bits change only when a list goes from empty to filled; remove_free clears them
  // when its last entry leaves.
  if (bin_heads_[bin] == NONE) {
    leaf_bins_[top] = static_cast<std::uint8_t>(leaf_bins_[top] | (1u << leaf));
    top_bins_ |= 1u << top;
  }
  n.used = false;
  n.bin_prev = NONE;
  n.bin_next = bin_heads_[bin];
  if (n.bin_next != NONE) nodes_[n.bin_next].bin_prev = node;
  bin_heads_[bin] = node;
  free_slots_ += n.size;
}

void RangeAllocator::remove_free(std::uint32_t node) {
  Node& n = nodes_[node];
  if (n.bin_prev != NONE) {
    nodes_[n.bin_prev].bin_next = n.bin_next;
  } else {
    // The list is found from the node's size, so a size may change only while the node is in no
    // free list.
    const std::uint32_t bin = class_round_down(n.size);
    bin_heads_[bin] = n.bin_next;
    if (n.bin_next == NONE) {
      const std::uint32_t top = bin >> MANTISSA_BITS, leaf = bin & MANTISSA_MASK;
      leaf_bins_[top] = static_cast<std::uint8_t>(leaf_bins_[top] & ~(1u << leaf));
      if (leaf_bins_[top] == 0) top_bins_ &= ~(1u << top);
    }
  }
  if (n.bin_next != NONE) nodes_[n.bin_next].bin_prev = n.bin_prev;
  n.bin_prev = n.bin_next = NONE;
  free_slots_ -= n.size;
}

std::optional<RangeAllocation> RangeAllocator::allocate(std::uint32_t count) {
  // A split needs one more node; refuse before touching anything.
  if (nodes_.size() - spare_nodes_.size() >= max_ranges_) return std::nullopt;
  // A free range of 17 is filed under 16, while a request for 17 starts at class 18, so it passes
  // over that range.
  const std::uint32_t min_bin = class_round_up(count);
  std::uint32_t top = min_bin >> MANTISSA_BITS;
  std::uint32_t leaf = top < 32 ? lowest_bit_from(leaf_bins_[top], min_bin & MANTISSA_MASK) : 32;
  // Nothing fits within this top group, so the lowest filled class of a higher group is taken; its
  // ranges are larger still.
  if (leaf == 32) {
    top = lowest_bit_from(top_bins_, top + 1);
    if (top == 32) return std::nullopt;
    leaf = static_cast<std::uint32_t>(std::countr_zero(static_cast<std::uint32_t>(leaf_bins_[top])));
  }
  const std::uint32_t node = bin_heads_[(top << MANTISSA_BITS) | leaf];
  remove_free(node);
  const std::uint32_t total = nodes_[node].size;
  nodes_[node].size = count;
  nodes_[node].used = true;
  if (total > count) {
    // new_node can grow nodes_, so the references are taken after it.
    const std::uint32_t rest = new_node();
    Node& r = nodes_[rest];
    Node& n = nodes_[node];
    r.offset = n.offset + count;
    r.size = total - count;
    r.neighbour_prev = node;
    r.neighbour_next = n.neighbour_next;
    if (n.neighbour_next != NONE) nodes_[n.neighbour_next].neighbour_prev = rest;
    n.neighbour_next = rest;
    insert_free(rest);
  }
  return RangeAllocation{nodes_[node].offset, node};
}

void RangeAllocator::free(std::uint32_t node) {
  // Indices out of range, merged away or already free are ignored.
  if (node >= nodes_.size() || !nodes_[node].live || !nodes_[node].used) return;
  Node& n = nodes_[node];
  // Free ranges never stand side by side, so one merge on each side is enough. With 10 free slots
  // at 0, this range of 5 at 10 and 3 free at 15, the node ends as 18 slots at offset 0.
  if (n.neighbour_prev != NONE && !nodes_[n.neighbour_prev].used) {
    const std::uint32_t prev = n.neighbour_prev;
    remove_free(prev);
    n.offset = nodes_[prev].offset;
    n.size += nodes_[prev].size;
    n.neighbour_prev = nodes_[prev].neighbour_prev;
    if (n.neighbour_prev != NONE) nodes_[n.neighbour_prev].neighbour_next = node;
    nodes_[prev].live = false;
    spare_nodes_.push_back(prev);
  }
  if (n.neighbour_next != NONE && !nodes_[n.neighbour_next].used) {
    const std::uint32_t next = n.neighbour_next;
    remove_free(next);
    n.size += nodes_[next].size;
    n.neighbour_next = nodes_[next].neighbour_next;
    if (n.neighbour_next != NONE) nodes_[n.neighbour_next].neighbour_prev = node;
    nodes_[next].live = false;
    spare_nodes_.push_back(next);
  }
  // Filed only now, under the merged size; this also clears the used flag.
  insert_free(node);
}

}  // namespace kelvo::render
