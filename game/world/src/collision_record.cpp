#include "kelvo/game/world/collision_record.hpp"

#include <bit>
#include <cstring>
#include <type_traits>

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
  static_assert(sizeof(CollisionRecord) == RECORD_BYTES && std::is_trivially_copyable_v<CollisionRecord>);
  const std::size_t first = out.size();
  const std::size_t count = bytes.size() / RECORD_BYTES;
  // One block copy, then the rules over the copied values in one flat pass
  // with no early exit: a district file holds thousands of records.
  out.resize(first + count);
  if (count > 0) std::memcpy(&out[first], bytes.data(), count * RECORD_BYTES);
  bool bad = false;
  for (std::size_t i = first; i < out.size(); ++i) {
    const CollisionRecord& r = out[i];
    const bool finite = render_assets::is_finite_bits(r.centre_x) && render_assets::is_finite_bits(r.centre_z) &&
                        render_assets::is_finite_bits(r.half_length) && render_assets::is_finite_bits(r.angle_rad) &&
                        render_assets::is_finite_bits(r.height);
    bad |= !(finite && r.half_length >= 0.0f && r.half_length <= 1024.0f && r.height >= 0.0f && r.height <= 90.0f);
  }
  return !bad;
}

}  // namespace kelvo::game::world
