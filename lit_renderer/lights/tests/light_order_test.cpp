/*
 * Checks the order that `sort_by_cached_key` gives when it is fed the key functions for point and
 * spot lights, directional lights and probes. Small records with one-letter names are sorted in
 * place through a span and their names joined into a string, so a wrong order shows up as a wrong
 * word. A separate test uses plain integers and pairs to pin the sort itself: how often it asks
 * for a key and what it does with ties.
 */
#include "kelvo/lit_renderer/lights/light_order.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace kelvo::lit_renderer {
namespace {

using light_order::sort_by_cached_key;

struct Light {
  std::string name;
  fw::Entity entity;
  ExtractedPointLight point;
};

// Takes the list by value because the sort reorders its input and the test rows are const.
std::string order_of(std::vector<Light> lights) {
  sort_by_cached_key(std::span(lights),
                     [](const Light& l) { return light_order::point_and_spot_light_key(l.entity, l.point); });
  std::string out;
  for (const auto& l : lights) out += l.name;
  return out;
}

// A light counts as a spot light here by having `spot_light_angles` set at all; point lights leave
// it unset.
ExtractedPointLight point(bool shadows, bool volumetric, bool spot) {
  ExtractedPointLight p;
  p.shadow_maps_enabled = shadows;
  p.volumetric = volumetric;
  if (spot) p.spot_light_angles = SpotLightAngles{0.1f, 0.2f};
  return p;
}

fw::Entity entity(std::uint32_t index, std::uint32_t generation = 1) { return fw::Entity::from_raw(index, generation); }

// The rows set one criterion against the later ones. In the first, B casts shadows and has the
// lower entity, yet A goes first because point lights precede spot lights. In the second, S casts
// shadows and so beats V, which is volumetric and has the lower entity.
TEST(LightOrder, point_and_spot_lights_sort_by_kind_shadows_volumetric_then_entity) {
  struct Row {
    std::vector<Light> lights;
    std::string want;
  };
  const Row rows[] = {
      {{{"B", entity(1), point(true, false, true)}, {"A", entity(9), point(false, false, false)}}, "AB"},
      {{{"V", entity(1), point(false, true, false)}, {"S", entity(2), point(true, false, false)}}, "SV"},
      {{{"s", entity(0), point(true, false, true)}, {"q", entity(5), point(true, false, false)},
        {"p", entity(4), point(true, false, false)}},
       "pqs"},
      {{{"n", entity(0), point(false, false, true)}, {"y", entity(7), point(true, false, true)}}, "yn"},
      // Generation is the high word: index 9 of generation 1 before index 1 of generation 2.
      {{{"g", entity(1, 2), point(false, false, false)}, {"h", entity(9, 1), point(false, false, false)}}, "hg"},
      {{{"c", entity(3), point(false, false, false)}, {"b", entity(2), point(false, false, false)},
        {"a", entity(1), point(false, false, false)}},
       "abc"},
  };
  for (const Row& r : rows) EXPECT_EQ(order_of(r.lights), r.want);
}

TEST(LightOrder, directional_lights_put_volumetric_then_shadow_casters_first) {
  struct Sun {
    char name;
    fw::Entity entity;
    bool volumetric, shadows;
  };
  const std::vector<std::vector<Sun>> cases = {
      {{'N', entity(0), false, false}, {'S', entity(1), false, true}, {'V', entity(2), true, true}},
      {{'V', entity(9), true, true}, {'N', entity(1), false, false}, {'S', entity(5), false, true}},
  };
  // Copies each case, since the cases are const and the sort works in place.
  for (auto suns : cases) {
    sort_by_cached_key(std::span(suns), [](const Sun& s) {
      ExtractedDirectionalLight d;
      d.volumetric = s.volumetric;
      d.shadow_maps_enabled = s.shadows;
      return light_order::directional_light_key(s.entity, d);
    });
    // In the second case V has the highest entity (9) and still leads, so the flags outrank the
    // entity.
    EXPECT_EQ(std::string({suns[0].name, suns[1].name, suns[2].name}), "VSN");
  }
}

TEST(LightOrder, short_lists_compute_no_key_and_the_sort_is_stable) {
  int calls = 0;
  std::vector<int> empty, one{7};
  sort_by_cached_key(std::span(empty), [&](int v) { return ++calls, v; });
  sort_by_cached_key(std::span(one), [&](int v) { return ++calls, v; });
  EXPECT_EQ(calls, 0);

  std::vector<std::pair<int, char>> items{{2, 'a'}, {1, 'b'}, {2, 'c'}, {1, 'd'}, {0, 'e'}};
  // Five items must cost exactly five key calls, one per item, however many comparisons the sort
  // makes. Equal keys keep their input order: 0 gives e, 1 gives b then d, 2 gives a then c.
  sort_by_cached_key(std::span(items), [&](const auto& p) { return ++calls, p.first; });
  EXPECT_EQ(calls, 5);
  std::string got;
  for (const auto& p : items) got += p.second;
  EXPECT_EQ(got, "ebdac");

  std::vector<int> descending{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, ascending{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  auto sorted_copy = ascending;
  sort_by_cached_key(std::span(descending), [](int v) { return v; });
  sort_by_cached_key(std::span(ascending), [](int v) { return v; });
  EXPECT_EQ(descending, sorted_copy);
  EXPECT_EQ(ascending, sorted_copy);
}

TEST(LightOrder, probes_sort_nearest_first_with_nan_before_all) {
  using light_probe_order::distance_key;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Probe {
    char name;
    fw::Vec3 position;
  };
  std::vector<Probe> probes{{'f', {5, 0, 0}}, {'a', {0, 3, 0}}, {'b', {3, 0, 0}}, {'z', {1, 2, 3}},
                            {'n', {nan, 0, 0}}, {'c', {0, 0, 0}}};
  const fw::Vec3 camera{1.0f, 2.0f, 3.0f};
  // Squared distances from the camera are z 0, a 11, c 14, b 17 and f 29; n has no distance
  // because its x is NaN, and it must still land in a fixed place.
  sort_by_cached_key(std::span(probes), [&](const Probe& p) { return distance_key(camera, p.position); });
  std::string got;
  for (const auto& p : probes) got += p.name;
  EXPECT_EQ(got, "nzacbf");
  EXPECT_EQ(distance_key({0, 0, 0}, {-0.0f, 0, 0}).value, 0.0f);
}

}  // namespace
}  // namespace kelvo::lit_renderer
