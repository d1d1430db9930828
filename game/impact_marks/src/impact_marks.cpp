/*
 * Turns surface hits into decals and broken windows, and keeps the list that bounds them.
 * spawn_mark records a hit in ImpactMarks and queues the decal and, for vehicle glass, a
 * break_window call that runs once the commands are applied. break_window hands the mesh to
 * break_pane, which finds the struck pane, and then swaps in a reduced copy or hides the window.
 * expire_marks later trims the same list by time and budget, and write_status reads it for the
 * HUD. New entries go to the back of the list, and both trimming and the status rely on that
 * order.
 */
#include "kelvo/game/impact_marks/impact_marks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/scene/light.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/vertex_attribute_values.hpp"
#include "fw/scene/visibility.hpp"
#include "kelvo/game/impact_surfaces/part_surface_mesh.hpp"
#include "kelvo/game/vehicle/vehicle_parts.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"

namespace kelvo::game::impact_marks {
namespace {

using fw::Vec3;

// Indexed by surface kind, so the order has to agree with the KIND_ constants: 4 is "glass", 8
// "ground", 9 "water".
constexpr std::array<std::string_view, KIND_COUNT> SURFACE_NAMES = {"stone", "plaster", "asphalt", "wood",  "glass",
                                                                    "paint", "metal",   "rubber",  "ground", "water"};
// There is no entry for water, since spawn_mark returns before it asks for a size.
constexpr std::array<float, 9> MARK_SIZES = {0.16f, 0.16f, 0.105f, 0.105f, 0.23f, 0.103f, 0.103f, 0.103f, 0.14f};

}  // namespace

// Tests the corner and edge regions first and the face last, using only dot products. With a =
// (0,0,0), b = (1,0,0), c = (0,1,0), the point (2,0,0) gives d3 = 1 and d4 = 0 and so answers b.
Vec3 closest_point_on_triangle(Vec3 p, Vec3 a, Vec3 b, Vec3 c) {
  const Vec3 ab = b - a, ac = c - a, ap = p - a;
  const float d1 = ab.dot(ap), d2 = ac.dot(ap);
  if (d1 <= 0.0f && d2 <= 0.0f) return a;
  const Vec3 bp = p - b;
  const float d3 = ab.dot(bp), d4 = ac.dot(bp);
  if (d3 >= 0.0f && d4 <= d3) return b;
  const float vc = d1 * d4 - d3 * d2;
  // Edge ab: d1 / (d1 - d3) is the fraction of the way from a to b. In the triangle above, p =
  // (0.5,-1,0) has d1 = 0.5 and d3 = -0.5, which gives the midpoint.
  if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) return a + ab * (d1 / (d1 - d3));
  const Vec3 cp = p - c;
  const float d5 = ab.dot(cp), d6 = ac.dot(cp);
  if (d6 >= 0.0f && d5 <= d6) return c;
  const float vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) return a + ac * (d2 / (d2 - d6));
  const float va = d3 * d6 - d5 * d4;
  if (va <= 0.0f && d4 - d3 >= 0.0f && d5 - d6 >= 0.0f) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
  // Inside the face. A degenerate triangle (zero area) lands here with a
  // zero denominator; its corners then stand for it.
  const float sum = va + vb + vc;
  if (!(sum != 0.0f)) return a;
  const float denom = 1.0f / sum;
  // va, vb and vc are the unscaled weights of a, b and c. For p = (0.25,0.25,1) they are 0.5, 0.25
  // and 0.25, so the answer is (0.25,0.25,0).
  return a + ab * (vb * denom) + ac * (vc * denom);
}

namespace {

// One coordinate of a weld key: millimetres, halves away from zero,
// saturated to 32 bits, not-a-number as 0.
std::int32_t weld(float v) {
  // Not-a-number would pass both range checks below and reach the integer cast, which is undefined
  // for it.
  if (std::isnan(v)) return 0;
  // This is a grid and not a distance test: 1.0004 becomes 1000 and 1.0006 becomes 1001, though
  // they are only 0.2 mm apart.
  const double mm = std::round(static_cast<double>(v) * 1000.0);
  if (mm >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (mm <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(mm);
}

}  // namespace

std::string_view surface_name(std::uint8_t kind) { return kind < KIND_COUNT ? SURFACE_NAMES[kind] : SURFACE_NAMES[0]; }

float mark_size(std::uint8_t kind) { return kind < MARK_SIZES.size() ? MARK_SIZES[kind] : 0.103f; }

std::size_t mark_budget(engine::QualityProfile profile) {
  switch (profile) {
    case engine::QualityProfile::Eco: return 16;
    case engine::QualityProfile::Balanced: return 32;
    case engine::QualityProfile::Power: return 64;
    default: return 96;  // Ultra (an applied profile is never Auto)
  }
}

std::optional<fw::Transform> mark_transform(const impact_surfaces::SurfaceHit& hit, float size, std::uint32_t n) {
  const float a = GOLDEN_ANGLE * static_cast<float>(n);
  // The right-hand rotation applies first: the quad spins about its own z axis, then z is tipped
  // onto the normal. In the other order the spin would not be about the normal.
  const fw::Quat world = fw::Quat::from_rotation_arc({0.0f, 0.0f, 1.0f}, hit.normal) * fw::Quat::from_rotation_z(a);
  const Vec3 x = hit.to_local.transform_vector3(world * Vec3{1.0f, 0.0f, 0.0f});
  const Vec3 y = hit.to_local.transform_vector3(world * Vec3{0.0f, 1.0f, 0.0f});
  // The length of a unit world vector in local space cancels the parent's scale. Under a parent
  // scaled by 2 it is 0.5, so a 0.16 decal gets scale 0.08 and still measures 0.16 in the world.
  const float sx = x.length();
  // Written as a negated comparison so that not-a-number is refused as well as zero.
  if (!(sx > 0.0f) || !std::isfinite(sx)) return std::nullopt;
  const Vec3 ux = x / sx;
  // A parent scaled unevenly can skew the two axes, so the part of y along x is taken out before a
  // rotation is built from them.
  const auto uy = (y - ux * y.dot(ux)).try_normalize();
  if (!uy) return std::nullopt;
  const Vec3 uz = ux.cross(*uy);
  if (!uz.is_finite()) return std::nullopt;
  fw::Transform t;
  t.rotation = fw::Quat::from_mat3(fw::Mat3{ux, *uy, uz}).normalize();
  // The lift runs from 0.006 to 0.010 and varies with the mark's angle, so overlapping decals tend
  // not to share a plane.
  const float lift = 0.008f + 0.002f * std::sin(a);
  t.translation = hit.to_local.transform_point3(hit.point + hit.normal * lift);
  t.scale = {size * sx, size * y.length(), 1.0f};
  return t;
}

void spawn_mark(ImpactMarks& marks, fw::Commands& commands, const ImpactMarkAssets& assets,
                const impact_surfaces::SurfaceHit& hit, float lifetime, float now) {
  // Set before the water test, so the status can report water although no mark is made.
  marks.last_hit = LastHit{hit.kind, hit.vehicle == 1};
  if (hit.kind == KIND_WATER) return;
  // Counted before the transform is tried, so a hit that gets no decal still raises the total. The
  // first mark has n = 1.
  const std::uint32_t n = ++marks.total;
  float size = mark_size(hit.kind);
  if (hit.kind == KIND_GLASS && hit.vehicle == 1) {
    // The command runs after this function has returned, so it captures copies and not the hit
    // reference.
    const fw::Entity window = hit.entity;
    const Vec3 local = hit.to_local.transform_point3(hit.point);
    commands.queue([window, local](fw::World& w) { break_window(w, window, local); });
    size = mark_size(KIND_GLASS);
  }
  const auto transform = mark_transform(hit, size, n);
  if (!transform) return;
  fw::Handle<lit_renderer::StandardMaterial> material;
  if (hit.kind < assets.decals.size()) material = assets.decals[hit.kind];
  // The transform is local to the hit entity, so the decal must be its child, and it then moves
  // with a vehicle. The entity id is recorded below before the spawn is applied; the commands have
  // to be applied before expire_marks next runs, or it drops the entry as gone.
  const fw::Entity decal = commands
                               .spawn(Mark{}, *transform, fw::Mesh3d{assets.quad},
                                      lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>{material},
                                      fw::NotShadowCaster{}, fw::ChildOf{hit.entity})
                               .id();
  // With a lifetime of 145 s, a ground mark made at time 3 expires at 25.
  const float life = hit.kind == KIND_GROUND ? std::min(lifetime, GROUND_MARK_SECONDS) : lifetime;
  marks.marks.push_back({decal, now + life, hit.vehicle == 1});
}

void expire_marks(fw::ResMut<ImpactMarks> marks, fw::Res<fw::Time<>> time,
                  fw::Option<fw::Res<engine::DynamicQualityController>> quality, fw::Commands commands,
                  fw::Query<fw::Entity, fw::With<Mark>> live) {
  if (marks->marks.empty()) return;
  ImpactMarks& m = marks.write();
  const float now = time->elapsed_secs();
  std::deque<MarkEntry> kept;
  // The whole list is scanned because it is ordered by age and not by expiry: a ground mark can
  // run out before older marks on other surfaces. Copying the survivors in turn keeps the oldest
  // in front.
  for (const MarkEntry& e : m.marks) {
    if (!live.contains(e.entity)) continue;  // gone, or no longer a mark: dropped quietly
    if (now >= e.expires_at) {
      commands.entity(e.entity).despawn();
      continue;
    }
    kept.push_back(e);
  }
  m.marks = std::move(kept);
  const engine::QualityProfile profile =
      quality ? (*quality)->applied().profile : engine::DynamicQualityController{}.applied().profile;
  // Applied after expiry, so marks that have run out don't use up the budget. With 40 live marks
  // and a budget of 16, the first 24 go.
  const std::size_t budget = mark_budget(profile);
  while (m.marks.size() > budget) {
    commands.entity(m.marks.front().entity).despawn();
    m.marks.pop_front();
  }
}

// Welds vertices by key, joins the corners of each triangle into sets, and finds the triangle
// nearest the hit in the same pass. A second pass keeps the triangles outside the struck set.
std::optional<PaneBreak> break_pane(std::span<const Vec3> positions, std::span<const std::uint32_t> indices,
                                    Vec3 hit) {
  const std::size_t triangles = indices.size() / 3;  // a trailing part triangle is ignored
  PaneBreak out;
  // Weld groups: vertices whose millimetre keys are equal share one
  // representative vertex, found through an open-addressing table over the
  // keys. A map from key to triangle lists cost a 10,000-triangle window
  // twenty times its closest-point tests in allocations.
  using Key = std::array<std::int32_t, 3>;
  std::vector<Key> keys(positions.size());
  // A power of two lets a mask wrap the index, and at least twice as many slots as vertices means
  // a probe always reaches an empty one. 6,600 vertices get 16,384 slots.
  std::size_t slots = 16;
  while (slots < 2 * positions.size()) slots *= 2;
  constexpr std::uint32_t EMPTY = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> table(slots, EMPTY);
  // Union-find over vertices: every vertex starts under its weld
  // representative, and triangles join their corners' sets.
  std::vector<std::uint32_t> parent(positions.size());
  for (std::size_t v = 0; v < positions.size(); ++v) {
    const Key key{weld(positions[v].x), weld(positions[v].y), weld(positions[v].z)};
    keys[v] = key;
    std::uint32_t h = static_cast<std::uint32_t>(key[0]) * 0x9E3779B1u ^ static_cast<std::uint32_t>(key[1]) * 0x85EBCA77u ^
                      static_cast<std::uint32_t>(key[2]) * 0xC2B2AE3Du;
    // The mask keeps only the low bits, so the high ones are folded in first.
    h ^= h >> 15;
    for (std::size_t at = h & (slots - 1);; at = (at + 1) & (slots - 1)) {
      if (table[at] == EMPTY) {
        table[at] = static_cast<std::uint32_t>(v);
        parent[v] = static_cast<std::uint32_t>(v);
        break;
      }
      // The whole key is compared, since different keys can land on the same slot; those step on
      // to the next one.
      if (keys[table[at]] == key) {
        parent[v] = table[at];
        break;
      }
    }
  }
  // Follows parents to the root of a set and shortens the path on the way, so later lookups take
  // fewer steps.
  const auto find = [&](std::uint32_t g) {
    while (parent[g] != g) {
      parent[g] = parent[parent[g]];
      g = parent[g];
    }
    return g;
  };
  // The struck pane is every triangle whose corners are joined to the
  // nearest triangle's, which is what a flood fill over shared welded
  // corners reaches.
  std::vector<bool> usable(triangles, false);
  std::optional<std::uint32_t> nearest;
  float best = std::numeric_limits<float>::infinity();
  for (std::size_t t = 0; t < triangles; ++t) {
    const std::uint32_t i0 = indices[3 * t], i1 = indices[3 * t + 1], i2 = indices[3 * t + 2];
    // This has to come before positions or parent is read with these indices.
    if (i0 >= positions.size() || i1 >= positions.size() || i2 >= positions.size()) {
      ++out.skipped;
      continue;
    }
    usable[t] = true;
    const Vec3 q = closest_point_on_triangle(hit, positions[i0], positions[i1], positions[i2]);
    const float d = (q - hit).length_squared();
    // The strict comparison keeps the earlier of two equally near triangles.
    if (!nearest || d < best) {
      best = d;
      nearest = static_cast<std::uint32_t>(t);
    }
    const std::uint32_t root = find(i0);
    for (const std::uint32_t i : {i1, i2}) {
      const std::uint32_t other = find(i);
      // Hanging the other set under root leaves root valid for the third corner.
      if (other != root) parent[other] = root;
    }
  }
  if (!nearest) return std::nullopt;
  // Looked up only after the last join, since a later triangle can still change the root.
  const std::uint32_t struck = find(indices[3 * *nearest]);
  out.remaining.reserve(3 * triangles);
  for (std::size_t t = 0; t < triangles; ++t) {
    // One corner is enough, because the three corners of a usable triangle are in the same set.
    if (!usable[t] || find(indices[3 * t]) == struck) continue;
    // The original indices are kept, not the weld representatives, so vertices that share a
    // position keep their own other attributes.
    for (std::size_t k = 0; k < 3; ++k) out.remaining.push_back(indices[3 * t + k]);
  }
  return out;
}

fw::Assets<fw::Mesh>& mesh_assets_mut(fw::World& world) {
  auto assets = world.get_resource_mut<fw::Assets<fw::Mesh>>();
  if (!assets) fw::fatal("impact marks: the mesh asset store is missing");
  return assets->write();
}

impact_surfaces::ImpactSurface* impact_surface_mut(fw::World& world, fw::Entity entity) {
  if (!world.is_alive(entity)) return nullptr;
  auto surface = world.get_mut<impact_surfaces::ImpactSurface>(entity);
  if (!surface) return nullptr;
  return &surface->write();
}

void break_window(fw::World& world, fw::Entity window, Vec3 local_hit) {
  // The command runs later than the shot, so the window may be gone by now.
  if (!world.is_alive(window) || !world.contains<vehicle::VehicleWindow>(window)) return;
  const fw::Mesh3d* mesh3d = world.get<fw::Mesh3d>(window);
  if (!mesh3d) return;
  fw::Assets<fw::Mesh>& meshes = mesh_assets_mut(world);
  const fw::Mesh* mesh = meshes.get(mesh3d->handle);
  if (!mesh) return;
  const fw::VertexAttributeValues* attr = mesh->attribute(fw::mesh_attributes::POSITION);
  const std::vector<Vec3>* positions = attr ? attr->as<Vec3>() : nullptr;
  if (!positions || !mesh->indices()) return;
  const std::vector<std::uint32_t> indices = mesh->indices()->to_u32();
  const auto pane = break_pane(*positions, indices, local_hit);
  if (!pane) return;
  if (pane->skipped > 0) {
    FW_DEBUG("kelvo::impact_marks", "impact marks: window {} skipped {} triangles with indices past its {} vertices", window.to_bits(),
                 pane->skipped, positions->size());
  }
  auto marks = world.get_resource_mut<ImpactMarks>();
  if (!marks) fw::fatal("impact marks: the ImpactMarks resource is missing");
  // Counted only once break_pane has found a pane, so a window without a usable mesh adds nothing.
  marks->write().broken_windows += 1;
  if (!pane->remaining.empty()) {
    // Other entities may use the same mesh handle, so the break goes into a copy. Only the index
    // list shrinks; the vertices stay.
    fw::Mesh copy = *mesh;
    copy.insert_indices(fw::Indices::u32(pane->remaining));
    // The hit shape has to follow the mesh, or shots would go on striking the pane that is gone.
    if (impact_surfaces::ImpactSurface* surface = impact_surface_mut(world, window)) {
      if (auto rebuilt = impact_surfaces::make_part_surface_mesh(*positions, pane->remaining)) surface->shape = rebuilt;
    }
    // Added only after the last use of mesh and positions, which point into this same store.
    fw::Handle<fw::Mesh> handle = mesh_assets_mut(world).add(std::move(copy));
    world.insert(window, fw::Mesh3d{std::move(handle)});
    return;
  }
  // No triangle is left: the window is hidden, and losing its ImpactSurface below means it can no
  // longer be hit.
  if (auto vis = world.get_mut<fw::Visibility>(window)) vis->write() = fw::Visibility::Hidden;
  world.remove<impact_surfaces::ImpactSurface>(window);
}

hud::JsonValue write_status(const ImpactMarks& marks, engine::QualityProfile profile, MarkPositions& positions) {
  std::uint32_t vehicle_marks = 0;
  const MarkEntry* newest_vehicle = nullptr;
  for (const MarkEntry& e : marks.marks) {
    if (!e.on_vehicle) continue;
    ++vehicle_marks;
    // The list runs from oldest to newest, so the last one assigned is the newest.
    newest_vehicle = &e;
  }
  // Stays null when the newest vehicle mark has no entity or world transform to read; older marks
  // are not tried.
  hud::JsonValue position = nullptr;
  if (newest_vehicle) {
    if (auto found = positions.get(newest_vehicle->entity)) {
      const Vec3 p = std::get<1>(*found).translation();
      position = hud::JsonValue::Array{p.x, p.y, p.z};
    }
  }
  // "active" is the current length of the list and can exceed "budget" until expire_marks next
  // runs, while "total" and "brokenWindows" are running counts.
  return hud::JsonValue::Object{
      {"active", static_cast<std::uint32_t>(marks.marks.size())},
      {"brokenWindows", marks.broken_windows},
      {"budget", static_cast<std::uint32_t>(mark_budget(profile))},
      {"lastMaterial", marks.last_hit ? hud::JsonValue(std::string(surface_name(marks.last_hit->surface)))
                                      : hud::JsonValue(nullptr)},
      {"lastOnVehicle", marks.last_hit ? marks.last_hit->on_vehicle : false},
      {"total", marks.total},
      {"vehicleMarks", vehicle_marks},
      {"vehiclePosition", std::move(position)},
  };
}

}  // namespace kelvo::game::impact_marks
