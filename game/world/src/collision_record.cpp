#include "kelvo/game/world/collision_record.hpp"

#include <bit>
#include <cstring>

#include "kelvo/game/render_assets/surface_response.hpp"

namespace kelvo::game::world {

namespace {

constexpr std::size_t RECORD_BYTES = sizeof(float[5]);

// The record whose 20 bytes start at `at`; none when a value breaks a rule.
std::optional<CollisionRecord> checked_record(const std::byte* at) {
  static_assert(std::endian::native == std::endian::little);
  // One block copy: the record is five little-endian floats as they lie.
  float v[5];
  std::memcpy(v, at, sizeof v);
  for (float x : v)
    if (!render_assets::is_finite_bits(x)) return std::nullopt;
  if (!(v[2] >= 0.0f && v[2] <= 1024.0f && v[4] >= 0.0f && v[4] <= 90.0f)) return std::nullopt;
  return CollisionRecord{v[0], v[1], v[2], v[3], v[4]};
}

}  // namespace

std::optional<CollisionRecord> read_collision_record(render_assets::ByteCursor& cursor, bool& error) {
  const auto bytes = cursor.take(RECORD_BYTES);
  if (!bytes) return std::nullopt;
  auto record = checked_record(bytes->data());
  if (!record) error = true;
  return record;
}

bool read_collision_records(std::span<const std::byte> bytes, std::vector<CollisionRecord>& out) {
  const std::size_t count = bytes.size() / RECORD_BYTES;
  out.reserve(out.size() + count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto record = checked_record(bytes.data() + i * RECORD_BYTES);
    if (!record) return false;
    out.push_back(*record);
  }
  return true;
}

}  // namespace kelvo::game::world
