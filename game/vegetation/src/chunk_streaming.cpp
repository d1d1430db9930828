/*
 * Keeps merged plant chunks around the camera and trunk colliders around the focus, cell by cell.
 * The per-frame system gathers its inputs for the frame step, which replans at intervals or on a
 * tier change and then builds a few missing chunks from the ready-made plant meshes. The result
 * travels as a ChunkFrame of entities to remove and parts to spawn, which the apply step turns
 * into entity commands. Planning erases map entries at once, but new ones are recorded only on
 * applying, so a returned frame must be applied before the next is computed.
 */
#include "kelvo/game/vegetation/chunk_streaming.hpp"

#include <algorithm>
#include <cmath>

#include "fw/ecs/hierarchy.hpp"
#include "fw/math/float.hpp"
#include "fw/scene/light.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/visibility.hpp"
#include "kelvo/game/impact_surfaces/impact_surface.hpp"
#include "kelvo/geometry/shape/compound.hpp"
#include "kelvo/geometry/shape/shape.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"
#include "kelvo/physics/bridge/bridge.hpp"

namespace kelvo::game::vegetation {

// Rows 0..3 are picked by tier; row 4 is reached only by tier 3 with wide rings. The near distance
// of 0 in row 0 switches ring 0 off, because plan() tests for it.
const std::array<RingTier, 5> VEGETATION_RINGS = {{{0.0f, 68.0f, 194.0f, false, 4000},
                                                   {34.0f, 116.0f, 272.0f, false, 4000},
                                                   {60.0f, 170.0f, 354.0f, true, 7000},
                                                   {93.0f, 225.0f, 465.0f, true, 10000},
                                                   {112.0f, 260.0f, 540.0f, true, 10000}}};

namespace {

constexpr float TWO_PI = 6.2831855f;
constexpr float MAX_LOOK_AHEAD_SPEED = 40.0f;
constexpr std::int64_t TRUNK_CELL_REACH = 4;

// The cell loops count in 64 bits, so stepping out from a saturated coordinate cannot overflow;
// this drops the cells that no CellKey can hold.
bool fits_i32(std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

void append_mesh(MeshStreams& out, const MeshStreams& in, const fw::Quat& q, fw::Vec3 scale, fw::Vec3 offset,
                 float tint) {
  // Must be read before the positions are appended, since the vertex count is their size. With 100
  // vertices already in out, source index 3 becomes 103.
  const auto base = static_cast<std::uint32_t>(out.vertex_count());
  place_vertices(in.positions, q, scale, offset, out.positions);
  place_normals(in.normals, q, scale, out.normals);
  out.uvs.insert(out.uvs.end(), in.uvs.begin(), in.uvs.end());
  out.colours.reserve(out.colours.size() + in.colours.size());
  for (const fw::Vec4& c : in.colours) out.colours.push_back({tint * c.x, tint * c.y, tint * c.z, c.w});
  out.indices.reserve(out.indices.size() + in.indices.size());
  for (std::uint32_t i : in.indices) out.indices.push_back(i + base);
}

// The variant comes from the upper half of the hash: 0x00080000 gives 8 % 6 = 2. The ring serves
// as detail level, and dense meshes have only levels 0 and 1, so a dense request must never carry
// ring 2; plan() keeps to that.
const PlantMesh& chosen_mesh(const VegetationField& field, const ChunkRequest& request, const VegetationInstance& t) {
  const auto variant = static_cast<std::uint32_t>((t.hash >> 16) % VARIANTS);
  return request.dense ? field.dense_mesh(t.species, variant, request.ring)
                       : field.plain_mesh(t.species, variant, request.ring);
}

// A chunk that differs in any of the three flags counts as missing, so it is rebuilt and then
// replaced.
bool satisfied(const VegetationField& field, const ChunkRequest& r) {
  const auto it = field.chunks.find({r.x, r.z});
  return it != field.chunks.end() && it->second.near == r.near && it->second.dense == r.dense &&
         it->second.ring == r.ring;
}

// Rewrites the whole request list, including cells whose chunk is already right; those are passed
// over when building. Chunks out of range leave the map here, and their entities follow through
// the frame.
void plan(VegetationField& field, const ChunkStreamInputs& in, const RingTier& rings, ChunkFrame& frame) {
  field.chunk_requests.clear();
  const fw::Vec2 c = in.camera;
  const std::int64_t kx = cell_coordinate(c.x), kz = cell_coordinate(c.y);
  // The nearest edge of a cell m cells away is at least (m - 1) * 48 units off, so this square
  // covers the far distance plus hysteresis. A sum of 200 gives ceil(4.17) + 1 = 6.
  const std::int64_t n = fw::saturating_cast<std::int32_t>(std::ceil((rings.far + RING_HYSTERESIS) / CELL_SIZE)) + 1;
  for (std::int64_t z = kz - n; z <= kz + n; ++z) {
    for (std::int64_t x = kx - n; x <= kx + n; ++x) {
      if (!fits_i32(x) || !fits_i32(z)) continue;
      const CellKey cell{static_cast<std::int32_t>(x), static_cast<std::int32_t>(z)};
      if (!field.instances.contains(cell)) continue;
      const float d = cell_distance(cell, c);
      const auto e = field.chunks.find(cell);
      const bool has = e != field.chunks.end();
      // 3 stands for no chunk and fails both ring tests below, so a new cell gets no margin.
      const std::uint8_t ring_now = has ? e->second.ring : 3;
      std::uint8_t ring;
      // The margin applies only to a chunk already in that ring or a nearer one, which stops
      // flicker at a border. With mid at 116, a ring 1 chunk at distance 117 stays in ring 1 if
      // the margin exceeds 1, while a ring 2 chunk there stays in ring 2.
      if (rings.near > 0.0f && d < rings.near + (ring_now == 0 ? RING_HYSTERESIS : 0.0f)) ring = 0;
      else if (d < rings.mid + (ring_now <= 1 ? RING_HYSTERESIS : 0.0f)) ring = 1;
      else if (d < rings.far + (has ? RING_HYSTERESIS : 0.0f)) ring = 2;
      else continue;
      field.chunk_requests.push_back({cell.first, cell.second, static_cast<std::uint8_t>(ring == 0 && rings.flag_near),
                                      static_cast<std::uint8_t>(ring <= 1 && in.tier.wide), ring});
    }
  }
  // Uses the same bound that keeps an existing chunk in ring 2 above, so a chunk is either
  // requested again or dropped, not both.
  for (auto it = field.chunks.begin(); it != field.chunks.end();) {
    if (cell_distance(it->first, c) >= rings.far + RING_HYSTERESIS) {
      frame.despawn_chunks.push_back(it->second.root);
      it = field.chunks.erase(it);
    } else {
      ++it;
    }
  }
  auto key = [&](const ChunkRequest& r) { return (cell_centre({r.x, r.z}) - c).length_squared(); };
  // Ordered by distance to the cell centre, not to its edge. The total order keeps the comparison
  // valid even for NaN, and ties stay in scan order.
  std::stable_sort(field.chunk_requests.begin(), field.chunk_requests.end(),
                   [&](const ChunkRequest& a, const ChunkRequest& b) { return fw::total_cmp(key(a), key(b)) < 0; });
}

// Colliders follow both the focus and a point 0.75 time units ahead of it. Removal runs first, so
// TRUNK_KEEP_WITHIN must not be below TRUNK_CREATE_WITHIN, or a cell between the two would be
// dropped and rebuilt at each plan.
void plan_trunks(VegetationField& field, const ChunkStreamInputs& in, ChunkFrame& frame) {
  const fw::Vec2 f = in.focus;
  fw::Vec2 v = in.velocity;
  // Limits the look-ahead to 40 * 0.75 = 30 units. A velocity of (60, 80) has length 100, is
  // scaled to (24, 32) and moves the point by (18, 24). Zero velocity never reaches the division.
  if (v.length_squared() > MAX_LOOK_AHEAD_SPEED * MAX_LOOK_AHEAD_SPEED) v = v * (MAX_LOOK_AHEAD_SPEED / v.length());
  const fw::Vec2 ahead = f + v * 0.75f;
  auto reach = [&](CellKey cell) { return std::min(cell_distance(cell, f), cell_distance(cell, ahead)); };
  for (auto it = field.trunk_colliders.begin(); it != field.trunk_colliders.end();) {
    if (reach(it->first) >= TRUNK_KEEP_WITHIN) {
      frame.despawn_trunks.push_back(it->second);
      it = field.trunk_colliders.erase(it);
    } else {
      ++it;
    }
  }
  const std::int64_t fx = cell_coordinate(f.x), fz = cell_coordinate(f.y);
  // The 9 x 9 square is centred on the focus cell, so a cell near only the look-ahead point must
  // still lie inside it.
  for (std::int64_t z = fz - TRUNK_CELL_REACH; z <= fz + TRUNK_CELL_REACH; ++z) {
    for (std::int64_t x = fx - TRUNK_CELL_REACH; x <= fx + TRUNK_CELL_REACH; ++x) {
      if (!fits_i32(x) || !fits_i32(z)) continue;
      const CellKey cell{static_cast<std::int32_t>(x), static_cast<std::int32_t>(z)};
      if (reach(cell) >= TRUNK_CREATE_WITHIN || field.trunk_colliders.contains(cell)) continue;
      const auto trees = field.instances.find(cell);
      if (trees == field.instances.end()) continue;
      const fw::Vec2 centre = cell_centre(cell);
      frame.trunks.push_back({cell, trunk_collider_parts(trees->second, {centre.x, 0.0f, centre.y})});
    }
  }
}

}  // namespace

VegetationTier vegetation_tier(const world::StreamQuality& q) {
  if (q.low_end) return {0, false};
  std::uint8_t tier = std::min<std::uint8_t>(q.tier, 3);
  if (q.selection == world::AUTOMATIC_SELECTION && q.pressure_scale < 0.75f) tier = tier == 3 ? 2 : tier == 2 ? 1 : 0;
  return {tier, q.selection == 3 && tier == 3};
}

const RingTier& ring_tier(VegetationTier t) { return VEGETATION_RINGS[t.wide && t.tier == 3 ? 4 : std::min<std::size_t>(t.tier, 3)]; }

fw::Vec2 cell_centre(CellKey cell) {
  return {(static_cast<float>(cell.first) + 0.5f) * CELL_SIZE, (static_cast<float>(cell.second) + 0.5f) * CELL_SIZE};
}

// Distance to the cell's square, 0 inside it. For cell (0, 0), centred on (24, 24), the point (58,
// 24) gives 34 - 24 = 10.
float cell_distance(CellKey cell, fw::Vec2 p) {
  const fw::Vec2 c = cell_centre(cell);
  const float dx = std::max(std::abs(c.x - p.x) - CELL_SIZE / 2.0f, 0.0f);
  const float dz = std::max(std::abs(c.y - p.y) - CELL_SIZE / 2.0f, 0.0f);
  return std::sqrt(dx * dx + dz * dz);
}

// Picks meshes exactly as build_chunk() does, so the budget is checked against the true size
// before anything is copied. The cell must have instances, or at() fails.
std::uint64_t chunk_vertex_count(const VegetationField& field, const ChunkRequest& request) {
  std::uint64_t v = 0;
  for (const VegetationInstance& t : field.instances.at({request.x, request.z})) {
    const PlantMesh& m = chosen_mesh(field, request, t);
    v += m.wood.vertex_count() + m.leaves.vertex_count();
  }
  return v;
}

ChunkMeshes build_chunk(const VegetationField& field, const ChunkRequest& request) {
  ChunkMeshes out;
  const fw::Vec2 centre = cell_centre({request.x, request.z});
  const std::vector<VegetationInstance>& trees = field.instances.at({request.x, request.z});
  // One allocation per stream instead of a growth chain per plant.
  std::size_t counts[4] = {0, 0, 0, 0};
  for (const VegetationInstance& t : trees) {
    const PlantMesh& m = chosen_mesh(field, request, t);
    counts[0] += m.wood.vertex_count(), counts[1] += m.wood.indices.size();
    counts[2] += m.leaves.vertex_count(), counts[3] += m.leaves.indices.size();
  }
  auto reserve = [](MeshStreams& s, std::size_t vertices, std::size_t indices) {
    s.positions.reserve(vertices), s.normals.reserve(vertices), s.uvs.reserve(vertices), s.colours.reserve(vertices);
    s.indices.reserve(indices);
  };
  reserve(out.bark, counts[0], counts[1]);
  reserve(out.leaves, counts[2], counts[3]);
  for (const VegetationInstance& t : trees) {
    const PlantMesh& m = chosen_mesh(field, request, t);
    // The draws run in the fixed order yaw, aspect, tint from the plant's own hash, so a plant
    // keeps its look when its chunk is rebuilt for another ring.
    std::uint32_t stream = t.hash;
    // Holds half the turn, as the quaternion needs: a draw of 0.5 gives pi / 2 here and a turn of
    // pi.
    const float yaw = plant_draw(stream) * TWO_PI * 0.5f;
    const fw::Quat q{0.0f, std::sin(yaw), 0.0f, std::cos(yaw)};
    const float aspect = 0.82f + plant_draw(stream) * 0.33999997f;
    const float tint = 0.78f + plant_draw(stream) * 0.38f;
    const fw::Vec3 offset{t.x - centre.x, t.y, t.z - centre.y};
    // Wood is never narrower than 0.53 of the height: height 10 and width 4 give wood 5.3 wide but
    // leaves 4. The trunk colliders use the same maximum, so change both together.
    const float wood_x = std::max(t.width, 0.53f * t.height);
    append_mesh(out.bark, m.wood, q, {wood_x, t.height, wood_x * aspect}, offset, tint);
    append_mesh(out.leaves, m.leaves, q, {t.width, t.height, t.width * aspect}, offset, tint);
  }
  return out;
}

// Requests outlive the plan that made them, so frames between plans go on working through the
// list.
ChunkFrame stream_vegetation_frame(VegetationField& field, const ChunkStreamInputs& in) {
  ChunkFrame frame;
  const RingTier& rings = ring_tier(in.tier);
  if (in.now >= field.next_refresh_at || in.tier.tier != field.ring_tier || in.tier.wide != field.wide_rings) {
    field.next_refresh_at = in.now + PLAN_INTERVAL;
    field.ring_tier = in.tier.tier;
    field.wide_rings = in.tier.wide;
    frame.planned = true;
    plan(field, in, rings, frame);
    plan_trunks(field, in, frame);
  }
  std::uint64_t built_vertices = 0;
  for (const ChunkRequest& r : field.chunk_requests) {
    if (satisfied(field, r)) continue;
    const std::uint64_t v = chunk_vertex_count(field, r);
    const std::size_t k = frame.chunks.size();
    // The first missing chunk is built whatever its size; otherwise one above the budget would
    // block the list forever. Stopping here, not skipping ahead, keeps the nearest-first order.
    if (k >= 1 && (k >= CHUNKS_PER_FRAME || built_vertices + v > rings.vertex_budget)) break;
    built_vertices += v;
    frame.chunks.push_back({r, build_chunk(field, r)});
  }
  return frame;
}

// Takes the streams by value and moves them on, so a caller that moves its own in must have
// finished reading them.
fw::Mesh chunk_mesh(MeshStreams s) {
  fw::Mesh mesh(fw::PrimitiveTopology::TriangleList);
  mesh.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(std::move(s.positions)));
  mesh.insert_attribute(fw::mesh_attributes::NORMAL, fw::VertexAttributeValues::float32x3(std::move(s.normals)));
  mesh.insert_attribute(fw::mesh_attributes::UV_0, fw::VertexAttributeValues::float32x2(std::move(s.uvs)));
  mesh.insert_attribute(fw::mesh_attributes::COLOR, fw::VertexAttributeValues::float32x4(std::move(s.colours)));
  mesh.insert_indices(fw::Indices::u32(std::move(s.indices)));
  return mesh;
}

void apply_chunk_frame(fw::Commands& commands, VegetationField& field, ChunkFrame frame, fw::Assets<fw::Mesh>& meshes) {
  for (fw::Entity e : frame.despawn_chunks) commands.entity(e).despawn();
  for (fw::Entity e : frame.despawn_trunks) commands.entity(e).despawn();
  for (TrunkBuild& t : frame.trunks) {
    std::vector<geometry::CompoundPart> parts;
    parts.reserve(t.parts.size());
    for (const TrunkCollider& c : t.parts)
      parts.push_back({geometry::Isometry::from_translation({c.centre.x, c.centre.y, c.centre.z}),
                       geometry::make_cylinder(c.half_height, c.radius)});
    const fw::Vec2 centre = cell_centre(t.cell);
    const fw::Entity e =
        commands
            .spawn(fw::Name("Kelvo tree trunks"), fw::Transform::from_xyz(centre.x, 0.0f, centre.y),
                   physics::bridge::ColliderShape{geometry::SharedShape(geometry::Shape(geometry::Compound(std::move(parts))))},
                   physics::bridge::BodyType{physics::bridge::BodyKind::Fixed})
            .id();
    // Recording the entity is what stops plan_trunks() from building this cell again.
    field.trunk_colliders[t.cell] = e;
  }
  for (BuiltChunk& b : frame.chunks) {
    const ChunkRequest& r = b.request;
    const fw::Vec2 centre = cell_centre({r.x, r.z});
    const fw::Entity root = commands
                                .spawn(fw::Name("Kelvo vegetation chunk"), fw::Transform::from_xyz(centre.x, 0.0f, centre.y),
                                       fw::Visibility::Inherited)
                                .id();
    std::shared_ptr<const impact_surfaces::PartSurfaceMesh> surface;
    // Must come before the bark streams are moved into the mesh below. Ring 2 chunks get no impact
    // surface.
    if (r.ring <= 1) surface = impact_surfaces::make_part_surface_mesh(b.meshes.bark.positions, b.meshes.bark.indices);
    const fw::Handle<fw::Mesh> bark = meshes.add(chunk_mesh(std::move(b.meshes.bark)));
    auto bark_part = commands.spawn(fw::ChildOf{root}, fw::Mesh3d{bark},
                                    lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>{field.bark_material});
    if (surface) bark_part.insert(impact_surfaces::ImpactSurface{surface, 3, false});
    if (r.near == 0) bark_part.insert(fw::NotShadowCaster{});
    const fw::Handle<fw::Mesh> leaves = meshes.add(chunk_mesh(std::move(b.meshes.leaves)));
    auto leaf_part = commands.spawn(fw::ChildOf{root}, fw::Mesh3d{leaves},
                                    lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>{field.leaf_material});
    if (r.near == 0) leaf_part.insert(fw::NotShadowCaster{});
    const CellKey cell{r.x, r.z};
    const auto old = field.chunks.find(cell);
    // The old root is copied out first, because the assignment below overwrites the entry that old
    // points to. The new chunk is spawned before the old one is despawned, in the same batch of
    // commands.
    const std::optional<fw::Entity> previous =
        old != field.chunks.end() ? std::optional<fw::Entity>(old->second.root) : std::nullopt;
    field.chunks[cell] = ChunkEntry{root, r.near, r.dense, r.ring};
    if (previous) commands.entity(*previous).despawn();
  }
}

void stream_vegetation_chunks(fw::Commands commands, fw::Option<fw::Res<world::CityGround>> ground,
                              fw::Option<fw::ResMut<VegetationField>> field, fw::Res<ViewFocus> focus,
                              fw::Query<const fw::Transform&, fw::With<GameCamera>> cameras,
                              fw::Res<fw::Time<fw::Real>> clock,
                              fw::Option<fw::Res<engine::DynamicQualityController>> controller,
                              fw::Option<fw::Res<engine::DeviceCapabilities>> caps,
                              fw::ResMut<fw::Assets<fw::Mesh>> meshes) {
  // Nothing streams until the ground is ready and the queued insertion of the field has happened.
  if (!ground || !(*ground)->spawn_ready || !field) return;
  auto camera = cameras.single();
  if (!camera) return;
  static const engine::DynamicQualityController DEFAULT_CONTROLLER;
  const world::StreamQuality quality =
      world::stream_quality(controller ? (*controller).get() : DEFAULT_CONTROLLER, caps ? &(*caps).get() : nullptr);
  const fw::Vec3 at = camera->get().translation;
  const ChunkStreamInputs in{.camera = {at.x, at.z},
                             .focus = {focus->focus.x, focus->focus.z},
                             .velocity = {focus->focus_velocity.x, focus->focus_velocity.z},
                             .now = clock->elapsed_secs_f64(),
                             .tier = vegetation_tier(quality)};
  VegetationField& f = (*field).write();
  ChunkFrame frame = stream_vegetation_frame(f, in);
  // Leaves before meshes.write(), so an idle frame does not ask for write access to the mesh
  // assets.
  if (frame.despawn_chunks.empty() && frame.despawn_trunks.empty() && frame.trunks.empty() && frame.chunks.empty()) return;
  apply_chunk_frame(commands, f, std::move(frame), meshes.write());
}

}  // namespace kelvo::game::vegetation
