#pragma once
// The hash index of the insertion-ordered containers (IndexMap, IndexSet):
// an open-addressed table of positions into their entry vector. It replaces
// a node-based std::unordered_map there, whose allocation per insert and
// pointer chase per probe made churn-heavy users (render bins re-filed every
// frame) several times slower than the map they stand beside.
//
// Layout: a power-of-two array of slots, linear probing, deletion by
// backward shift (no tombstones, so probe runs stay short under endless
// insert/remove churn). A slot holds the position + 1 (0 = empty) and the
// upper 32 bits of the mixed hash; the home slot is read from those bits, so
// growing and shifting never touch the keys. Lookups compare the stored bits
// first and ask the caller to compare the key only on a match.
//
// Cost: two multiplications to mix the caller's hash, then a short run of
// 8-byte slots. The load stays at or under 3/4. Failures: more than 2^31
// positions stop the program (no container here gets near that).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fw::detail {

class PositionTable {
public:
  static constexpr std::size_t NONE = static_cast<std::size_t>(-1);

  // The stored bits of a caller's hash: the upper half of a full 64-bit
  // finaliser, so multiplicative hashes of strided keys (entities of one
  // render bin are every 500th index) do not pile up in one probe run. A
  // single multiply here was not enough: it left runs of hundreds.
  static std::uint32_t tag_of(std::size_t hash) noexcept {
    std::uint64_t h = static_cast<std::uint64_t>(hash);
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 31;
    return static_cast<std::uint32_t>(h >> 32);
  }

  // The slot whose tag equals `tag` and whose position satisfies
  // `same_key(position)`, or NONE.
  template <class SameKey>
  std::size_t find(std::uint32_t tag, SameKey&& same_key) const {
    if (slots_.empty()) return NONE;
    for (std::size_t s = home(tag);; s = (s + 1) & mask()) {
      const Slot& slot = slots_[s];
      if (slot.position_plus_one == 0) return NONE;
      if (slot.tag == tag && same_key(static_cast<std::size_t>(slot.position_plus_one - 1))) return s;
    }
  }
  // The slot holding `position` under `tag`; the position must be present.
  std::size_t find_position(std::uint32_t tag, std::size_t position) const;

  std::size_t position(std::size_t slot) const noexcept { return slots_[slot].position_plus_one - 1; }
  void set_position(std::size_t slot, std::size_t position) noexcept {
    slots_[slot].position_plus_one = static_cast<std::uint32_t>(position + 1);
  }

  // Files a position the table does not hold yet, growing first when the
  // table would pass 3/4 full with `count` positions.
  void insert(std::uint32_t tag, std::size_t position, std::size_t count);
  // Empties the slot and pulls the rest of its probe run back.
  void erase(std::size_t slot) noexcept;
  // Every stored position above `position` moves down by one (an ordered
  // removal from the entry vector).
  void close_gap_above(std::size_t position) noexcept;
  // Room for `count` positions without growing.
  void reserve(std::size_t count);
  // Empty, capacity kept.
  void clear() noexcept;

private:
  struct Slot {
    std::uint32_t position_plus_one = 0;
    std::uint32_t tag = 0;
  };

  std::size_t mask() const noexcept { return slots_.size() - 1; }
  std::size_t home(std::uint32_t tag) const noexcept { return static_cast<std::size_t>(tag) >> (32 - bits_); }
  void place(Slot slot) noexcept;
  void grow_to(unsigned bits);

  std::vector<Slot> slots_;
  unsigned bits_ = 0;  // slots_.size() == 1 << bits_ when not empty
};

}  // namespace fw::detail
