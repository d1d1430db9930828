#pragma once
// Small builders of the report's value forms.

#include <array>
#include <cstdint>

#include "fw/math/vec3.hpp"
#include "kelvo/game/hud/json_value.hpp"

namespace kelvo::game::status::detail {

using hud::JsonValue;

inline JsonValue vec3(const fw::Vec3& v) { return JsonValue::Array{v.x, v.y, v.z}; }
inline JsonValue vec2(float x, float y) { return JsonValue::Array{x, y}; }
template <std::size_t N>
JsonValue reals(const std::array<float, N>& values) {
  JsonValue::Array out;
  out.reserve(N);
  for (float v : values) out.emplace_back(v);
  return out;
}
// Counts go out as unsigned integers.
inline JsonValue count(std::uint64_t n) { return JsonValue(n); }

}  // namespace kelvo::game::status::detail
