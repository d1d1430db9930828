#pragma once
// Entity ids: index in the low 32 bits, generation in the high 32 bits.
// Generations start at 1, so 0 never names a live entity. Order and hash use
// the 64-bit value (generation first, then index).

#include <compare>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace fw {

class Entity {
public:
  constexpr Entity() noexcept = default;
  static constexpr Entity from_raw(std::uint32_t index, std::uint32_t generation) noexcept {
    return Entity((std::uint64_t{generation} << 32) | index);
  }
  static constexpr Entity from_bits(std::uint64_t bits) noexcept { return Entity(bits); }

  constexpr std::uint32_t index() const noexcept { return static_cast<std::uint32_t>(bits_); }
  constexpr std::uint32_t generation() const noexcept { return static_cast<std::uint32_t>(bits_ >> 32); }
  constexpr std::uint64_t to_bits() const noexcept { return bits_; }

  friend constexpr auto operator<=>(Entity, Entity) = default;

  static const Entity PLACEHOLDER;

private:
  constexpr explicit Entity(std::uint64_t bits) noexcept : bits_(bits) {}
  std::uint64_t bits_ = 0;
};

inline constexpr Entity Entity::PLACEHOLDER = Entity::from_raw(0xFFFFFFFFu, 1);

// Display form: "5v1", or "PLACEHOLDER".
std::string to_string(Entity e);
inline std::ostream& operator<<(std::ostream& os, Entity e) { return os << to_string(e); }

}  // namespace fw

template <>
struct std::hash<fw::Entity> {
  std::size_t operator()(fw::Entity e) const noexcept {
    // Fibonacci mix of the bits; entities are dense so this spreads well.
    return static_cast<std::size_t>(e.to_bits() * 0x9E3779B97F4A7C15ull);
  }
};
