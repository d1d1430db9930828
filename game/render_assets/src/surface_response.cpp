#include "kelvo/game/render_assets/surface_response.hpp"

namespace kelvo::game::render_assets {
namespace {

// Highest code whose class is at most 16 (class 16 with every low bit set).
constexpr std::uint32_t MAX_CODE = 0x10FF;
constexpr std::uint32_t MAX_VARIANT = 9;

std::optional<float> read_finite(ByteCursor& cursor) noexcept {
  const auto v = cursor.read_f32();
  if (!v || !is_finite_bits(*v)) return std::nullopt;
  return v;
}

// Comparisons written so that NaN fails them.
bool in_unit(float v) noexcept { return (v >= 0.0f) & (v <= 1.0f); }

// Reads `count` finite floats into `out`. With every byte present this is
// one length check and plain loads; a short input falls back to read by
// read, so the cursor stops exactly where the first failing read left it.
bool read_finite_floats(ByteCursor& cursor, float* out, std::size_t count) noexcept {
  if (cursor.remaining() >= 4 * count) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t bits = cursor.peek_u32_unchecked(4 * i);
      if ((bits & 0x7F800000u) == 0x7F800000u) {
        cursor.skip(4 * (i + 1));
        return false;
      }
      out[i] = std::bit_cast<float>(bits);
    }
    cursor.skip(4 * count);
    return true;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const auto v = read_finite(cursor);
    if (!v) return false;
    out[i] = *v;
  }
  return true;
}

}  // namespace

std::optional<fw::Vec3> read_finite_vec3(ByteCursor& cursor) noexcept {
  float v[3];
  if (!read_finite_floats(cursor, v, 3)) return std::nullopt;
  return fw::Vec3{v[0], v[1], v[2]};
}

std::optional<SurfaceResponse> read_surface_response(ByteCursor& cursor, float part_roughness, float part_metallic,
                                                     bool extended) noexcept {
  float r[4];
  if (!read_finite_floats(cursor, r, 4)) return std::nullopt;
  if (cursor.remaining() < 4) return std::nullopt;
  const std::uint32_t code = cursor.peek_u32_unchecked(0);
  cursor.skip(4);
  const std::uint32_t variant = (code >> 1) & 63u;
  const std::uint32_t klass = (code >> 8) & 0xFFu;
  const bool flag_7 = (code & 0x80u) != 0;
  // Every rule is evaluated and combined without early exits: records come
  // in long runs of mixed classes, where branches per rule mispredict.
  const bool code_ok = (variant <= MAX_VARIANT) & (code <= MAX_CODE);
  // Classes above 0, and flag_7, exist only in the extended format.
  const bool class_ok = (klass == 0 && !flag_7) | extended;
  // flag_7, and classes 1 to 10, need a partial response_c; classes 0 and
  // 11 to 16 may carry a full one.
  const bool needs_partial_c = flag_7 | ((klass != 0) & (klass < 11));
  const bool c_ok = !needs_partial_c | (r[2] < 1.0f);
  // Named first: combining calls with `&` reads as a slip to some compilers.
  const bool rough_ok = in_unit(part_roughness), metal_ok = in_unit(part_metallic);
  const bool a_ok = in_unit(r[0]), b_ok = in_unit(r[1]), c_in_unit = in_unit(r[2]);
  const bool ranges_ok = (r[3] >= 1.0f) & (r[3] <= 3.0f) & rough_ok & metal_ok & a_ok & b_ok & c_in_unit;
  if (!(code_ok & class_ok & c_ok & ranges_ok)) return std::nullopt;
  return SurfaceResponse{
      .part_roughness = part_roughness,
      .part_metallic = part_metallic,
      .response_a = r[0],
      .response_b = r[1],
      .response_c = r[2],
      .response_d = r[3],
      .class_ = static_cast<std::uint8_t>(klass),
      .variant = static_cast<std::uint8_t>(variant),
      .flag_0 = static_cast<std::uint8_t>(code & 1u),
      .flag_7 = static_cast<std::uint8_t>(flag_7 ? 1 : 0),
  };
}

}  // namespace kelvo::game::render_assets
