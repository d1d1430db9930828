#pragma once
// A forward-only view over little-endian bytes (mesh payloads, baked
// records). Every read first checks the bytes left: a read that fails its
// length test returns none and consumes nothing; a successful read moves
// the cursor past its bytes whatever the caller later thinks of the value.
//
// Values are assembled byte by byte, so the input needs no alignment and
// the result does not depend on the host's byte order; compilers turn the
// assembly into one unaligned load on little-endian machines.
//
// Cost: a compare and a load per read. The cursor does not own the bytes:
// it is good while the buffer it views lives and does not move.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kelvo::game::render_assets {

class ByteCursor {
 public:
  constexpr ByteCursor() noexcept = default;
  constexpr explicit ByteCursor(std::span<const std::byte> bytes) noexcept
      : begin_(bytes.data()), at_(bytes.data()), remaining_(bytes.size()) {}
  ByteCursor(const std::uint8_t* data, std::size_t size) noexcept
      : ByteCursor(std::span<const std::byte>(reinterpret_cast<const std::byte*>(data), size)) {}

  // Bytes not read yet.
  constexpr std::size_t remaining() const noexcept { return remaining_; }
  // Bytes read since the cursor was made.
  constexpr std::size_t position() const noexcept { return static_cast<std::size_t>(at_ - begin_); }
  // The unread bytes.
  constexpr std::span<const std::byte> rest() const noexcept { return {at_, remaining_}; }

  std::optional<std::uint8_t> read_u8() noexcept {
    if (remaining_ < 1) return std::nullopt;
    const auto v = static_cast<std::uint8_t>(at_[0]);
    advance(1);
    return v;
  }
  std::optional<std::uint16_t> read_u16() noexcept {
    if (remaining_ < 2) return std::nullopt;
    const auto v = static_cast<std::uint16_t>(byte(0) | (byte(1) << 8));
    advance(2);
    return v;
  }
  std::optional<std::int16_t> read_i16() noexcept {
    const auto v = read_u16();
    if (!v) return std::nullopt;
    return std::bit_cast<std::int16_t>(*v);
  }
  std::optional<std::uint32_t> read_u32() noexcept {
    if (remaining_ < 4) return std::nullopt;
    const std::uint32_t v = byte(0) | (byte(1) << 8) | (byte(2) << 16) | (byte(3) << 24);
    advance(4);
    return v;
  }
  // Any bit pattern, NaN and infinities included; checks are the caller's.
  std::optional<float> read_f32() noexcept {
    const auto v = read_u32();
    if (!v) return std::nullopt;
    return std::bit_cast<float>(*v);
  }
  // The little-endian u32 at `offset` bytes past the cursor, without moving
  // it. The caller has checked that offset + 4 bytes remain.
  std::uint32_t peek_u32_unchecked(std::size_t offset) const noexcept {
    const std::byte* p = at_ + offset;
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  }
  // Moves past `count` bytes when that many remain; false (nothing moved)
  // otherwise.
  bool skip(std::size_t count) noexcept {
    if (remaining_ < count) return false;
    advance(count);
    return true;
  }
  // The next `count` bytes as one block, or none (nothing consumed) when
  // fewer are left.
  std::optional<std::span<const std::byte>> take(std::size_t count) noexcept {
    if (remaining_ < count) return std::nullopt;
    const std::span<const std::byte> out{at_, count};
    advance(count);
    return out;
  }

 private:
  std::uint32_t byte(std::size_t i) const noexcept { return static_cast<std::uint32_t>(at_[i]); }
  void advance(std::size_t n) noexcept {
    at_ += n;
    remaining_ -= n;
  }

  const std::byte* begin_ = nullptr;
  const std::byte* at_ = nullptr;
  std::size_t remaining_ = 0;
};

}  // namespace kelvo::game::render_assets
