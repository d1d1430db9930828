#include "fw/core/position_table.hpp"

#include <utility>

#include "fw/core/fatal.hpp"

namespace fw::detail {

namespace {

constexpr unsigned MIN_BITS = 3;
// Positions are stored + 1 in 32 bits and homes are read from 32 tag bits.
constexpr std::size_t MAX_POSITIONS = std::size_t{1} << 31;

// The table size, as a power of two, that holds `count` positions at a load
// of at most 3/4.
unsigned bits_for(std::size_t count) {
  if (count > MAX_POSITIONS) fatal("an insertion-ordered map cannot hold more than 2^31 entries");
  unsigned bits = MIN_BITS;
  while ((std::size_t{1} << bits) * 3 < count * 4) ++bits;
  return bits;
}

}  // namespace

std::size_t PositionTable::find_position(std::uint32_t tag, std::size_t position) const {
  if (!slots_.empty()) {
    for (std::size_t s = home(tag);; s = (s + 1) & mask()) {
      if (slots_[s].position_plus_one == 0) break;
      if (slots_[s].position_plus_one == position + 1) return s;
    }
  }
  fatal("an insertion-ordered map lost the index of one of its entries");
}

void PositionTable::insert(std::uint32_t tag, std::size_t position, std::size_t count) {
  const unsigned needed = bits_for(count);
  if (slots_.empty() || needed > bits_) grow_to(needed);
  place(Slot{static_cast<std::uint32_t>(position + 1), tag});
}

void PositionTable::place(Slot slot) noexcept {
  std::size_t s = home(slot.tag);
  while (slots_[s].position_plus_one != 0) s = (s + 1) & mask();
  slots_[s] = slot;
}

void PositionTable::erase(std::size_t hole) noexcept {
  slots_[hole] = Slot{};
  // A later slot of the run moves into the hole when the hole lies between
  // its home and where it sits; the run ends at the first empty slot.
  for (std::size_t s = (hole + 1) & mask(); slots_[s].position_plus_one != 0; s = (s + 1) & mask()) {
    const std::size_t from_home = (s - home(slots_[s].tag)) & mask();
    const std::size_t from_hole = (s - hole) & mask();
    if (from_home >= from_hole) {
      slots_[hole] = slots_[s];
      slots_[s] = Slot{};
      hole = s;
    }
  }
}

void PositionTable::close_gap_above(std::size_t position) noexcept {
  for (Slot& slot : slots_) {
    if (slot.position_plus_one > position + 1) --slot.position_plus_one;
  }
}

void PositionTable::reserve(std::size_t count) {
  const unsigned needed = bits_for(count);
  if (slots_.empty() || needed > bits_) grow_to(needed);
}

void PositionTable::clear() noexcept {
  for (Slot& slot : slots_) slot = Slot{};
}

void PositionTable::grow_to(unsigned bits) {
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(std::size_t{1} << bits));
  bits_ = bits;
  for (const Slot& slot : old) {
    if (slot.position_plus_one != 0) place(slot);
  }
}

}  // namespace fw::detail
