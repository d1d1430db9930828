#pragma once
// One upright collision box of a district: five little-endian floats.
// Read record by record from the data after the wrapper's header.
//
// Failure: fewer than 20 bytes left ends the reading without error; a
// record with a non-finite value, a half length outside 0..1024 or a height
// outside 0..90 sets the caller's error flag and ends the reading (the
// loader then refuses the file's collision data).

#include <optional>
#include <span>
#include <vector>

#include "kelvo/game/render_assets/byte_cursor.hpp"

namespace kelvo::game::world {

struct CollisionRecord {
  float centre_x = 0.0f;     // world x of the box centre on the ground
  float centre_z = 0.0f;     // world z
  float half_length = 0.0f;  // along the box's own x axis, 0..1024
  float angle_rad = 0.0f;    // turn about the vertical
  float height = 0.0f;       // 0..90
  friend bool operator==(const CollisionRecord&, const CollisionRecord&) = default;
};

std::optional<CollisionRecord> read_collision_record(render_assets::ByteCursor& cursor, bool& error);

// Every whole record of `bytes` appended to `out`, as reading them one by
// one would; a trailing part of a record is ignored. False when any record
// would set the error (what was appended is then unspecified).
bool read_collision_records(std::span<const std::byte> bytes, std::vector<CollisionRecord>& out);

}  // namespace kelvo::game::world
