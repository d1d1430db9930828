#include "kelvo/game/world/collision_record.hpp"

#include <bit>
#include <cstring>

#include "kelvo/game/render_assets/surface_response.hpp"

namespace kelvo::game::world {

std::optional<CollisionRecord> read_collision_record(render_assets::ByteCursor& cursor, bool& error) {
  static_assert(std::endian::native == std::endian::little);
  const auto bytes = cursor.take(sizeof(float[5]));
  if (!bytes) return std::nullopt;
  // One block copy: the record is five little-endian floats as they lie.
  float v[5];
  std::memcpy(v, bytes->data(), sizeof v);
  for (float x : v)
    if (!render_assets::is_finite_bits(x)) {
      error = true;
      return std::nullopt;
    }
  if (!(v[2] >= 0.0f && v[2] <= 1024.0f && v[4] >= 0.0f && v[4] <= 90.0f)) {
    error = true;
    return std::nullopt;
  }
  return CollisionRecord{v[0], v[1], v[2], v[3], v[4]};
}

}  // namespace kelvo::game::world
