#pragma once
// Small city-mesh files for the loader and ground tests.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kelvo/game/render_assets/city_mesh_writer.hpp"
#include "kelvo/game/world/collision_record.hpp"

namespace kelvo::game::world {

using render_assets::KspPart;
using render_assets::write_ksp;

// The wrapper over records as the loader reads them back.
inline std::vector<std::uint8_t> wrap_district(std::span<const std::uint8_t> payload,
                                               std::span<const CollisionRecord> records) {
  std::vector<render_assets::KspCollisionRecord> raw;
  for (const CollisionRecord& r : records) raw.push_back({r.centre_x, r.centre_z, r.half_length, r.angle_rad, r.height});
  return render_assets::wrap_district(payload, raw);
}

}  // namespace kelvo::game::world

namespace kelvo::game::world::fixtures {

// One triangle of the given kind at height y over (0..1, 0..1) in x, z.
inline KspPart triangle(std::uint32_t kind, float y = 0.0f) {
  KspPart p;
  p.kind = kind;
  p.positions = {{0, y, 0}, {1, y, 0}, {0, y, 1}};
  p.indices = {0, 1, 2};
  return p;
}

// A flat square of two triangles at height y over [x0, x1] x [z0, z1].
inline KspPart square(std::uint32_t kind, float x0, float z0, float x1, float z1, float y) {
  KspPart p;
  p.kind = kind;
  p.positions = {{x0, y, z0}, {x1, y, z0}, {x1, y, z1}, {x0, y, z1}};
  p.indices = {0, 1, 2, 0, 2, 3};
  return p;
}

inline render_assets::SurfaceResponse response(float c = 0.5f, std::uint8_t class_ = 0) {
  return render_assets::SurfaceResponse{.response_a = 0.1f, .response_b = 0.2f, .response_c = c,
                                        .response_d = 1.5f, .class_ = class_};
}

inline std::vector<std::byte> as_bytes(std::span<const std::uint8_t> b) {
  const auto* p = reinterpret_cast<const std::byte*>(b.data());
  return {p, p + b.size()};
}

}  // namespace kelvo::game::world::fixtures
