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
bool in_unit(float v) noexcept { return v >= 0.0f && v <= 1.0f; }

bool class_and_flag_allowed(std::uint32_t klass, bool flag_7, float response_c, bool extended) noexcept {
  if (klass == 0) return !flag_7 || (extended && response_c < 1.0f);
  if (!extended) return false;
  // Classes 11 and up may carry a full response_c unless flag_7 is set.
  if (flag_7 || klass < 11) return response_c < 1.0f;
  return true;
}

}  // namespace

std::optional<fw::Vec3> read_finite_vec3(ByteCursor& cursor) noexcept {
  const auto x = read_finite(cursor);
  if (!x) return std::nullopt;
  const auto y = read_finite(cursor);
  if (!y) return std::nullopt;
  const auto z = read_finite(cursor);
  if (!z) return std::nullopt;
  return fw::Vec3{*x, *y, *z};
}

std::optional<SurfaceResponse> read_surface_response(ByteCursor& cursor, float part_roughness, float part_metallic,
                                                     bool extended) noexcept {
  float r[4];
  for (float& v : r) {
    const auto read = read_finite(cursor);
    if (!read) return std::nullopt;
    v = *read;
  }
  const auto code = cursor.read_u32();
  if (!code) return std::nullopt;
  const std::uint32_t variant = (*code >> 1) & 63u;
  if (variant > MAX_VARIANT || *code > MAX_CODE) return std::nullopt;
  const std::uint32_t klass = (*code >> 8) & 0xFFu;
  const bool flag_7 = (*code & 0x80u) != 0;
  if (!class_and_flag_allowed(klass, flag_7, r[2], extended)) return std::nullopt;
  if (!(r[3] >= 1.0f && r[3] <= 3.0f)) return std::nullopt;
  if (!in_unit(part_roughness) || !in_unit(part_metallic) || !in_unit(r[0]) || !in_unit(r[1]) || !in_unit(r[2])) {
    return std::nullopt;
  }
  return SurfaceResponse{
      .part_roughness = part_roughness,
      .part_metallic = part_metallic,
      .response_a = r[0],
      .response_b = r[1],
      .response_c = r[2],
      .response_d = r[3],
      .class_ = static_cast<std::uint8_t>(klass),
      .variant = static_cast<std::uint8_t>(variant),
      .flag_0 = static_cast<std::uint8_t>(*code & 1u),
      .flag_7 = static_cast<std::uint8_t>(flag_7 ? 1 : 0),
  };
}

}  // namespace kelvo::game::render_assets
