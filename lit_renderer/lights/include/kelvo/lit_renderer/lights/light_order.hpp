#pragma once
// Orders that hand out scarce resources by list position: shadow maps and
// volumetric slots go to the first point, spot and directional lights of
// these orders, and the nearest light probes stay in a view's short list.
//
// sort_by_cached_key computes each key once (a key may cost a lookup) and
// equals a stable ascending sort by it. Cost: one allocation of n pairs,
// O(n log n) comparisons of keys.
//
//   sort_by_cached_key(std::span(lights), [&](fw::Entity e) { return point_and_spot_light_key(e, record_of(e)); });

#include <algorithm>
#include <compare>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "fw/ecs/entity.hpp"
#include "fw/math/vec3.hpp"
#include "kelvo/lit_renderer/lights/extracted_lights.hpp"

namespace kelvo::lit_renderer {

namespace light_order {

// Sorts `list` in place, ascending by key(element), ties kept in list
// order. Lists of zero or one element are left alone without a key call.
template <class T, class KeyFn>
void sort_by_cached_key(std::span<T> list, KeyFn&& key) {
  if (list.size() <= 1) return;
  using Key = decltype(key(list[0]));
  std::vector<std::pair<Key, std::size_t>> keyed;
  keyed.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) keyed.emplace_back(key(list[i]), i);
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first < b.first) return true;
    if (b.first < a.first) return false;
    return a.second < b.second;
  });
  // Permute in place: positions below i were already moved away, so follow
  // the chain of recorded positions until one is at or past i.
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::size_t index = keyed[i].second;
    while (index < i) index = keyed[index].second;
    keyed[i].second = index;
    std::swap(list[i], list[index]);
  }
}

// Entities compare as one 64-bit number, generation high, index low.
struct PointSpotLightOrderKey {
  std::uint8_t is_spot = 0;
  bool no_shadows = false;
  bool not_volumetric = false;
  std::uint64_t entity = 0;
  friend auto operator<=>(const PointSpotLightOrderKey&, const PointSpotLightOrderKey&) = default;
};

// Volumetric lights first, then shadow casters, then by entity.
struct DirectionalLightOrderKey {
  bool not_volumetric = false;
  bool no_shadows = false;
  std::uint64_t entity = 0;
  friend auto operator<=>(const DirectionalLightOrderKey&, const DirectionalLightOrderKey&) = default;
};

inline PointSpotLightOrderKey point_and_spot_light_key(fw::Entity entity, const ExtractedPointLight& light) noexcept {
  return {.is_spot = static_cast<std::uint8_t>(light.spot_light_angles.has_value() ? 1 : 0),
          .no_shadows = !light.shadow_maps_enabled,
          .not_volumetric = !light.volumetric,
          .entity = entity.to_bits()};
}

inline DirectionalLightOrderKey directional_light_key(fw::Entity entity,
                                                      const ExtractedDirectionalLight& light) noexcept {
  return {.not_volumetric = !light.volumetric, .no_shadows = !light.shadow_maps_enabled, .entity = entity.to_bits()};
}

}  // namespace light_order

namespace light_probe_order {

// Floats in a total order: numbers by value (-0 == +0), NaN below every
// number, two NaNs equal. A probe at a non-finite position sorts first.
struct TotalFloatOrder {
  float value = 0.0f;
  friend std::weak_ordering operator<=>(TotalFloatOrder a, TotalFloatOrder b) noexcept {
    const bool an = std::isnan(a.value), bn = std::isnan(b.value);
    if (an || bn) return an == bn ? std::weak_ordering::equivalent
                                  : (an ? std::weak_ordering::less : std::weak_ordering::greater);
    if (a.value < b.value) return std::weak_ordering::less;
    if (b.value < a.value) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
  }
  friend bool operator==(TotalFloatOrder a, TotalFloatOrder b) noexcept { return (a <=> b) == 0; }
};

// Squared distance between the view's and the probe's world positions,
// summed x + y first, then + z (f32).
inline TotalFloatOrder distance_key(fw::Vec3 view_position, fw::Vec3 probe_position) noexcept {
  const float dx = view_position.x - probe_position.x;
  const float dy = view_position.y - probe_position.y;
  const float dz = view_position.z - probe_position.z;
  return {(dx * dx + dy * dy) + dz * dz};
}

}  // namespace light_probe_order

}  // namespace kelvo::lit_renderer
