#include "kelvo/game/world/collision_record.hpp"

#include <bit>
#include <cstring>
#include <type_traits>

#include "kelvo/game/render_assets/surface_response.hpp"

namespace kelvo::game::world {

namespace {

static_assert(std::endian::native == std::endian::little);
constexpr std::size_t RECORD_BYTES = sizeof(float[5]);
static_assert(sizeof(CollisionRecord) == RECORD_BYTES && std::is_trivially_copyable_v<CollisionRecord>);

// Whether a record breaks a rule: a value that is not finite, a half
// length outside 0..1024 or a height outside 0..90.
bool breaks_rules(const CollisionRecord& r) {
  using render_assets::is_finite_bits;
  const bool finite = is_finite_bits(r.centre_x) && is_finite_bits(r.centre_z) && is_finite_bits(r.half_length) &&
                      is_finite_bits(r.angle_rad) && is_finite_bits(r.height);
  return !(finite && r.half_length >= 0.0f && r.half_length <= 1024.0f && r.height >= 0.0f && r.height <= 90.0f);
}

// The record whose 20 bytes start at `at`; none when it breaks a rule.
std::optional<CollisionRecord> checked_record(const std::byte* at) {
  // One block copy: the record is five little-endian floats as they lie.
  CollisionRecord r;
  std::memcpy(&r, at, RECORD_BYTES);
  if (breaks_rules(r)) return std::nullopt;
  return r;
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
  const std::size_t first = out.size();
  const std::size_t count = bytes.size() / RECORD_BYTES;
  // One block copy, then the rules over the copied values in one flat pass
  // with no early exit (a broken file is refused whole either way).
  out.resize(first + count);
  if (count > 0) std::memcpy(&out[first], bytes.data(), count * RECORD_BYTES);
  bool bad = false;
  for (std::size_t i = first; i < out.size(); ++i) bad |= breaks_rules(out[i]);
  return !bad;
}

}  // namespace kelvo::game::world
