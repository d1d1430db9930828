/*
 * Turns the stand table into shared meshes and keeps one stand per centre on usable ground. At
 * start-up the parsed tables pass through build_stand_meshes, which gathers profiles and stroke
 * capsules by finish, then stand_assets, whose handles every centre's children reuse. Each frame
 * place_car_centers hands a centre's current translation and visibility to settle_stand, which
 * calls choose_stand_spot only when a place is needed and answers with flags for what to write. No
 * separate state is kept: a visibility other than Hidden is what marks a stand as placed.
 */
#include "kelvo/game/car_centers/car_centers.hpp"

#include <cmath>
#include <numbers>
#include <string>

#include "fw/core/fatal.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/scene/mesh3d.hpp"
#include "kelvo/game/records/builtin_texts.hpp"
#include "kelvo/game/vehicle/player_physics.hpp"
#include "kelvo/game/world/city_ground_view.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"

namespace kelvo::game::car_centers {
namespace {

constexpr float QUARTER_TURN = std::numbers::pi_v<float> / 2.0f;
// w = v cos 45 degrees: the capsule's rounded ends in two steps.
constexpr float CAPSULE_DIAGONAL = 0.70710677f;

// The returned reference stays valid while parts are appended because the caller sizes the vector
// once and never grows it. The last usable finish is the count minus one.
scenery::LatheMesh& finish_mesh(std::vector<scenery::LatheMesh>& meshes, std::string_view part, std::size_t index,
                                std::uint64_t finish) {
  if (finish >= meshes.size()) {
    // Indexing with it would write past the meshes: the table is refused.
    fw::fatal("Invalid Kelvo car center stand: " + std::string(part) + " " + std::to_string(index) + " names finish " +
              std::to_string(finish) + " of " + std::to_string(meshes.size()));
  }
  return meshes[finish];
}

std::vector<fw::Vec2> to_points(const std::vector<Vec2>& rings) {
  std::vector<fw::Vec2> out;
  out.reserve(rings.size());
  for (const Vec2& r : rings) out.push_back({r[0], r[1]});
  return out;
}

fw::Vec3 to_vec(const Vec3& v) { return {v[0], v[1], v[2]}; }

// Rings are (radius, height) pairs along +y from `a`, tip to tip, and the turn then lays +y along
// the segment. With v = 0.1 and a segment 1 long the heights run -0.1, -0.0707, 0, 1, 1.0707, 1.1,
// so each end reaches v past its point. Dividing by the length matters: from_rotation_arc needs
// unit vectors.
void add_capsule(scenery::LatheMesh& mesh, fw::Vec3 a, fw::Vec3 b, float v) {
  const fw::Vec3 p = b - a;
  const float r = p.length();
  const float w = v * CAPSULE_DIAGONAL;
  const fw::Vec2 rings[] = {{0.0f, -v}, {w, -w}, {v, 0.0f}, {v, r}, {w, w + r}, {0.0f, v + r}};
  // A zero-length pair has no direction: the capsule stays upright.
  const fw::Quat turn = r > 0.0f ? fw::Quat::from_rotation_arc({0.0f, 1.0f, 0.0f}, p / r) : fw::Quat::IDENTITY;
  scenery::append_lathe_section(mesh, rings, STROKE_SIDES, turn, a);
}

}  // namespace

std::vector<scenery::LatheMesh> build_stand_meshes(const Stand& stand) {
  std::vector<scenery::LatheMesh> meshes(stand.finishes.size());
  for (std::size_t k = 0; k < stand.profiles.size(); ++k) {
    const Profile& p = stand.profiles[k];
    scenery::LatheMesh& mesh = finish_mesh(meshes, "profile", k, p.finish);
    const std::vector<fw::Vec2> rings = to_points(p.rings);
    const std::uint64_t copies = p.repeat.value_or(1);
    const fw::Quat lay = p.front ? fw::Quat::from_rotation_x(QUARTER_TURN) : fw::Quat::IDENTITY;
    for (std::uint64_t i = 0; i < copies; ++i) {
      // Copies stand a quarter turn apart about the stand's own y axis, so a fifth would land on
      // the first. In `spin * lay` the lay acts first, tipping +y to +z; the spin then turns the
      // part and its offset together.
      const fw::Quat spin = fw::Quat::from_rotation_y(static_cast<float>(i) * QUARTER_TURN);
      scenery::append_lathe_section(mesh, rings, static_cast<std::uint32_t>(p.sides), spin * lay, spin * to_vec(p.at));
    }
  }
  for (std::size_t k = 0; k < stand.strokes.size(); ++k) {
    const Stroke& s = stand.strokes[k];
    // The finish is checked before the point count, so a stroke too short to draw anything is
    // still refused for a bad index.
    scenery::LatheMesh& mesh = finish_mesh(meshes, "stroke", k, s.finish);
    if (s.points.size() < 2) continue;
    for (std::uint64_t i = 0; i < s.repeat; ++i) {
      const fw::Quat spin = fw::Quat::from_rotation_y(static_cast<float>(i) * QUARTER_TURN);
      // Neighbouring capsules share a point and a radius, so their rounded ends overlap there and
      // cover the bend.
      for (std::size_t j = 0; j + 1 < s.points.size(); ++j)
        add_capsule(mesh, spin * to_vec(s.points[j]), spin * to_vec(s.points[j + 1]), s.radius);
    }
  }
  return meshes;
}

std::vector<StandPart> stand_assets(std::span<const scenery::LatheMesh> meshes, std::span<const Finish> finishes,
                                    fw::Assets<fw::Mesh>& mesh_store,
                                    fw::Assets<lit_renderer::StandardMaterial>& material_store) {
  std::vector<StandPart> parts;
  const std::size_t n = std::min(meshes.size(), finishes.size());
  parts.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const scenery::LatheMesh& m = meshes[i];
    const Finish& f = finishes[i];
    fw::Mesh mesh = fw::Mesh(fw::PrimitiveTopology::TriangleList)
                        .with_inserted_attribute(fw::mesh_attributes::POSITION,
                                                 fw::VertexAttributeValues::float32x3(m.positions))
                        .with_inserted_attribute(fw::mesh_attributes::NORMAL,
                                                 fw::VertexAttributeValues::float32x3(m.normals))
                        .with_inserted_indices(fw::Indices::u32(m.indices));
    lit_renderer::StandardMaterial material;
    material.base_color = fw::Color::srgba(f.color[0], f.color[1], f.color[2], 1.0f);
    material.metallic = f.metallic;
    material.perceptual_roughness = f.roughness;
    material.emissive = f.emissive ? fw::LinearRgba{(*f.emissive)[0], (*f.emissive)[1], (*f.emissive)[2], 1.0f}
                                   : fw::LinearRgba{0.0f, 0.0f, 0.0f, 1.0f};
    parts.push_back({mesh_store.add(std::move(mesh)), material_store.add(std::move(material))});
  }
  return parts;
}

// At yaw 0 forward is -z and right is +x. At yaw -90 degrees the sine is -1 and the cosine 0, so a
// centre at (42, -24) puts spot (7, 2.5) at (42 + 7, -24 + 2.5) = (49, -21.5). The height stays 0
// until the caller fills it in.
fw::Vec3 stand_spot(const CarCenter& c, float a, float b) {
  const float s = std::sin(c.yaw), k = std::cos(c.yaw);
  return {c.at[0] + b * k - a * s, 0.0f, c.at[1] - b * s - a * k};
}

// Reads the ground height at the catalog point without a check of its own; settle_stand calls it
// only once that point's cell is loaded.
std::optional<fw::Vec3> choose_stand_spot(const CarCenter& c, const vehicle::CarGround& ground,
                                          const vehicle::CarQueries* queries) {
  const fw::Vec3 anchor{c.at[0], 0.0f, c.at[1]};
  const float ha = ground.height_at(anchor);
  for (const auto& [a, b] : STAND_SPOTS) {
    fw::Vec3 p = stand_spot(c, a, b);
    if (!ground.has_cell_at(p)) continue;
    if (!ground.is_dry_ground(p, /*vehicles_only=*/false)) continue;
    const float hc = ground.height_at(p);
    // The cast follows the slope between the two ground heights, so the ball's centre starts 1.45
    // above the anchor's ground and ends 1.45 above the candidate's. Its length stops it at the
    // spot, so nothing farther along the line counts. A zero length has no direction to divide out
    // and skips the cast.
    const fw::Vec3 path{p.x - anchor.x, hc - ha, p.z - anchor.z};
    const float length = path.length();
    if (queries && length > 0.0f &&
        queries->cast_ball({anchor.x, ha + STAND_BALL_LIFT, anchor.z}, STAND_BALL_RADIUS, path / length, length,
                           STAND_CAST_FILTER))
      continue;
    p.y = hc;
    return p;
  }
  return std::nullopt;
}

// Distance is measured on the ground plane only. An empty `spot` covers three cases alike: out of
// range, catalog point not loaded, or no candidate usable. Each hides a shown stand and leaves a
// hidden one unflagged, so a hidden stand in range is tried again every frame.
StandUpdate settle_stand(const CarCenter& c, fw::Vec3 focus, fw::Vec3 translation, fw::Visibility visibility,
                         const vehicle::CarGround& ground, const vehicle::CarQueries* queries) {
  StandUpdate u{.translation = translation, .visibility = visibility};
  const float dx = c.at[0] - focus.x, dz = c.at[1] - focus.z;
  const bool hidden = visibility == fw::Visibility::Hidden;
  std::optional<fw::Vec3> spot;
  if (dx * dx + dz * dz < STAND_RANGE_SQUARED && ground.has_cell_at({c.at[0], 0.0f, c.at[1]})) {
    // A placed stand stays while its ground stays loaded.
    if (!hidden && ground.has_cell_at(translation)) return u;
    spot = choose_stand_spot(c, ground, queries);
  }
  if (spot) {
    u.translation = *spot;
    u.visibility = fw::Visibility::Inherited;
    u.changed_translation = u.changed_visibility = true;
  } else if (!hidden) {
    u.visibility = fw::Visibility::Hidden;
    u.changed_visibility = true;
  }
  return u;
}

void spawn_car_centers_from(fw::Commands& commands, std::string_view catalog_text, std::string_view stand_text,
                            fw::Assets<fw::Mesh>& meshes, fw::Assets<lit_renderer::StandardMaterial>& materials) {
  auto catalog = read_car_center_list(catalog_text);
  if (!catalog) fw::fatal("Invalid Kelvo car center catalog: " + catalog.error().to_string());
  auto stand = read_stand(stand_text);
  if (!stand) fw::fatal("Invalid Kelvo car center stand: " + stand.error().to_string());
  const std::vector<scenery::LatheMesh> lathes = build_stand_meshes(*stand);
  const std::vector<StandPart> parts = stand_assets(lathes, stand->finishes, meshes, materials);
  for (CarCenter& c : *catalog) {
    // The id is copied out first because the record itself is moved into the entity in the same
    // call. Both tables and the finish indices have been checked by now, so a refused table spawns
    // nothing.
    std::string name = c.id;
    const fw::Entity centre =
        commands.spawn(fw::Name(std::move(name)), std::move(c), fw::Transform{}, fw::Visibility::Hidden).id();
    for (const StandPart& part : parts)
      commands.spawn(fw::Mesh3d{part.mesh}, lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>{part.material},
                     fw::Transform{}, fw::Visibility::Inherited, fw::ChildOf{centre});
  }
}

void spawn_car_centers(fw::Commands commands, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                       fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials) {
  spawn_car_centers_from(commands, builtin::car_centers_json(), builtin::car_center_stand_json(), meshes.write(),
                         materials.write());
}

void place_car_centers(fw::Option<fw::Res<world::CityGround>> ground, fw::Option<fw::Res<ViewFocus>> focus,
                       engine::PhysicsQueries physics,
                       fw::Query<std::tuple<const CarCenter&, fw::Mut<fw::Transform>, fw::Mut<fw::Visibility>>> centres) {
  if (!ground || !focus) return;
  const world::CityGroundView view(**ground);
  const vehicle::PhysicsCarQueries queries(physics);
  for (auto [centre, transform, visibility] : centres) {
    const StandUpdate u = settle_stand(centre, (*focus)->focus, transform->translation, *visibility, view, &queries);
    // Writing is what marks a component changed, so a settled stand is only read here. The yaw
    // turns the candidate spots, while the stand itself gets a translation and no rotation.
    if (u.changed_translation) transform.write().translation = u.translation;
    if (u.changed_visibility) visibility.write() = u.visibility;
  }
}

}  // namespace kelvo::game::car_centers
