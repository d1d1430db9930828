/*
 * Turns a table of ground records into grass around the camera, building at most one cell mesh per
 * frame. update_grass picks a quality choice, grass_frame plans against the GrassField and takes
 * one cell off its pending queue, and apply_grass_frame turns the result into spawns and despawns.
 * The field is the state carried between frames: grass_frame removes cells from it and
 * apply_grass_frame enters new ones, so a frame must be applied before the next is computed. The
 * cell lookup depends on records sorted by z, then x.
 */
#include "kelvo/game/grass/grass.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "fw/core/fatal.hpp"
#include "fw/math/float.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/visibility.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"

extern "C" {
extern const std::uint8_t kelvo_grass_table_begin[];
extern const std::uint8_t kelvo_grass_table_end[];
}

namespace kelvo::game::grass {

// Rows 0 to 3 are indexed by the choice's tier; row 4 is reached only through its wide flag. Near
// radii stay below the outer radii, so a ring of FAR_LEVEL cells surrounds the near ones.
const std::array<GrassTier, 5> GRASS_TIERS = {{{13.0f, 7.0f, {false, 2, 3}},
                                               {21.0f, 12.0f, {false, 3, 4}},
                                               {30.0f, 16.0f, {true, 5, 5}},
                                               {40.0f, 20.0f, {true, 7, 6}},
                                               {48.0f, 24.0f, {true, 8, 7}}}};

namespace {

constexpr float TWO_PI = 6.2831855f;
// Extra distance granted to a cell that already exists, so a camera hovering at a border does not
// rebuild it over and over. With radius 21 a cell enters at 21 but leaves only beyond 23.
constexpr float HYSTERESIS = 2.0f;
constexpr float REPLAN_DISTANCE_SQUARED = 9.0f;
constexpr std::size_t INSERTION_SORT_LIMIT = 20;

// The product wraps modulo 2^32. Dropping the low 8 bits leaves 24, which a float holds exactly,
// so the scaled result lies in [0, 1) and never rounds up to 1.
float grass_hash(std::uint32_t s, std::uint32_t m, std::uint32_t a) {
  return static_cast<float>((s * m + a) >> 8) * (1.0f / 16777216.0f);
}

// Floor rather than truncation, so -0.5 falls in cell -1 and not in cell 0. The saturating cast
// keeps far-out coordinates within the 32-bit range.
std::int32_t cell_of(float v) { return fw::saturating_cast<std::int32_t>(std::floor(v / GRASS_CELL)); }

bool in_i32(std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

struct Planned {
  float k = 0.0f;
  PendingGrassCell cell;
};

// Puts the farthest cell first, because grass_frame takes its next cell from the back of the
// queue: distances 0, 8, 24 become 24, 8, 0. The total order stays a valid sort predicate even for
// NaN distances.
bool nearer_last(const Planned& a, const Planned& b) { return fw::total_cmp(a.k, b.k) > 0; }

// Both branches are stable and give the same order, so the size limit affects cost and not which
// cell is built next.
void sort_pending(std::vector<Planned>& v) {
  if (v.size() <= INSERTION_SORT_LIMIT) {
    for (std::size_t i = 1; i < v.size(); ++i)
      for (std::size_t j = i; j > 0 && nearer_last(v[j], v[j - 1]); --j) std::swap(v[j], v[j - 1]);
  } else {
    std::stable_sort(v.begin(), v.end(), nearer_last);
  }
}

}  // namespace

std::span<const std::uint8_t> grass_table_bytes() noexcept {
  return {kelvo_grass_table_begin, static_cast<std::size_t>(kelvo_grass_table_end - kelvo_grass_table_begin)};
}

// The integer division ignores trailing bytes too few for a whole record, and a table holding just
// the tag decodes to no records. The order of the table is kept, not established here, so the
// table itself must already be sorted.
std::vector<GrassRecord> decode_grass_table(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "KGR1", 4) != 0) fw::fatal("Invalid Kelvo grass table");
  const std::size_t n = (bytes.size() - 4) / GRASS_RECORD_SIZE;
  std::vector<GrassRecord> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* r = bytes.data() + 4 + GRASS_RECORD_SIZE * i;
    // Copied field by field because the packed layout gives no alignment: the 8-byte mask starts
    // at offset 6 of its record.
    std::memcpy(&out[i].x, r, 2);  // little-endian host
    std::memcpy(&out[i].z, r + 2, 2);
    std::memcpy(&out[i].height, r + 4, 2);
    std::memcpy(&out[i].mask, r + 6, 8);
  }
  return out;
}

// Decoded on the first call and kept for the rest of the program, so references and spans into it
// stay valid, and a bad table stops the program at that first call.
const std::vector<GrassRecord>& grass_records() {
  static const std::vector<GrassRecord> records = decode_grass_table(grass_table_bytes());
  return records;
}

GrassChoice grass_choice(const world::StreamQuality& q) {
  if (q.low_end) return {0, 0};
  const std::uint8_t tier = std::min<std::uint8_t>(q.tier, 3);
  if (q.selection == world::AUTOMATIC_SELECTION && q.pressure_scale < 0.75f)
    return {static_cast<std::uint8_t>(tier == 0 ? 0 : tier - 1), 0};
  return {tier, static_cast<std::uint8_t>(q.selection == 3 && tier == 3)};
}

// Expects the records of a single cell. x and z come out relative to the cell's corner, while y is
// already the world height. All variation comes from the cell, square, clump and blade numbers, so
// a rebuild is identical, and a blade present in two levels keeps its root and tip when the level
// changes.
GrassMesh build_grass_cell(std::span<const GrassRecord> records, std::int32_t x, std::int32_t z, GrassLevel level) {
  GrassMesh out;
  std::uint64_t squares = 0;
  // Each set mask bit is one grown square. Counting them first gives the exact blade total for the
  // reservations: 2 squares with 1 clump of 3 blades make 6.
  for (const GrassRecord& r : records) squares += static_cast<std::uint64_t>(std::popcount(r.mask));
  out.blades = squares * level.clumps * level.blades;
  const std::size_t per_blade = level.five_vertex ? 5 : 3;
  out.positions.reserve(out.blades * per_blade);
  out.normals.reserve(out.blades * per_blade);
  out.colours.reserve(out.blades * per_blade);
  if (level.five_vertex) out.indices.reserve(out.blades * 9);
  // The casts to unsigned make negative cell numbers wrap in a defined way; the same products in
  // signed arithmetic could overflow.
  const std::uint32_t cell_seed =
      static_cast<std::uint32_t>(x) * 0x9E3779B9u ^ static_cast<std::uint32_t>(z) * 0x85EBCA6Bu;
  for (const GrassRecord& r : records) {
    // Heights are stored in hundredths, and roots sit 0.007 below the surface: a height of 100
    // gives 0.993.
    const float ground = static_cast<float>(r.height) * 0.01f - 0.007f;
    for (std::uint32_t b = 0; b < 64; ++b) {
      if (!(r.mask >> b & 1u)) continue;
      // Bit b is column b % 8 and row b / 8 of squares 2 units wide, so bit 10 starts at x 4.28, z
      // 2.28. With the 1.44 jitter added below, a clump centre stays at least 0.28 inside its
      // square.
      const float sx = 2.0f * static_cast<float>(b % 8) + 0.28f, sz = 2.0f * static_cast<float>(b / 8) + 0.28f;
      const std::uint32_t square_seed = b * 0xC2B2AE35u ^ cell_seed;
      for (std::uint32_t j = 0; j < level.clumps; ++j) {
        // j + 1 keeps the multiplier nonzero, otherwise the first clump would reuse the square's
        // seed unchanged.
        const std::uint32_t a = (j + 1) * 0x27D4EB2Du ^ square_seed;
        const float ra = grass_hash(a, 0x17385CA9u, 0x47502932u);
        // Drives both colour and base height, so taller clumps are also brighter: 0.5 gives a tip
        // green of 0.25 and h0 of 0.146.
        const float rb = grass_hash(a, 0xAF490A95u, 0xD1CCF6E9u);
        const float rc = grass_hash(a, 0x0019660Du, 0x3C6EF35Fu);
        const fw::Vec4 tip{0.115f + 0.07f * rb, 0.2f + 0.1f * rb, 0.043f + 0.046f * rb, 1.0f};
        const fw::Vec4 middle{tip.x * 0.79f, tip.y * 0.82f, tip.z * 0.82f, 1.0f};
        const fw::Vec4 root{tip.x * 0.37f, tip.y * 0.45f, tip.z * 0.5f, 1.0f};
        const float cx = sx + 1.44f * rc, cz = sz + 1.44f * ra;
        const float h0 = 0.105f + 0.082f * rb;
        std::uint32_t s = a * 0xAF490A95u + 0xD1CCF6E9u;
        for (std::uint32_t blade = 0; blade < level.blades; ++blade) {
          const float theta = TWO_PI * grass_hash(s, 0x0019660Du, 0x3C6EF35Fu);
          const float w = 0.014f + 0.016f * grass_hash(s, 0x17385CA9u, 0x47502932u);
          const float d = 0.01f + 0.07f * grass_hash(s, 0x0979E791u, 0xAAF95334u);
          const float lean = 0.32f + 0.45f * grass_hash(s, 0xAA9D885Du, 0x6252E503u);
          const float k = h0 + 0.1f * grass_hash(s, 0xAF490A95u, 0xD1CCF6E9u);
          const float c = std::cos(theta), sn = std::sin(theta);
          const fw::Vec3 p{cx + d * c, ground, cz + d * sn};
          // Perpendicular to the lean direction (c, sn) and half the blade's width, since it is
          // both subtracted and added at the root.
          const fw::Vec3 wv = fw::Vec3{-sn, 0.0f, c} * w;
          const fw::Vec3 t{p.x + lean * k * c, ground + k, p.z + lean * k * sn};
          const fw::Vec3 normal = fw::Vec3{0.52f * c, 1.0f, 0.52f * sn}.normalize();
          // Must be read before this blade's vertices are pushed. The 16-bit cast holds while a
          // cell stays within 65536 vertices; one full mask at the widest row needs 64 * 8 * 7 * 5
          // = 17920.
          const auto base = static_cast<std::uint16_t>(out.positions.size());
          out.positions.push_back(p - wv);
          out.positions.push_back(p + wv);
          out.colours.push_back(root);
          out.colours.push_back(root);
          if (level.five_vertex) {
            // 54% of the way to the tip, then raised by 0.14 k, so it lies 0.68 k above the ground
            // and the blade bends instead of running straight.
            const fw::Vec3 m = p * 0.46f + t * 0.54f + fw::Vec3{0.0f, 0.14f * k, 0.0f};
            out.positions.push_back(m - wv * 0.59f);
            out.positions.push_back(m + wv * 0.59f);
            out.colours.push_back(middle);
            out.colours.push_back(middle);
            // Follows the push order: 0 and 1 root, 2 and 3 middle, 4 tip. Two triangles fill the
            // lower quad and one the top.
            for (std::uint16_t rel : {0, 1, 3, 0, 3, 2, 2, 3, 4})
              out.indices.push_back(static_cast<std::uint16_t>(base + rel));
          }
          out.positions.push_back(t);
          out.colours.push_back(tip);
          out.normals.insert(out.normals.end(), per_blade, normal);
          // Advanced after the blade's draws, so a blade's shape does not depend on how many
          // blades follow it.
          s = s * 0xAA9D885Du + 0x6252E503u;
        }
      }
    }
  }
  return out;
}

// Pending cells store index ranges into records, so the same table must be passed from call to
// call. A built cell has already left the queue; unless the frame is applied, it stays missing
// until a later plan finds it again.
GrassFrame grass_frame(GrassField& field, std::span<const GrassRecord> records, fw::Vec3 camera, GrassChoice choice) {
  GrassFrame frame;
  const GrassTier& tier = GRASS_TIERS[choice.wide ? 4 : std::min<std::size_t>(choice.tier, 3)];
  if (camera.y > 8.0f + tier.radius) {
    for (const auto& [key, cell] : field.cells) frame.despawn.push_back(cell.entity);
    field.cells.clear();
    field.pending.clear();
    // 2 matches neither value grass_choice returns, so the next call below the cut-off plans again
    // even if the camera has not moved sideways.
    field.wide = 2;
    return frame;
  }
  // Measured from the last planned position, not the last frame, so slow movement adds up until it
  // passes 3 units.
  const float dx = camera.x - field.last_x, dz = camera.z - field.last_z;
  if (field.wide == 2 || field.wide != choice.wide || field.tier != choice.tier ||
      dx * dx + dz * dz > REPLAN_DISTANCE_SQUARED) {
    frame.planned = true;
    field.last_x = camera.x, field.last_z = camera.z;
    field.tier = choice.tier, field.wide = choice.wide;
    const std::int64_t qx = cell_of(camera.x), qz = cell_of(camera.z);
    const std::int64_t u = fw::saturating_cast<std::int32_t>(std::ceil(tier.radius / GRASS_CELL));
    std::map<GrassKey, GrassLevel> wanted;
    std::vector<Planned> pending;
    // The extra ring catches cells kept by hysteresis. With radius 48, u is 3; a camera 15 units
    // into its cell is 49 from the cell four ahead, still within 48 + 2. The 64-bit counters
    // cannot wrap when the camera cell is saturated.
    for (std::int64_t z = qz - u - 1; z <= qz + u + 1; ++z) {
      for (std::int64_t x = qx - u - 1; x <= qx + u + 1; ++x) {
        if (!in_i32(x) || !in_i32(z)) continue;
        const GrassKey key{static_cast<std::int32_t>(z), static_cast<std::int32_t>(x)};
        // Distance to the cell's nearest edge, 0 inside it; 8 is half a cell. A camera at x 30 is
        // |8 - 30| - 8 = 14 from cell 0.
        const float ex = std::max(std::abs((static_cast<float>(x) + 0.5f) * GRASS_CELL - camera.x) - 8.0f, 0.0f);
        const float ez = std::max(std::abs((static_cast<float>(z) + 0.5f) * GRASS_CELL - camera.z) - 8.0f, 0.0f);
        const float k = std::sqrt(ex * ex + ez * ez);
        const auto s = field.cells.find(key);
        const bool has = s != field.cells.end();
        if (k > tier.radius + (has ? HYSTERESIS : 0.0f)) continue;
        auto less = [](const GrassRecord& r, const GrassKey& want) {
          return std::pair<std::int32_t, std::int32_t>{r.z, r.x} < want;
        };
        const auto first = std::lower_bound(records.begin(), records.end(), key, less);
        // A cell may hold several records at different heights; they are adjacent in the sorted
        // table, and all go into one mesh.
        auto end = first;
        while (end != records.end() && end->z == key.first && end->x == key.second) ++end;
        if (first == end) continue;
        const bool was_near = has && s->second.level == tier.near;
        const GrassLevel level = k <= tier.near_radius + (was_near ? HYSTERESIS : 0.0f) ? tier.near : FAR_LEVEL;
        // Entered before the unchanged-level skip below; otherwise the removal pass would despawn
        // cells that need no rebuild.
        wanted.emplace(key, level);
        if (has && s->second.level == level) continue;
        // For a level change the old entity stays in the field and on screen until its replacement
        // is applied.
        pending.push_back({k,
                           {key.first, key.second, level, static_cast<std::uint64_t>(first - records.begin()),
                            static_cast<std::uint64_t>(end - records.begin())}});
      }
    }
    for (auto it = field.cells.begin(); it != field.cells.end();) {
      if (!wanted.contains(it->first)) {
        frame.despawn.push_back(it->second.entity);
        it = field.cells.erase(it);
      } else {
        ++it;
      }
    }
    sort_pending(pending);
    // Leftovers of the previous plan can be dropped: cells still wanted but not built are absent
    // from field.cells, so the scan above has queued them again.
    field.pending.clear();
    for (const Planned& p : pending) field.pending.push_back(p.cell);
  }
  if (!field.pending.empty()) {
    const PendingGrassCell next = field.pending.back();
    field.pending.pop_back();
    frame.built = BuiltGrassCell{
        next, build_grass_cell(records.subspan(next.first, next.end - next.first), next.x, next.z, next.level)};
  }
  return frame;
}

fw::Mesh grass_mesh(GrassMesh m) {
  fw::Mesh mesh(fw::PrimitiveTopology::TriangleList, fw::RenderAssetUsages::RENDER_WORLD);
  mesh.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(std::move(m.positions)));
  mesh.insert_attribute(fw::mesh_attributes::NORMAL, fw::VertexAttributeValues::float32x3(std::move(m.normals)));
  mesh.insert_attribute(fw::mesh_attributes::COLOR, fw::VertexAttributeValues::float32x4(std::move(m.colours)));
  // Three-vertex blades carry no indices; their vertices already form one triangle per group of
  // three.
  if (!m.indices.empty()) mesh.insert_indices(fw::Indices::u16(std::move(m.indices)));
  return mesh;
}

void apply_grass_frame(fw::Commands& commands, GrassField& field, GrassFrame frame, fw::Assets<fw::Mesh>& meshes) {
  for (fw::Entity e : frame.despawn) commands.entity(e).despawn();
  if (!frame.built) return;
  const PendingGrassCell& c = frame.built->cell;
  const std::uint64_t blades = frame.built->mesh.blades;
  const fw::Handle<fw::Mesh> mesh = meshes.add(grass_mesh(std::move(frame.built->mesh)));
  const fw::Entity e =
      commands
          .spawn(fw::Transform::from_xyz(GRASS_CELL * static_cast<float>(c.x), 0.0f, GRASS_CELL * static_cast<float>(c.z)),
                 fw::Visibility::Inherited, fw::Mesh3d{mesh},
                 lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>{field.material})
          .id();
  const GrassKey key{c.z, c.x};
  const auto old = field.cells.find(key);
  // Reached when a cell changes level. The old entity goes in the same command batch that spawns
  // the new one, so the cell leaves no gap. Entities in frame.despawn were already erased from the
  // field and are not despawned twice here.
  if (old != field.cells.end()) commands.entity(old->second.entity).despawn();
  field.cells[key] = GrassCell{e, c.level, blades};
}

// Sums cells already applied to the field; queued ones do not count until they are built.
hud::JsonValue grass_status(const GrassField& field) {
  std::uint64_t blades = 0;
  for (const auto& [key, cell] : field.cells) blades += cell.blades;
  return hud::JsonValue::Object{{"patches", static_cast<std::uint64_t>(field.cells.size())}, {"blades", blades}};
}

std::string summary_text(const GrassField& field) {
  std::uint64_t blades = 0;
  for (const auto& [key, cell] : field.cells) blades += cell.blades;
  return std::to_string(field.cells.size()) + " cells, " + std::to_string(blades) + " blades, " +
         std::to_string(field.pending.size()) + " cells pending";
}

lit_renderer::StandardMaterial grass_material() {
  lit_renderer::StandardMaterial m;
  m.perceptual_roughness = 0.96f;
  m.reflectance = 0.2f;
  return m;
}

void setup(fw::Commands commands, fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials) {
  GrassField field;
  field.material = materials.write().add(grass_material());
  commands.insert_resource(std::move(field));
}

// Does nothing until the field exists, the ground reports spawn_ready and there is a single
// camera. Missing quality resources do not stop it: a default controller and null capabilities
// stand in for them.
void update_grass(fw::Commands commands, fw::Option<fw::ResMut<GrassField>> field,
                  fw::ResMut<fw::Assets<fw::Mesh>> meshes, fw::Query<const fw::Transform&, fw::With<GameCamera>> cameras,
                  fw::Option<fw::Res<world::CityGround>> ground,
                  fw::Option<fw::Res<engine::DeviceCapabilities>> caps,
                  fw::Option<fw::Res<engine::DynamicQualityController>> controller) {
  if (!field || !ground || !(*ground)->spawn_ready) return;
  auto camera = cameras.single();
  if (!camera) return;
  static const engine::DynamicQualityController DEFAULT_CONTROLLER;
  const world::StreamQuality quality =
      world::stream_quality(controller ? (*controller).get() : DEFAULT_CONTROLLER, caps ? &(*caps).get() : nullptr);
  GrassField& f = (*field).write();
  GrassFrame frame = grass_frame(f, grass_records(), camera->get().translation, grass_choice(quality));
  // Leaves before meshes.write(), so mesh assets are opened for writing only on frames that change
  // something.
  if (frame.despawn.empty() && !frame.built) return;
  apply_grass_frame(commands, f, std::move(frame), meshes.write());
}

}  // namespace kelvo::game::grass
