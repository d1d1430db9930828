/*
 * Stores a set of bit flags in one integer and uses Tag only to make each set its own type, so
 * masks with different tags cannot be combined by accident.
 */
#pragma once
// A typed bit set over an enum of single-bit values.

#include <cstdint>
#include <type_traits>

namespace fw {

template <class Tag, class Bits = std::uint32_t>
struct Flags {
  Bits bits = 0;

  static constexpr Flags from_bits(Bits b) noexcept { return Flags{b}; }
  static constexpr Flags empty() noexcept { return Flags{0}; }
  // Needs every bit of o, while intersects needs just one: 0b011 intersects 0b110 but does not
  // contain it. An empty o is contained in any set and intersects none.
  constexpr bool contains(Flags o) const noexcept { return (bits & o.bits) == o.bits; }
  constexpr bool intersects(Flags o) const noexcept { return (bits & o.bits) != 0; }
  constexpr bool is_empty() const noexcept { return bits == 0; }
  constexpr void insert(Flags o) noexcept { bits |= o.bits; }
  constexpr void remove(Flags o) noexcept { bits &= ~o.bits; }
  // A Bits narrower than int is promoted by the operator, and brace initialisation rejects the
  // narrowing back, hence the cast.
  friend constexpr Flags operator|(Flags a, Flags b) noexcept { return Flags{static_cast<Bits>(a.bits | b.bits)}; }
  friend constexpr Flags operator&(Flags a, Flags b) noexcept { return Flags{static_cast<Bits>(a.bits & b.bits)}; }
  friend constexpr Flags& operator|=(Flags& a, Flags b) noexcept { return a = a | b; }
  friend constexpr bool operator==(Flags, Flags) noexcept = default;
};

}  // namespace fw
