/*
 * Answers what lies under a point in the city: its ground height, its surface name and whether the
 * streamed data there is ready. A point belongs to a ground cell when ground_catalog lists that
 * cell, and otherwise to a district, which has its own cell size. Height and surface come from
 * short downward rays against the ray-test parts, readiness from the flags the cell or district
 * carries.
 */
#include "kelvo/game/world/city_ground.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "fw/core/fatal.hpp"
#include "kelvo/game/world/map_entry.hpp"

namespace kelvo::game::world {

namespace {

// The probe ray starts 0.28 above the point but no lower than 0.35, and runs 1.15 down: from y = 0
// it covers 0.35 to -0.80, from y = 2 it covers 2.28 to 1.13.
constexpr float PROBE_LIFT = 0.28f;
constexpr float PROBE_MIN_START = 0.35f;
constexpr float PROBE_REACH = 1.15f;
// Surfaces steeper than about 66.4 degrees are walls, not ground.
constexpr float MIN_GROUND_NORMAL_Y = 0.4f;
// Heights reported when no probe hits, the first for a catalogued ground cell and the second for a
// point elsewhere.
constexpr float EMPTY_GROUND_HEIGHT = -0.041f;
constexpr float EMPTY_DISTRICT_HEIGHT = -0.02f;
constexpr float MIN_GRASS_HEIGHT = -0.03f;
constexpr float AROUND = 5.0f;

// a > b in the total order of floats (-NaN < -inf < ... < -0 < +0 < ... < +NaN).
bool total_greater(float a, float b) {
  // A negative float's bit pattern grows with its magnitude, so flipping the bits below the sign
  // reverses that order; -0 becomes -1 and sorts just under +0, which is 0.
  auto key = [](float v) {
    const auto bits = std::bit_cast<std::int32_t>(v);
    return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7FFFFFFF) : bits;
  };
  return key(a) > key(b);
}

// Saturates because casting a double outside the 32-bit range is undefined; NaN maps to cell 0.
std::int32_t clamp_floor(double v) {
  if (std::isnan(v)) return 0;
  const double f = std::floor(v);
  if (f <= -2147483648.0) return INT32_MIN;
  if (f >= 2147483647.0) return INT32_MAX;
  return static_cast<std::int32_t>(f);
}

std::int32_t clamp_floor_f32(float v) {
  if (std::isnan(v)) return 0;
  const float f = std::floor(v);
  if (f > 2147483520.0f) return INT32_MAX;
  if (f < -2147483648.0f) return INT32_MIN;
  return static_cast<std::int32_t>(f);
}

// Calls `f(cell)` for each placed ground cell among the nine around `c`,
// in the order x, then z: one ordered-map search per column, then a walk
// to the next keys, where a search per cell cost a probe more than the
// map's misses. Columns and rows beyond the 32-bit range are skipped, so
// the cells next to the extreme cells do not wrap.
template <class F>
void for_each_placed_neighbour(const std::map<WorldCellId, GroundCell>& cells, WorldCellId c, F&& f) {
  const std::int32_t z_first = c.z == INT32_MIN ? INT32_MIN : c.z - 1;
  const std::int64_t z_last = std::int64_t{c.z} + 1;
  for (std::int64_t i = std::int64_t{c.x} - 1; i <= std::int64_t{c.x} + 1; ++i) {
    if (i < INT32_MIN || i > INT32_MAX) continue;
    const auto x = static_cast<std::int32_t>(i);
    for (auto it = cells.lower_bound(WorldCellId{x, z_first}); it != cells.end() && it->first.x == x && it->first.z <= z_last;
         ++it)
      f(it->second);
  }
}

}  // namespace

WorldCellId ground_cell_of(float x, float z, double size) {
  return WorldCellId{clamp_floor(static_cast<double>(x) / size), clamp_floor(static_cast<double>(z) / size)};
}

WorldCellId district_cell_of(float x, float z, float size) {
  return WorldCellId{clamp_floor_f32(x / size), clamp_floor_f32(z / size)};
}

// The highest hit wins, and of equal heights the later part does.
std::optional<GroundHit> ground_probe(const RayParts& parts, fw::Vec3 point) {
  const fw::Vec3 origin{point.x, std::fmax(point.y + PROBE_LIFT, PROBE_MIN_START), point.z};
  std::optional<GroundHit> best;
  for (const RayPart& part : parts) {
    if (!part.mesh) continue;
    const auto hit = part.mesh->cast_ray(origin, fw::Vec3{0.0f, -1.0f, 0.0f}, PROBE_REACH);
    if (!hit || !(hit->normal.y > MIN_GROUND_NORMAL_Y)) continue;
    const float height = origin.y - hit->distance;
    if (!best || !total_greater(best->height, height)) best = GroundHit{part.kind, height};
  }
  return best;
}

// A catalogued ground cell that is not placed or not uploaded answers false; the district at that
// point is not asked.
bool CityGround::has_cell_at(fw::Vec3 p) const {
  const WorldCellId g = ground_cell_of(p.x, p.z, ground_cell_size);
  if (ground_catalog.contains(g)) {
    const auto it = ground_cells.find(g);
    return it != ground_cells.end() && it->second.uploaded;
  }
  const auto d = districts.find(district_cell_of(p.x, p.z, district_cell_size));
  if (d == districts.end() || !d->second.uploaded || !d->second.collider_ready) return false;
  return d->second.rays_ready;
}

bool CityGround::in_catalog(fw::Vec3 p) const {
  if (ground_catalog.contains(ground_cell_of(p.x, p.z, ground_cell_size))) return true;
  return district_catalog.contains(district_cell_of(p.x, p.z, district_cell_size));
}

// A neighbouring point outside both catalogs does not count against the result, so a place at the
// city's edge can still be clear.
bool CityGround::is_clear_around(fw::Vec3 p) const {
  if (!has_cell_at(p)) return false;
  const fw::Vec3 probes[] = {{p.x + AROUND, p.y, p.z}, {p.x - AROUND, p.y, p.z}, {p.x, p.y, p.z + AROUND},
                             {p.x, p.y, p.z - AROUND}};
  for (const fw::Vec3& q : probes)
    if (in_catalog(q) && !has_cell_at(q)) return false;
  return true;
}

float CityGround::height_at(fw::Vec3 p) const {
  const WorldCellId c = ground_cell_of(p.x, p.z, ground_cell_size);
  if (!ground_catalog.contains(c)) {
    const auto hit = district_height(p);
    return hit ? hit->height : EMPTY_DISTRICT_HEIGHT;
  }
  float h = EMPTY_GROUND_HEIGHT;
  // A base hit replaces the fallback even when it is lower; the cells around can then only raise
  // the height.
  if (const auto base = ground_probe(ground_parts, p)) h = base->height;
  for_each_placed_neighbour(ground_cells, c, [&](const GroundCell& cell) {
    if (const auto hit = ground_probe(cell.parts, p); hit && hit->height > h) h = hit->height;
  });
  return h;
}

std::string_view CityGround::surface_at(fw::Vec3 p) const {
  const WorldCellId c = ground_cell_of(p.x, p.z, ground_cell_size);
  std::optional<GroundHit> best;
  if (ground_catalog.contains(c)) {
    best = ground_probe(ground_parts, p);
    for_each_placed_neighbour(ground_cells, c, [&](const GroundCell& cell) {
      const auto hit = ground_probe(cell.parts, p);
      // At equal heights a placed cell beats the base ground, and a later cell an earlier one.
      if (hit && (!best || hit->height >= best->height)) best = hit;
    });
  } else {
    best = district_height(p);
  }
  if (best) {
    switch (best->kind) {
      case 2:
      case 6:
      case 19: return "paving";
      case 4: return "road";
      case 8:
        // Grass below -0.03 falls through to the river test, so it can be reported as water or
        // earth.
        if (best->height >= MIN_GRASS_HEIGHT) return "grass";
        break;
      default: break;
    }
  }
  if (rivers.in_channel(p)) return rivers.is_dry_ground(p, false) ? "earth" : "water";
  return "earth";
}

std::optional<GroundHit> CityGround::district_height(fw::Vec3 p) const {
  const auto d = districts.find(district_cell_of(p.x, p.z, district_cell_size));
  // Of the three district flags this needs rays_ready alone, so a height can be available before
  // has_cell_at accepts the district.
  if (d == districts.end() || !d->second.rays_ready || d->second.parts.empty()) return std::nullopt;
  return ground_probe(d->second.parts, p);
}

bool CityGround::spawn_area_failed() const {
  if (ground_failed) return true;
  if (ground_retry.empty()) return false;
  const fw::Vec3 s = START_POINT;
  const float points[5][2] = {{s.x, s.z}, {s.x + AROUND, s.z}, {s.x - AROUND, s.z}, {s.x, s.z + AROUND},
                              {s.x, s.z - AROUND}};
  // A cell in ground_retry counts here only if it covers the start point or a point 5 units from
  // it along an axis, and is not already placed.
  for (const auto& pt : points) {
    const WorldCellId c = ground_cell_of(pt[0], pt[1], ground_cell_size);
    if (ground_retry.contains(c) && !ground_cells.contains(c)) return true;
  }
  return false;
}

}  // namespace kelvo::game::world

namespace kelvo::game::districts {

// Charges each detailed district the larger of its two byte figures, so 300 and 500 count as 500;
// a district missing from the catalog stops the program.
std::uint64_t loaded_detail_bytes(const world::CityGround& ground) {
  std::uint64_t total = 0;
  for (const auto& [key, detail] : ground.detail_districts) {
    const world::DistrictAsset& d = world::entry_or_stop(ground.district_catalog, key);
    total += std::max(d.detail_bytes, d.detail_upload_bytes);
  }
  return total;
}

}  // namespace kelvo::game::districts
