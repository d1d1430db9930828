#pragma once
// Small garment geometries for the cloth tests: grid parts laid on
// cylinders (closed tubes or open panels) with chosen cloth and limb
// weights, so each test states the layout it needs.

#include <cmath>
#include <numbers>

#include "kelvo/digitaltwin/apparel/garment_cloth.hpp"
#include "kelvo/digitaltwin/garments/body_fit.hpp"

namespace kelvo::apparel::testing {

struct PartShape {
  std::uint32_t segments = 24;
  std::uint32_t rings = 12;
  bool closed = true;
  float centre_x = 0.0f;
  float radius = 0.15f;
  float bottom = 0.8f;  // y of ring 0
  float top = 1.3f;     // y of the last ring
  float sway = 0.5f;
  float limb = 0.0f;
  float u = 0.1f;  // texture u of every vertex
};

// Appends one grid part; an open part spans half a turn facing +z.
inline void add_part(garments::GarmentMeshBuilder& g, const PartShape& s) {
  g.begin_part(s.segments, s.rings, s.closed);
  const float turn = s.closed ? 2.0f * std::numbers::pi_v<float> : std::numbers::pi_v<float>;
  for (std::uint32_t r = 0; r <= s.rings; ++r) {
    const float y = s.bottom + (s.top - s.bottom) * static_cast<float>(r) / static_cast<float>(s.rings);
    for (std::uint32_t c = 0; c <= s.segments; ++c) {
      const std::uint32_t cc = s.closed && c == s.segments ? 0 : c;
      const float a = turn * static_cast<float>(cc) / static_cast<float>(s.segments) -
                      (s.closed ? 0.0f : std::numbers::pi_v<float> / 2.0f);
      const fw::Vec3 n{std::sin(a), 0.0f, std::cos(a)};
      g.positions.push_back(fw::Vec3{s.centre_x, y, 0.0f} + n * s.radius);
      g.normals.push_back(n);
      g.sway.push_back(s.sway);
      g.sway_aux.push_back(s.limb);
      g.colors.push_back({1.0f, 1.0f, 1.0f, 1.0f});
      g.uvs.push_back({s.u, static_cast<float>(r) / static_cast<float>(s.rings)});
      g.tangents.push_back({n.z, 0.0f, -n.x, 1.0f});
    }
  }
}

inline garments::GarmentMeshBuilder geometry_of(std::initializer_list<PartShape> shapes) {
  garments::GarmentMeshBuilder g;
  for (const PartShape& s : shapes) add_part(g, s);
  return g;
}

// One loose vertex (no part) at p.
inline std::uint64_t add_vertex(garments::GarmentMeshBuilder& g, fw::Vec3 p, float sway, float limb,
                                fw::Vec3 normal = {0.0f, 0.0f, 1.0f}, float u = 0.1f) {
  g.positions.push_back(p);
  g.normals.push_back(normal);
  g.sway.push_back(sway);
  g.sway_aux.push_back(limb);
  g.colors.push_back({1.0f, 1.0f, 1.0f, 1.0f});
  g.uvs.push_back({u, 0.5f});
  g.tangents.push_back({1.0f, 0.0f, 0.0f, 1.0f});
  return g.positions.size() - 1;
}

inline const material::ClothResponse RESPONSE{1.0f, 0.4f, 0.5f};

// The male fit body the cloth tests dress.
inline const FitBody& male_body() {
  static const FitBody body = garments::fit::fit_body(0, {0.0f, 1.589f, 0.048f});
  return body;
}

// Ten leg capsules far from everything, for tests that place only the ones
// they need.
inline BodyCapsuleSet far_capsules() {
  BodyCapsuleSet set;
  for (LimbCapsule& c : set.capsules) c = LimbCapsule::between({100.0f, 0.0f, 0.0f}, {100.0f, 0.4f, 0.0f}, 0.05f);
  return set;
}

}  // namespace kelvo::apparel::testing
