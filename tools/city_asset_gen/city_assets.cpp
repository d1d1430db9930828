#include "city_assets.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "kelvo/game/render_assets/city_mesh_part.hpp"
#include "kelvo/game/render_assets/city_mesh_writer.hpp"

namespace kelvo::tools::city_assets {

namespace {

using game::render_assets::KspCollisionRecord;
using game::render_assets::KspPart;
using game::render_assets::SurfaceResponse;

constexpr float GROUND_CELL = 48.0f;
constexpr float DISTRICT_CELL = 320.0f;

// Heights of what lies flat on the ground grid. The base ground and the
// ground cells are drawn one over the other, so every flat part gets a
// layer of its own: the cells' terrain relief at the bottom, then the
// court, the base ground's roads and paving, the cells' roads and paving on
// top. A street laid inside the relief (as the base roads once were, at
// 0.01 and 0.012 under a relief reaching 0.016) pokes through it triangle
// by triangle, the terrain shadows it, and the lit picture shows dark
// stripes; two parts at one height fight for the same depth. The game's
// depth is reversed 32-bit float: two planes LAYER_GAP apart differ by
// about LAYER_GAP * 2^23 / eye height ulps at a grazing angle and
// LAYER_GAP * 2^23 / distance ulps seen from straight above (about 70 at
// the game camera's 580 m far plane), so the order is the same on every
// device, frame and draw order. Cost: nothing at run time; the flat parts
// stand 2 to 4.5 cm above the grass (the court 4 mm over the relief's top),
// which the ground probes and the feet follow.
constexpr float TERRAIN_RELIEF_STEP = 0.004f;
constexpr int TERRAIN_RELIEF_STEPS = 5;  // heights 0 to 4 steps
constexpr float TERRAIN_RELIEF_TOP = TERRAIN_RELIEF_STEP * (TERRAIN_RELIEF_STEPS - 1);
constexpr float LAYER_GAP = 0.005f;
constexpr float GROUND_COURT_Y = 0.02f;
constexpr float GROUND_ROAD_Z_Y = GROUND_COURT_Y + LAYER_GAP;     // roads along x, at fixed z
constexpr float GROUND_ROAD_X_Y = GROUND_ROAD_Z_Y + LAYER_GAP;    // roads along z, crossing them
constexpr float GROUND_PAVING_Y = GROUND_ROAD_X_Y + LAYER_GAP;
constexpr float CELL_ROAD_Y = GROUND_PAVING_Y + LAYER_GAP;
constexpr float CELL_PAVING_Y = CELL_ROAD_Y + LAYER_GAP;
static_assert(GROUND_COURT_Y >= TERRAIN_RELIEF_TOP + LAYER_GAP * 0.5f, "the lowest layer clears the relief");

// A small deterministic generator seeded by the name.
struct Rng {
  std::uint64_t s;
  explicit Rng(std::string_view name) : s(1469598103934665603ull) {
    for (char c : name) s = (s ^ static_cast<std::uint8_t>(c)) * 1099511628211ull;
    s |= 1;
  }
  std::uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<std::uint32_t>(s >> 16);
  }
  float unit() { return static_cast<float>(next() % 10000) / 10000.0f; }
  float range(float lo, float hi) { return lo + (hi - lo) * unit(); }
  int count(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint32_t>(hi - lo + 1)); }
};

// The quad's corners in order round it; its triangles are wound
// counter-clockwise seen from the side `normal` points to, the side the
// renderer takes as the front. Wound the other way, a single-sided wall is
// culled from outside and the box's far wall shows through, seen from
// within, with its normal pointing away from the viewer.
void add_quad(KspPart& p, fw::Vec3 a, fw::Vec3 b, fw::Vec3 c, fw::Vec3 d, fw::Vec3 normal, fw::Vec3 colour) {
  const auto n = static_cast<std::uint32_t>(p.positions.size());
  for (const fw::Vec3& v : {a, b, c, d}) {
    p.positions.push_back(v);
    p.normals.push_back(normal);
    p.colours.push_back(colour);
  }
  p.uvs.insert(p.uvs.end(), {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  if ((b - a).cross(c - a).dot(normal) >= 0.0f)
    p.indices.insert(p.indices.end(), {n, n + 1, n + 2, n, n + 2, n + 3});
  else
    p.indices.insert(p.indices.end(), {n, n + 2, n + 1, n, n + 3, n + 2});
}

// A flat rectangle at height y, facing up.
void add_flat(KspPart& p, float x0, float z0, float x1, float z1, float y, fw::Vec3 colour) {
  add_quad(p, {x0, y, z0}, {x1, y, z0}, {x1, y, z1}, {x0, y, z1}, {0, 1, 0}, colour);
}

// An upright box without a floor.
void add_box(KspPart& p, float cx, float cz, float hx, float hz, float height, fw::Vec3 colour) {
  const float x0 = cx - hx, x1 = cx + hx, z0 = cz - hz, z1 = cz + hz, y = height;
  add_quad(p, {x0, 0, z1}, {x1, 0, z1}, {x1, y, z1}, {x0, y, z1}, {0, 0, 1}, colour);
  add_quad(p, {x1, 0, z0}, {x0, 0, z0}, {x0, y, z0}, {x1, y, z0}, {0, 0, -1}, colour);
  add_quad(p, {x1, 0, z1}, {x1, 0, z0}, {x1, y, z0}, {x1, y, z1}, {1, 0, 0}, colour);
  add_quad(p, {x0, 0, z0}, {x0, 0, z1}, {x0, y, z1}, {x0, y, z0}, {-1, 0, 0}, colour);
  add_flat(p, x0, z0, x1, z1, y, colour);
}

KspPart part(std::uint32_t kind, float roughness = 0.6f, float metallic = 0.0f) {
  KspPart p;
  p.kind = kind;
  p.roughness = roughness;
  p.metallic = metallic;
  return p;
}

std::vector<std::uint8_t> ksp(int version, std::vector<KspPart> parts) {
  parts.erase(std::remove_if(parts.begin(), parts.end(), [](const KspPart& p) { return p.positions.empty(); }),
              parts.end());
  return game::render_assets::write_ksp(version, parts);
}

// "…-<x>-<y>.ksp" after `prefix`; a negative number keeps its minus sign.
std::optional<std::pair<int, int>> cell_of(std::string_view name, std::string_view prefix) {
  if (name.substr(0, prefix.size()) != prefix || name.size() < prefix.size() + 4) return std::nullopt;
  std::string rest(name.substr(prefix.size(), name.size() - prefix.size() - 4));
  if (name.substr(name.size() - 4) != ".ksp") return std::nullopt;
  const std::size_t split = rest.find('-', 1);
  if (split == std::string::npos) return std::nullopt;
  try {
    return std::pair{std::stoi(rest.substr(0, split)), std::stoi(rest.substr(split + 1))};
  } catch (...) {
    return std::nullopt;
  }
}

std::vector<std::uint8_t> ground() {
  KspPart grass = part(8), road = part(4, 0.8f), paving = part(2), court = part(6);
  add_flat(grass, -384, -240, 192, 240, 0.0f, {0.30f, 0.45f, 0.22f});
  for (float z = -216; z <= 216; z += 48)
    add_flat(road, -384, z - 4, 192, z + 4, GROUND_ROAD_Z_Y, {0.2f, 0.2f, 0.22f});
  for (float x = -360; x <= 168; x += 48)
    add_flat(road, x - 4, -240, x + 4, 240, GROUND_ROAD_X_Y, {0.2f, 0.2f, 0.22f});
  add_flat(paving, 20, -40, 60, -4, GROUND_PAVING_Y, {0.6f, 0.58f, 0.55f});
  add_flat(court, -20, -30, 0, -10, GROUND_COURT_Y, {0.5f, 0.5f, 0.5f});
  return ksp(4, {grass, road, paving, court});
}

// A ground cell's buildings, as its mesh and the overview draw them: the
// walls' metalness, then per building its height and shade, in the order
// the name's generator gives them (the mesh and the map must agree).
struct CellPlan {
  float metallic = 0.0f;
  struct Building {
    float height, shade;
  };
  std::vector<Building> buildings;
};
CellPlan cell_plan(std::string_view name) {
  Rng rng(name);
  CellPlan plan;
  plan.metallic = rng.unit() * 0.6f;
  const int buildings = rng.count(1, 6);
  for (int b = 0; b < buildings; ++b) {
    const float h = rng.range(6, 30);
    plan.buildings.push_back({h, rng.range(0.4f, 0.8f)});
  }
  return plan;
}
// Building b of a ground cell stands at (x0 + 7 + 7 b, z0 + 7), 3 x 5 half extents.
constexpr float CELL_BUILDING_X = 7.0f, CELL_BUILDING_Z = 7.0f, CELL_BUILDING_STEP = 7.0f;

std::vector<std::uint8_t> cell(int cx, int cz, std::string_view name) {
  const CellPlan plan = cell_plan(name);
  const float x0 = cx * GROUND_CELL, z0 = cz * GROUND_CELL;
  KspPart road = part(4, 0.8f), paving = part(2), grass = part(8), walls = part(0, 0.7f, plan.metallic),
          glass = part(3, 0.1f, 0.0f), shop = part(14), trim = part(11);
  add_flat(road, x0, z0 + 20, x0 + 48, z0 + 28, CELL_ROAD_Y, {0.2f, 0.2f, 0.22f});
  add_flat(paving, x0, z0 + 16, x0 + 48, z0 + 20, CELL_PAVING_Y, {0.6f, 0.58f, 0.55f});
  add_flat(paving, x0, z0 + 28, x0 + 48, z0 + 32, CELL_PAVING_Y, {0.6f, 0.58f, 0.55f});
  // The cell's terrain: a tessellated sheet of 1-unit quads with a gentle
  // relief, as scanned ground is (dense, so a probe meets many triangles).
  {
    constexpr int N = 48;
    const auto base = static_cast<std::uint32_t>(grass.positions.size());
    for (int j = 0; j <= N; ++j)
      for (int i = 0; i <= N; ++i) {
        const float y =
            TERRAIN_RELIEF_STEP * static_cast<float>((i * 7 + j * 13 + cx * 5 + cz * 3) % TERRAIN_RELIEF_STEPS);
        grass.positions.push_back({x0 + static_cast<float>(i), y, z0 + static_cast<float>(j)});
        grass.normals.push_back({0, 1, 0});
        grass.colours.push_back({0.3f, 0.5f, 0.2f});
      }
    for (int j = 0; j < N; ++j)
      for (int i = 0; i < N; ++i) {
        const std::uint32_t a = base + static_cast<std::uint32_t>(j * (N + 1) + i), b = a + 1,
                            c = a + static_cast<std::uint32_t>(N + 1), d = c + 1;
        grass.indices.insert(grass.indices.end(), {a, c, b, b, c, d});
      }
  }
  for (std::size_t b = 0; b < plan.buildings.size(); ++b) {
    const float bx = x0 + CELL_BUILDING_X - 3 + static_cast<float>(b) * CELL_BUILDING_STEP, bz = z0 + CELL_BUILDING_Z;
    const float h = plan.buildings[b].height;
    add_box(walls, bx + 3, bz, 3, 5, h, {plan.buildings[b].shade, 0.6f, 0.5f});
    add_quad(glass, {bx, 2, bz + 5.05f}, {bx + 6, 2, bz + 5.05f}, {bx + 6, h - 2, bz + 5.05f}, {bx, h - 2, bz + 5.05f},
             {0, 0, 1}, {0.7f, 0.8f, 0.9f});
    add_quad(shop, {bx, 0.2f, bz + 5.1f}, {bx + 6, 0.2f, bz + 5.1f}, {bx + 6, 2, bz + 5.1f}, {bx, 2, bz + 5.1f},
             {0, 0, 1}, {0.9f, 0.8f, 0.6f});
    add_box(trim, bx + 3, bz, 3.1f, 5.1f, 0.3f, {0.8f, 0.8f, 0.8f});
  }
  return ksp(4, {road, paving, grass, walls, glass, shop, trim});
}

std::vector<std::uint8_t> detail(int cx, int cz, std::string_view name) {
  Rng rng(name);
  const float x0 = cx * GROUND_CELL, z0 = cz * GROUND_CELL;
  KspPart leaves = part(5), lamps = part(12), fence = part(7), benches = part(22);
  const int trees = rng.count(2, 10);
  for (int t = 0; t < trees; ++t) {
    const float x = x0 + rng.range(4, 44), z = z0 + rng.range(34, 46), h = rng.range(3, 8);
    add_quad(leaves, {x - 1.5f, 1, z}, {x + 1.5f, 1, z}, {x + 1.5f, h, z}, {x - 1.5f, h, z}, {0, 0, 1}, {0.2f, 0.5f, 0.2f});
  }
  for (float x = x0 + 6; x < x0 + 48; x += 12) add_box(lamps, x, z0 + 17, 0.1f, 0.1f, 4.5f, {1, 0.9f, 0.7f});
  add_box(fence, x0 + 24, z0 + 33, 22, 0.05f, 1.0f, {0.4f, 0.35f, 0.3f});
  add_box(benches, x0 + rng.range(8, 40), z0 + 31, 0.9f, 0.3f, 0.45f, {0.5f, 0.35f, 0.2f});
  return ksp(4, {leaves, lamps, fence, benches});
}

// A district's buildings and pond, as its mesh and the overview draw them,
// in the order the name's generator gives them.
struct DistrictPlan {
  struct Building {
    float x, z, hx, hz, height, shade;
  };
  std::vector<Building> buildings;
  bool pond = false;
};
DistrictPlan district_plan(int cx, int cz, std::string_view name) {
  Rng rng(name);
  const float x0 = cx * DISTRICT_CELL, z0 = cz * DISTRICT_CELL;
  DistrictPlan plan;
  const int buildings = rng.count(4, 40);
  for (int b = 0; b < buildings; ++b) {
    const int slot = b % 36;
    const float bx = x0 + 20 + (slot % 6) * 48 + (slot % 6 >= 3 ? 16 : 0), bz = z0 + 20 + (slot / 6) * 48 + (slot / 6 >= 3 ? 16 : 0);
    const float hx = rng.range(6, 14), hz = rng.range(6, 14), h = rng.range(8, 80);
    plan.buildings.push_back({bx, bz, hx, hz, h, rng.range(0.5f, 0.8f)});
  }
  plan.pond = rng.next() % 5 == 0;
  return plan;
}
// The district ground, its two crossing roads, its roofs and its pond.
constexpr fw::Vec3 DISTRICT_GROUND{0.3f, 0.42f, 0.25f}, ROAD{0.2f, 0.2f, 0.22f}, DISTRICT_ROOF{0.4f, 0.3f, 0.3f},
    POND{0.1f, 0.3f, 0.4f};

std::vector<std::uint8_t> district(int cx, int cz, std::string_view name) {
  const DistrictPlan plan = district_plan(cx, cz, name);
  const float x0 = cx * DISTRICT_CELL, z0 = cz * DISTRICT_CELL;
  KspPart ground = part(8), road = part(4, 0.8f), walls = part(0, 0.7f, 0.1f), roofs = part(10),
          facades = part(23), water = part(18, 0.1f);
  add_flat(ground, x0, z0, x0 + 320, z0 + 320, 0.0f, DISTRICT_GROUND);
  // Roads above the collider threshold, so the district collider has them.
  add_flat(road, x0, z0 + 156, x0 + 320, z0 + 164, 0.05f, ROAD);
  add_flat(road, x0 + 156, z0, x0 + 164, z0 + 320, 0.06f, ROAD);
  std::vector<KspCollisionRecord> records;
  for (const DistrictPlan::Building& b : plan.buildings) {
    const float bx = b.x, bz = b.z, hx = b.hx, hz = b.hz, h = b.height;
    add_box(walls, bx, bz, hx, hz, h, {b.shade, 0.55f, 0.5f});
    add_flat(roofs, bx - hx, bz - hz, bx + hx, bz + hz, h + 0.05f, DISTRICT_ROOF);
    add_quad(facades, {bx - hx, 1, bz + hz + 0.02f}, {bx + hx, 1, bz + hz + 0.02f}, {bx + hx, h - 1, bz + hz + 0.02f},
             {bx - hx, h - 1, bz + hz + 0.02f}, {0, 0, 1}, {0.8f, 0.8f, 0.7f});
    records.push_back({bx, bz, hx, 0.0f, std::min(h, 90.0f)});
  }
  if (plan.pond) add_flat(water, x0 + 200, z0 + 200, x0 + 300, z0 + 300, -0.3f, POND);
  const std::vector<std::uint8_t> payload = ksp(4, {ground, road, walls, roofs, facades, water});
  return game::render_assets::wrap_district(payload, records);
}

std::vector<std::uint8_t> district_detail(int cx, int cz, std::string_view name) {
  Rng rng(name);
  const float x0 = cx * DISTRICT_CELL, z0 = cz * DISTRICT_CELL;
  KspPart railings = part(9), awnings = part(21), signs = part(13);
  const int props = rng.count(2, 12);
  for (int i = 0; i < props; ++i) {
    const float x = x0 + rng.range(10, 310), z = z0 + rng.range(10, 310);
    add_box(railings, x, z, 2, 0.05f, 1.1f, {0.3f, 0.3f, 0.3f});
    add_flat(awnings, x - 2, z - 1, x + 2, z + 1, 3.0f, {0.7f, 0.2f, 0.2f});
    add_box(signs, x, z + 1.5f, 0.6f, 0.05f, 2.5f, {1, 1, 0.8f});
  }
  return ksp(4, {railings, awnings, signs});
}

SurfaceResponse response(float a, float c, std::uint8_t class_) {
  return SurfaceResponse{.response_a = a, .response_b = 0.3f, .response_c = c, .response_d = 1.5f, .class_ = class_};
}

std::vector<std::uint8_t> vehicle_part(std::string_view name) {
  Rng rng(name);
  const bool body = name.size() >= 8 && name.substr(name.size() - 8) == "body.ksp";
  if (body) {
    KspPart shell = part(0, 0.3f, 0.8f), glass = part(0, 0.05f, 0.0f), lamps = part(0, 0.2f, 0.0f),
            trim = part(0, 0.5f, 0.2f);
    const float l = rng.range(1.9f, 2.4f), w = rng.range(0.8f, 0.95f), h = rng.range(1.2f, 1.5f);
    add_box(shell, 0, 0, w, l, h * 0.7f, {0.6f, 0.1f, 0.1f});
    add_box(glass, 0, -0.2f, w * 0.9f, l * 0.5f, h, {0.2f, 0.3f, 0.35f});
    add_box(lamps, 0, l, w * 0.8f, 0.02f, 0.7f, {1, 1, 0.9f});
    add_box(trim, 0, 0, w + 0.02f, l + 0.02f, 0.3f, {0.1f, 0.1f, 0.1f});
    // Opaque body paint (class 0, opacity 1). A class from 1 up names a
    // lamp's optics: a shell of class 1 took no paint (it kept its own dark
    // red), wore a lamp lens's optics texture as its normal map (rings on
    // the roof) and, at the opacity below 1 that such a class needs, was
    // blended without depth, so the glass behind it tinted it.
    shell.response = response(0.3f, 1.0f, 0);
    glass.response = response(0.1f, 0.4f, 0);
    // The glass bit: without it the pane mounts as tinted trim, which no
    // shot can break (the window marker goes only on flagged glass).
    glass.response->flag_7 = 1;
    lamps.response = response(0.1f, 0.95f, 2);
    trim.response = response(0.1f, 0.99f, 0);
    return ksp(6, {shell, glass, lamps, trim});
  }
  KspPart rubber = part(0, 0.9f, 0.0f), rim = part(0, 0.3f, 0.9f);
  const float r = rng.range(0.28f, 0.34f), w = rng.range(0.08f, 0.12f);
  add_box(rubber, 0, 0, w, r, 2 * r, {0.05f, 0.05f, 0.05f});
  add_box(rim, 0, 0, w + 0.01f, r * 0.65f, r * 1.3f, {0.7f, 0.7f, 0.7f});
  rubber.response = response(0.0f, 0.99f, 0);
  rim.response = response(0.4f, 0.99f, 0);
  return ksp(5, {rubber, rim});
}

}  // namespace

std::optional<std::vector<std::uint8_t>> mesh_file(std::string_view name) {
  if (name.size() < 5 || name.substr(name.size() - 4) != ".ksp") return std::nullopt;
  if (name == "ground-v11.ksp") return ground();
  if (auto c = cell_of(name, "cell-v11-")) return cell(c->first, c->second, name);
  if (auto c = cell_of(name, "detail-v11-")) return detail(c->first, c->second, name);
  if (auto c = cell_of(name, "district-detail-v17-")) return district_detail(c->first, c->second, name);
  if (auto c = cell_of(name, "district-v22-")) return district(c->first, c->second, name);
  return vehicle_part(name);
}

std::optional<std::uint64_t> upload_bytes(std::span<const std::uint8_t> file) {
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(file[at]) | static_cast<std::uint32_t>(file[at + 1]) << 8 |
           static_cast<std::uint32_t>(file[at + 2]) << 16 | static_cast<std::uint32_t>(file[at + 3]) << 24;
  };
  std::span<const std::uint8_t> payload = file;
  if (file.size() >= 12 && std::memcmp(file.data(), "KSD1", 4) == 0) payload = file.subspan(12, u32(4));
  if (payload.size() < 8) return std::nullopt;
  const int version = payload[3] - '0';
  game::render_assets::CityMeshCursor cursor{
      .bytes = game::render_assets::ByteCursor(payload.data() + 8, payload.size() - 8),
      .compact = version >= 4,
      .response = version >= 5,
      .classes = version >= 6};
  const std::uint32_t parts = static_cast<std::uint32_t>(payload[4]) | static_cast<std::uint32_t>(payload[5]) << 8 |
                              static_cast<std::uint32_t>(payload[6]) << 16 | static_cast<std::uint32_t>(payload[7]) << 24;
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < parts; ++i) {
    auto part = game::render_assets::build_city_mesh(cursor);
    if (!part) return std::nullopt;
    total += part->mesh.get_vertex_size() * part->mesh.count_vertices();
    if (const fw::Indices* indices = part->mesh.indices()) total += indices->bytes().size();
  }
  return total;
}

std::vector<std::uint8_t> overview_file(std::string_view world_catalog, std::string_view district_index) {
  // The map as the streamed city lays it out, seen from above, each layer a
  // metre over the one below (the map is seen from hundreds of metres up;
  // reversed float depth keeps a metre's order there): the land around the
  // districts, each district's ground, roads, roofs and pond, then the
  // ground grid's grass, streets and paving and each ground cell's street,
  // pavements and roofs. Cost: about ten quads a district.
  KspPart map = part(0);
  constexpr float LAND = 0, DISTRICTS = 1, DISTRICT_TOPS = 2, GRID = 3, GRID_ROADS = 4, CELLS = 5, CELL_TOPS = 6;
  const fw::Vec3 land{0.45f, 0.47f, 0.33f}, grass{0.30f, 0.45f, 0.22f}, paving{0.6f, 0.58f, 0.55f};
  // One vertex per district corner over x -37..38 and z -51..65: the land.
  add_flat(map, -37 * DISTRICT_CELL, -51 * DISTRICT_CELL, 38 * DISTRICT_CELL, 65 * DISTRICT_CELL, LAND, land);
  const nlohmann::json districts = nlohmann::json::parse(district_index);
  for (const nlohmann::json& d : districts.at("cells")) {
    const int cx = d.at("cell").at(0).get<int>(), cz = d.at("cell").at(1).get<int>();
    const float x0 = cx * DISTRICT_CELL, z0 = cz * DISTRICT_CELL;
    add_flat(map, x0, z0, x0 + 320, z0 + 320, DISTRICTS, DISTRICT_GROUND);
    add_flat(map, x0, z0 + 156, x0 + 320, z0 + 164, DISTRICT_TOPS, ROAD);
    add_flat(map, x0 + 156, z0, x0 + 164, z0 + 320, DISTRICT_TOPS, ROAD);
    const DistrictPlan plan = district_plan(cx, cz, d.at("asset").get<std::string>());
    for (const DistrictPlan::Building& b : plan.buildings)
      add_flat(map, b.x - b.hx, b.z - b.hz, b.x + b.hx, b.z + b.hz, DISTRICT_TOPS, DISTRICT_ROOF);
    if (plan.pond) add_flat(map, x0 + 200, z0 + 200, x0 + 300, z0 + 300, DISTRICT_TOPS, POND);
  }
  // The ground grid (see ground()).
  add_flat(map, -384, -240, 192, 240, GRID, grass);
  for (float z = -216; z <= 216; z += 48) add_flat(map, -384, z - 4, 192, z + 4, GRID_ROADS, ROAD);
  for (float x = -360; x <= 168; x += 48) add_flat(map, x - 4, -240, x + 4, 240, GRID_ROADS, ROAD);
  add_flat(map, 20, -40, 60, -4, CELLS, paving);
  const nlohmann::json world = nlohmann::json::parse(world_catalog);
  for (const nlohmann::json& c : world.at("cells")) {
    const float x0 = c.at("cell").at(0).get<int>() * GROUND_CELL, z0 = c.at("cell").at(1).get<int>() * GROUND_CELL;
    add_flat(map, x0, z0 + 16, x0 + 48, z0 + 32, CELLS, paving);
    add_flat(map, x0, z0 + 20, x0 + 48, z0 + 28, CELL_TOPS, ROAD);
    const CellPlan plan = cell_plan(c.at("asset").get<std::string>());
    for (std::size_t b = 0; b < plan.buildings.size(); ++b) {
      const float bx = x0 + CELL_BUILDING_X + static_cast<float>(b) * CELL_BUILDING_STEP, bz = z0 + CELL_BUILDING_Z;
      add_flat(map, bx - 3, bz - 5, bx + 3, bz + 5, CELL_TOPS, {plan.buildings[b].shade, 0.6f, 0.5f});
    }
  }
  // "KOM1", V, I, then x y z and the sRGB bytes of each vertex, then the indices.
  std::vector<std::uint8_t> out{'K', 'O', 'M', '1'};
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  const auto srgb = [](float linear) {
    const float c = std::clamp(linear, 0.0f, 1.0f);
    const float e = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
    return static_cast<std::uint8_t>(std::lround(e * 255.0f));
  };
  u32(static_cast<std::uint32_t>(map.positions.size()));
  u32(static_cast<std::uint32_t>(map.indices.size()));
  for (std::size_t v = 0; v < map.positions.size(); ++v) {
    for (float f : {map.positions[v].x, map.positions[v].y, map.positions[v].z}) u32(std::bit_cast<std::uint32_t>(f));
    for (float f : {map.colours[v].x, map.colours[v].y, map.colours[v].z}) out.push_back(srgb(f));
    out.push_back(0);
  }
  for (std::uint32_t i : map.indices) u32(i);
  return out;
}

namespace {

// Every string under a key that names a mesh, anywhere in the document.
void collect(const nlohmann::json& j, std::set<std::string>& names) {
  static const std::set<std::string> keys{"asset", "detailAsset", "ground", "body", "tire", "upright", "carBody"};
  if (j.is_object()) {
    for (const auto& [key, value] : j.items()) {
      if (value.is_string() && keys.contains(key)) names.insert(value.get<std::string>());
      else collect(value, names);
    }
  } else if (j.is_array()) {
    for (const auto& v : j) collect(v, names);
  }
}

}  // namespace

std::set<std::string> catalog_mesh_names(std::string_view world_catalog, std::string_view district_index) {
  std::set<std::string> names;
  collect(nlohmann::json::parse(world_catalog), names);
  collect(nlohmann::json::parse(district_index), names);
  return names;
}

}  // namespace kelvo::tools::city_assets
