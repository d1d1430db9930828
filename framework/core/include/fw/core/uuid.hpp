#pragma once
// 128-bit universally unique identifiers: fixed ids of embedded assets,
// animation targets and the like. Display form is lowercase hyphenated:
// 6fcb3e6a-0d5c-4e2b-9f61-1a2b3c4d5e6f.

#include <array>
#include <functional>
#include <cstdint>
#include <string>
#include <string_view>

#include "fw/core/expected.hpp"

namespace fw {

// Why a text is not a UUID; displays as "invalid UUID: {reason}".
struct UuidError {
  std::string reason;
  friend bool operator==(const UuidError&, const UuidError&) = default;
};
void fw_display(std::string& out, const UuidError& e);
void fw_debug(std::string& out, const UuidError& e);

class Uuid {
public:
  __extension__ using U128 = unsigned __int128;

  constexpr Uuid() = default;  // the nil UUID
  static constexpr Uuid nil() { return Uuid(); }
  static constexpr Uuid from_u64_pair(std::uint64_t high, std::uint64_t low) {
    Uuid u;
    for (int i = 0; i < 8; ++i) {
      u.bytes_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(high >> (56 - 8 * i));
      u.bytes_[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(low >> (56 - 8 * i));
    }
    return u;
  }
  static constexpr Uuid from_u128(U128 v) {
    return from_u64_pair(static_cast<std::uint64_t>(v >> 64), static_cast<std::uint64_t>(v));
  }
  static constexpr Uuid from_bytes(const std::array<std::uint8_t, 16>& b) {
    Uuid u;
    u.bytes_ = b;
    return u;
  }
  // Accepts the hyphenated form (any case), the 32-digit simple form, and
  // either wrapped in braces or prefixed with "urn:uuid:".
  static Expected<Uuid, UuidError> parse(std::string_view text);
  // A random (version 4) UUID.
  static Uuid new_v4();

  constexpr const std::array<std::uint8_t, 16>& as_bytes() const { return bytes_; }
  constexpr U128 as_u128() const {
    U128 v = 0;
    for (auto b : bytes_) v = (v << 8) | b;
    return v;
  }
  constexpr std::uint64_t high() const { return static_cast<std::uint64_t>(as_u128() >> 64); }
  constexpr std::uint64_t low() const { return static_cast<std::uint64_t>(as_u128()); }
  constexpr bool is_nil() const { return as_u128() == 0; }

  std::string to_string() const;

  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

private:
  std::array<std::uint8_t, 16> bytes_{};
};

void fw_display(std::string& out, const Uuid& u);
void fw_debug(std::string& out, const Uuid& u);

}  // namespace fw

template <>
struct std::hash<fw::Uuid> {
  std::size_t operator()(const fw::Uuid& u) const noexcept {
    return static_cast<std::size_t>(u.high() ^ (u.low() * 0x9e3779b97f4a7c15ull));
  }
};
