/*
 * Keeps attached hair in step with the viewer, the quality settings and the simulated guides. Each
 * run picks a level per character from the engine's cap, the requested quality and the distance,
 * then sets colours, sheen and visibility from it. Shown card meshes are also bent to the current
 * guides, but at a limited rate shared by all characters through the clock. Materials, visibility
 * and meshes are written only where something differs, so that change detection stays quiet for
 * hair at rest.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "fw/asset/assets.hpp"
#include "fw/core/fatal.hpp"
#include "fw/ecs/query.hpp"
#include "fw/scene/camera.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/vertex_attribute_values.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/time/time.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/digitaltwin/hair/card_follow.hpp"
#include "entities_matching.hpp"
#include "kelvo/digitaltwin/human_hair/hair_cards.hpp"

namespace kelvo::digitaltwin::hair {
namespace {

using fw::Entity;
using fw::Vec3;
using hair_physics::HairAttachment;
using hair_physics::HairGuideMotion;
using hair_physics::HairGuideRest;
using hair_physics::HairQuality;

struct LevelRow {
  float a, b, c;
};
// One row for each level from 0 to 3. card_sheen puts a in x, c in y and b in z, so the columns
// are not in the vector's order.
constexpr std::array<LevelRow, 4> LEVEL_SHEEN{{{0.01f, 0.001f, 0.0f},
                                               {0.26f, 0.035f, 0.025f},
                                               {0.40f, 0.06f, 0.04f},
                                               {0.52f, 0.085f, 0.055f}}};
// The hair reference point stands this far above the character's origin.
constexpr Vec3 HAIR_POINT_OFFSET{0.0f, 1.55f, 0.0f};
// Guide motion below this squared distance (1e-5 m) counts as rest.
constexpr float MOVED_SQUARED_M2 = 1e-10f;

// Infinity counts as not finite and gives 1, not the upper limit; 5 gives 2 and -1 gives 0.
float used_scale(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 2.0f) : 1.0f; }

// Exact comparison is enough, because the same inputs give the same bits. A NaN would differ from
// itself and cause a write on each run, but used_scale keeps it out of the sheen.
bool same(fw::Vec4 a, fw::Vec4 b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

// Takes the first active camera found. With none, distance_class puts no limit on the level.
std::optional<Vec3> viewer(fw::World& world) {
  for (Entity e : entities_matching<fw::With<scan_character::EyeLodCamera>, fw::With<fw::Camera3d>>(world)) {
    const fw::Camera* camera = world.get<fw::Camera>(e);
    const fw::GlobalTransform* at = world.get<fw::GlobalTransform>(e);
    if (camera != nullptr && at != nullptr && camera->is_active) return at->translation();
  }
  return std::nullopt;
}

// The current guides when they differ from the rest guides they were
// simulated from; none otherwise.
const std::vector<GuidePoints>* usable_motion(const HairGuideMotion* motion, const HairGuideRest& rest) {
  // Motion of another revision or guide count belongs to other guides and cannot be paired with
  // these by index.
  if (motion == nullptr || motion->revision != rest.revision || motion->guides.size() != rest.guides.size() ||
      motion->guides.empty()) {
    return nullptr;
  }
  bool moved = false;
  for (std::size_t g = 0; g < rest.guides.size(); ++g) {
    // Finding movement ends only the inner loop, so the point count of each remaining guide is
    // still checked before the motion is accepted.
    if (motion->guides[g].size() != rest.guides[g].size()) return nullptr;
    for (std::size_t j = 0; j < rest.guides[g].size() && !moved; ++j) {
      const Vec3 d = motion->guides[g][j] - rest.guides[g][j];
      // A shift of 2e-5 m squares to 4e-10 and counts as movement; one of 5e-6 m gives 2.5e-11 and
      // does not.
      moved = d.dot(d) > MOVED_SQUARED_M2;
    }
  }
  return moved ? &motion->guides : nullptr;
}

// Area-weighted vertex normals of the triangles over `positions`; (0, 1, 0)
// where a vertex has none (and everywhere without indices).
std::vector<Vec3> face_normals(const fw::Mesh& mesh, const std::vector<Vec3>& positions) {
  std::vector<Vec3> normals(positions.size(), Vec3(0.0f, 0.0f, 0.0f));
  if (const fw::Indices* indices = mesh.indices()) {
    for (std::size_t t = 0; t + 2 < indices->len(); t += 3) {
      const std::uint32_t a = (*indices)[t], b = (*indices)[t + 1], c = (*indices)[t + 2];
      if (a >= positions.size() || b >= positions.size() || c >= positions.size())
        fw::fatal("hair card index outside the vertex list");
      // The cross product is left unnormalised: its length is twice the triangle's area, which
      // gives the weighting.
      const Vec3 n = (positions[b] - positions[a]).cross(positions[c] - positions[a]);
      normals[a] = normals[a] + n;
      normals[b] = normals[b] + n;
      normals[c] = normals[c] + n;
    }
  }
  for (Vec3& n : normals) {
    // A zero sum makes the inverse infinite and an infinite one makes it zero; both fail the test
    // below and take the upward normal.
    const float inverse = 1.0f / n.length();
    n = std::isfinite(inverse) && inverse > 0.0f ? n * inverse : Vec3(0.0f, 1.0f, 0.0f);
  }
  return normals;
}

// Rewrites one shown card mesh from its rest data and the guides; false
// when nothing needed writing.
bool rewrite_cards(fw::Assets<fw::Mesh>& meshes, const fw::Handle<fw::Mesh>& handle, HairVisual& visual,
                   const HairGuideRest& rest, const std::vector<GuidePoints>* guides, fw::Quat fit_rotation) {
  const fw::Mesh* current = meshes.get(handle.id());
  if (current == nullptr) return false;
  // Without motion an undeformed mesh already has its rest shape. A deformed one passes once more
  // and is written back to rest.
  if (guides == nullptr && !visual.deformed) return false;
  std::optional<std::span<const GuidePoints>> moved;
  if (guides != nullptr) moved = std::span<const GuidePoints>(*guides);
  std::vector<Vec3> positions =
      displace_card_positions(visual.rest_positions, visual.bindings, moved, rest.guides, fit_rotation);
  // Normals are recomputed only for moved cards; going back to rest restores the stored ones
  // exactly. Just the indices are read from the current mesh, as its positions are the old ones.
  std::vector<Vec3> normals = guides != nullptr ? face_normals(*current, positions) : visual.rest_normals;
  std::vector<fw::Vec4> tangents =
      bend_card_tangents(visual.bindings, visual.rest_tangents, normals, moved, rest.guides, fit_rotation);
  // Asked for after the last read through `current`, and only once the new arrays are complete.
  fw::Mesh* mesh = meshes.get_mut(handle.id());
  mesh->insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(std::move(positions)));
  mesh->insert_attribute(fw::mesh_attributes::NORMAL, fw::VertexAttributeValues::float32x3(std::move(normals)));
  mesh->insert_attribute(fw::mesh_attributes::TANGENT, fw::VertexAttributeValues::float32x4(std::move(tangents)));
  visual.deformed = guides != nullptr;
  return true;
}

}  // namespace

// The profile's number is used as the level. Without a controller, or with a number above 3, the
// cap is 1.
std::uint8_t engine_level_cap(const engine::DynamicQualityController* controller) {
  if (controller == nullptr) return 1;
  const auto tier = static_cast<std::uint8_t>(controller->applied().profile);
  return tier <= 3 ? tier : 1;
}

std::uint8_t quality_level_cap(HairQuality quality, std::uint8_t engine_cap) {
  switch (quality) {
    // update_hair_cards takes the minimum with the engine's cap anyway, so a request can lower the
    // level but not raise it: Ultra under a cap of 1 gives 1.
    case HairQuality::Auto: return engine_cap;
    case HairQuality::Eco: return 0;
    case HairQuality::Balanced: return 1;
    case HairQuality::Power: return 2;
    case HairQuality::Ultra: return 3;
  }
  return 0;
}

// With the fallback limit of 3, a distance of 7 gives 0, 4 gives 1 and 2 gives 3. Near hair gets
// 3, which leaves the choice to the other caps; 2 is not returned.
std::uint8_t distance_class(const std::optional<Vec3>& viewer_at, Vec3 hair_point, float lod_distance) {
  if (!viewer_at) return 3;
  const float limit = std::isfinite(lod_distance) ? std::clamp(lod_distance, 0.5f, 20.0f) : 3.0f;
  const float d = (*viewer_at - hair_point).length();
  if (d > 2.0f * limit) return 0;
  if (d > limit) return 1;
  return 3;
}

// Levels 2 and 3 share one mesh and differ in their sheen.
std::uint64_t card_mesh_level(std::uint8_t level) { return std::min<std::uint64_t>(level, 2); }

fw::Vec4 card_sheen(std::uint8_t level, float sheen_scale, float secondary_scale) {
  const LevelRow& r = LEVEL_SHEEN.at(std::min<std::size_t>(level, 3));
  const float s = used_scale(sheen_scale), t = used_scale(secondary_scale);
  // Only x is capped: level 3 with a sheen scale of 2 gives 1.04 and is held at 0.95.
  return fw::Vec4(std::min(r.a * s, 0.95f), r.c * s, r.b * t, 0.6f);
}

void update_hair_cards(fw::World& world, fw::Local<CardUpdateClock> clock) {
  const std::optional<Vec3> viewer_at = viewer(world);
  const float now = world.resource<fw::Time<>>().elapsed_secs();
  // Decided once per run, so all characters are rewritten in the same run. The clock moves on only
  // after a real rewrite, so hair that starts to move after a long rest is not delayed.
  const bool due = now - clock->last_update_s >= MESH_UPDATE_INTERVAL_S;
  const engine::DynamicQualityController* controller = world.get_resource<engine::DynamicQualityController>();
  const std::uint8_t engine_cap = engine_level_cap(controller);
  // Collected once and filtered by owner for each character below.
  const std::vector<Entity> visuals = entities_matching<fw::With<HairVisual>>(world);
  bool rewrote = false;

  for (Entity character :
       entities_matching<fw::With<scan_character::DigitalHuman>, fw::With<HairAttachment>, fw::With<HairAttached>,
                fw::With<HairGuideRest>, fw::With<fw::GlobalTransform>>(world)) {
    const HairAttachment& request = *world.get<HairAttachment>(character);
    const HairAttached& attached = *world.get<HairAttached>(character);
    const HairGuideRest& rest = *world.get<HairGuideRest>(character);
    const Vec3 hair_point = world.get<fw::GlobalTransform>(character)->translation() + HAIR_POINT_OFFSET;
    const std::uint8_t level = std::min({engine_cap, quality_level_cap(request.quality, engine_cap),
                                         distance_class(viewer_at, hair_point, request.lod_distance)});
    const std::uint64_t mesh_level = card_mesh_level(level);
    const HairAppearance* appearance = world.get<HairAppearance>(character);
    const HairAppearance look = appearance != nullptr ? *appearance : HairAppearance{};
    const fw::Color colour =
        hair_base_colour(world.get<scan_character::DigitalHuman>(character)->hair_color, request.tint);

    {
      auto materials = world.resource_mut<fw::Assets<HairMaterial>>();
      const fw::Vec4 sheen = card_sheen(level, look.sheen_scale, look.secondary_scale);
      // Looked up for reading first; the store is opened for writing only when the colour or sheen
      // differs, so an unchanged material is not marked for preparation again.
      if (const HairMaterial* card = materials->get(attached.card_material.id())) {
        if (!(card->base.base_color == colour) || !same(card->extension.sheen, sheen)) {
          HairMaterial* m = materials.write().get_mut(attached.card_material.id());
          m->base.base_color = colour;
          m->extension.sheen = sheen;
        }
      }
      if (const HairMaterial* shell = materials->get(attached.shell_material.id())) {
        if (!(shell->base.base_color == colour)) materials.write().get_mut(attached.shell_material.id())->base.base_color = colour;
      }
    }

    const std::vector<GuidePoints>* guides = usable_motion(world.get<HairGuideMotion>(character), rest);
    for (Entity e : visuals) {
      auto visual = world.get_mut<HairVisual>(e);
      if (!visual || (*visual)->owner != character) continue;
      const HairVisual& v = **visual;
      // The shell follows the request alone. A card also needs its group switched on and its level
      // chosen, and a group beyond the appearance's list stays hidden.
      const bool shown = request.visible && (v.kind == HairVisualKind::Shell ||
                                             (v.group < look.groups.size() && look.groups[v.group] && v.lod == mesh_level));
      const fw::Visibility wanted = shown ? fw::Visibility::Visible : fw::Visibility::Hidden;
      if (auto vis = world.get_mut<fw::Visibility>(e); vis && **vis != wanted) vis->write() = wanted;
      // Hidden levels are not rewritten. Each visual keeps its own deformed flag, so a level shown
      // again is brought up to date at the next due run.
      if (!shown || v.kind == HairVisualKind::Shell || !due) continue;
      const fw::Mesh3d* mesh = world.get<fw::Mesh3d>(e);
      if (mesh == nullptr) continue;
      auto meshes = world.resource_mut<fw::Assets<fw::Mesh>>();
      auto visual_mut = world.get_mut<HairVisual>(e);
      // Only a rewritten mesh marks the store (and the visual) changed.
      if (rewrite_cards(meshes.bypass_change_detection(), mesh->handle, visual_mut->bypass_change_detection(), rest,
                        guides, attached.fit_rotation)) {
        meshes.set_changed();
        visual_mut->set_changed();
        rewrote = true;
      }
    }
  }
  if (rewrote) clock->last_update_s = now;
}

}  // namespace kelvo::digitaltwin::hair
