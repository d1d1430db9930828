#include "kelvo/game/world/collision_record.hpp"

#include "kelvo/game/render_assets/surface_response.hpp"

namespace kelvo::game::world {

std::optional<CollisionRecord> read_collision_record(render_assets::ByteCursor& cursor, bool& error) {
  if (cursor.remaining() < 20) return std::nullopt;
  float v[5];
  for (float& x : v) x = *cursor.read_f32();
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
