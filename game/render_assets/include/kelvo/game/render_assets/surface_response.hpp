#pragma once
// The baked surface response of a city-mesh part and the strict readers of
// the 20-byte response record and the 12-byte vector record.
//
// Response record (little-endian, no padding): response_a, response_b,
// response_c, response_d (f32 each), then a u32 code whose bit 0 is flag_0,
// bits 1 to 6 the variant (0..9), bit 7 flag_7 and bits 8 to 15 the class
// (0..16). The readers are pure: safe on any thread, no allocation.
//
// Failure: none. A read that lacks bytes consumes nothing; a value read and
// then refused stays consumed, so after a failure the cursor position says
// how far the record was read (callers treat the whole part as broken).

#include <bit>
#include <cstdint>
#include <optional>

#include "fw/math/vec3.hpp"
#include "kelvo/game/render_assets/byte_cursor.hpp"

namespace kelvo::game::render_assets {

struct SurfaceResponse {
  float part_roughness = 0.0f;  // the part header's first float, 0..1
  float part_metallic = 0.0f;   // the part header's second float, 0..1
  float response_a = 0.0f;      // 0..1
  float response_b = 0.0f;      // 0..1
  float response_c = 0.0f;      // 0..1; below 1 unless the class allows a full value
  float response_d = 1.0f;      // 1..3
  std::uint8_t class_ = 0;      // code bits 8..15, 0..16 (`class` is a C++ keyword)
  std::uint8_t variant = 0;     // code bits 1..6, 0..9
  std::uint8_t flag_0 = 0;      // code bit 0
  std::uint8_t flag_7 = 0;      // code bit 7
  friend bool operator==(const SurfaceResponse&, const SurfaceResponse&) = default;
};

// True when the float's exponent bits are not all ones (no infinity, no NaN).
constexpr bool is_finite_bits(float v) noexcept {
  return (std::bit_cast<std::uint32_t>(v) & 0x7F800000u) != 0x7F800000u;
}

// Reads x, y, z; none as soon as a read lacks bytes or a value is not
// finite (the values before it stay consumed).
std::optional<fw::Vec3> read_finite_vec3(ByteCursor& cursor) noexcept;

// Reads one response record. `part_roughness` and `part_metallic` come from
// the part header; `extended` allows classes 1 to 16 and flag_7 (the newest
// format version only).
std::optional<SurfaceResponse> read_surface_response(ByteCursor& cursor, float part_roughness, float part_metallic,
                                                     bool extended) noexcept;

}  // namespace kelvo::game::render_assets
