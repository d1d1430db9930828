/*
 * Keeps the street's venue fronts in step with the HUD in one ordered pass a frame. The system
 * function gathers the resources into a frame object, and the update works through it: take in
 * requests, drop what is no longer selected, build, tint the signs, switch the lamps. The
 * Frontages resource is the shared state between frames, and its built entries hold the handles
 * and entities needed for later tinting, lighting and removal. Removal comes before building and
 * building before tinting, so a new front gets its proper glow in the same pass.
 */
#include "kelvo/game/venues/venue_exteriors.hpp"

#include <algorithm>
#include <cmath>

#include "fw/ecs/hierarchy.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/primitive_meshes.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/game/scene_look/sky_light.hpp"
#include "kelvo/game/scenery/frontage_material.hpp"
#include "kelvo/game/venues/venue_kit.hpp"
#include "kelvo/game/world/city_ground_view.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"

namespace kelvo::game::venues {
namespace {

using Material = lit_renderer::StandardMaterial;

struct PlainRow {
  fw::Vec3 srgb;
  float roughness;
};
// The order matters: rows 0 to 4 are shared parts picked by index, and rows 5 to 8 belong to the
// kinds, reached as 5 + kind.
constexpr std::array<PlainRow, 9> PLAIN_ROWS{{
    {{0.75f, 0.66f, 0.50f}, 0.89f}, {{0.12f, 0.15f, 0.14f}, 0.68f}, {{0.30f, 0.44f, 0.43f}, 0.24f},
    {{0.53f, 0.39f, 0.24f}, 0.79f}, {{0.73f, 0.52f, 0.28f}, 0.55f}, {{0.15f, 0.35f, 0.30f}, 0.73f},
    {{0.50f, 0.21f, 0.16f}, 0.73f}, {{0.22f, 0.32f, 0.45f}, 0.73f}, {{0.29f, 0.28f, 0.39f}, 0.73f},
}};
// Lamps are lit within 18 units of the focus, above this light level.
constexpr float LAMP_REACH_SQUARED = 324.0f;
constexpr float LAMP_MIN_LIGHT = 0.12f;
constexpr float LAMP_INTENSITY = 7000.0f;
constexpr float SIGN_BASE_GLOW = 0.025f;

// Clamping keeps the filter from blending the picture's opposite edges.
fw::Image sign_image(std::vector<std::uint8_t> pixels) {
  return mipped_image(std::move(pixels), SIGN_WIDTH, SIGN_HEIGHT, /*alpha_weighted=*/true, fw::AddressMode::ClampToEdge,
                      "venue sign");
}

// Red rises fastest, so the sign grows warmer as well as brighter: level 0 gives 0.025 in all
// three colours, level 1 gives 0.605, 0.555 and 0.485.
fw::LinearRgba sign_glow(float l) {
  return {SIGN_BASE_GLOW + 0.58f * l, SIGN_BASE_GLOW + 0.53f * l, SIGN_BASE_GLOW + 0.46f * l, 1.0f + l};
}

// The first two placement values are where the front stands; the last two are the probe point,
// which supplies the ground height. The request is taken by value so that its pixels can be moved
// into the image.
void build_one(ExteriorFrame& f, FrontageRequest request) {
  const float x = request.placement[0], z = request.placement[1];
  const float h = f.ground.height_at({request.placement[2], 0.0f, request.placement[3]});
  const std::uint8_t kind = request.variant;
  const auto [w, ht] = front_size(kind);
  fw::Handle<fw::Image> image = f.images.add(sign_image(std::move(request.pixels)));
  Material sign;
  sign.base_color = fw::Color::WHITE;
  sign.base_color_texture = image;
  sign.emissive_texture = image;
  sign.emissive = sign_glow(0.0f);
  sign.perceptual_roughness = 0.93f;
  sign.metallic = 0.0f;
  fw::Handle<Material> sign_material = f.materials.add(std::move(sign));
  const fw::Entity root =
      f.commands
          .spawn(fw::Name("Playable venue exterior"),
                 fw::Transform::from_xyz(x, h, z).with_rotation(fw::Quat::from_rotation_y(request.heading)),
                 fw::Visibility::Visible)
          .id();
  const auto& m = f.assets.materials;
  // Kinds above 3 share the last material, as they share the default size in front_size.
  const fw::Handle<Material>& kind_material = m[5 + std::min<std::size_t>(kind, 3)];
  auto box = [&](const fw::Handle<Material>& material, fw::Vec3 at, fw::Vec3 size, fw::Quat turn = fw::Quat::IDENTITY) {
    f.commands.spawn(fw::Mesh3d{f.assets.cube}, lit_renderer::MeshMaterial3d<Material>{material},
                     fw::Transform::from_translation(at).with_rotation(turn).with_scale(size), fw::ChildOf{root});
  };
  // The window width a and the centre xc below are matched so that the inner edge falls at x =
  // 0.66 for any front, beside the door frame. For kind 0, a = 2.05 - 0.8 = 1.25 and xc = 1.285.
  const float a = w / 2.0f - 0.8f, u = a / 5.0f;
  // Display items are level for kind 0; for the others they rise by 0.06 toward +x in both
  // windows.
  const std::array<float, 3> ys = kind == 0 ? std::array<float, 3>{0.85f, 0.85f, 0.85f}
                                            : std::array<float, 3>{0.95f, 1.01f, 1.07f};
  for (float s : {-1.0f, 1.0f}) {
    const float xc = s * (w / 4.0f + 0.26f);
    box(m[0], {s * (w / 2.0f - 0.12f), ht / 2.0f, -0.78f}, {0.24f, ht, 1.76f});
    box(kind_material, {s * (w / 2.0f - 0.23f), 1.15f, 0.2f}, {0.45f, 2.3f, 0.3f});
    box(m[1], {xc, 1.35f, 0.02f}, {a, 1.65f, 0.19f});
    box(m[2], {xc, 1.38f, 0.125f}, {a - 0.13f, 1.44f, 0.045f});
    box(m[1], {xc, 1.38f, 0.17f}, {0.048f, 1.55f, 0.056f});
    box(m[4], {xc, 0.59f, 0.183f}, {a + 0.09f, 0.1f, 0.21f});
    box(kind_material, {xc, 0.3f, 0.1f}, {a, 0.57f, 0.25f});
    // The items reach z = 0.1745, past the pane's face at 0.1475, so they are seen in front of it.
    box(m[3], {xc - u, ys[0], 0.157f}, {0.14f, 0.23f, 0.035f});
    box(m[3], {xc, ys[1], 0.157f}, {0.18f, 0.23f, 0.035f});
    box(m[3], {xc + u, ys[2], 0.157f}, {0.22f, 0.23f, 0.035f});
  }
  box(m[0], {0, ht - 0.5f, -0.78f}, {w, 1, 1.76f});
  box(m[1], {0, ht + 0.015f, -0.64f}, {w + 0.15f, 0.12f, 1.91f});
  box(m[1], {0, 1.09f, -0.76f}, {1.32f, 2.18f, 0.1f});
  box(m[0], {0, 0.045f, 0.17f}, {1.38f, 0.09f, 0.77f});
  box(m[4], {-0.64f, 1.12f, 0.04f}, {0.08f, 2.24f, 0.21f});
  box(m[4], {0.64f, 1.12f, 0.04f}, {0.08f, 2.24f, 0.21f});
  box(m[1], {0, 2.29f, 0.07f}, {1.39f, 0.17f, 0.28f});
  // Fascia, board and sign end at z = 0.35, 0.415 and 0.4425, which leaves the picture outermost.
  box(kind_material, {0, ht - 0.44f, 0.18f}, {w - 0.31f, 0.72f, 0.34f});
  box(m[4], {0, ht - 0.44f, 0.37f}, {w - 0.55f, 0.67f, 0.09f});
  box(sign_material, {0, ht - 0.44f, 0.425f}, {w - 0.63f, 0.59f, 0.035f});
  if (kind <= 1) {
    // An odd count makes the awning start and end with the kind's own colour. For kind 0 a stripe
    // is 3.68 / 9, about 0.409 wide, and the first is centred at -4 stripes.
    const int n = kind == 0 ? 9 : 5;
    const float sw = (w - 0.42f) / static_cast<float>(n);
    const fw::Quat tilt = fw::Quat::from_rotation_x(0.16f);
    for (int i = 0; i < n; ++i)
      box(i % 2 == 0 ? kind_material : m[0],
          {(static_cast<float>(i) - static_cast<float>(n - 1) / 2.0f) * sw, 2.39f, 0.49f}, {sw, 0.085f, 0.76f}, tilt);
  }
  fw::PointLight lamp;
  lamp.color = fw::Color::srgb(1.0f, 0.82f, 0.59f);
  // The lamp starts dark; the lamp step of the update raises it if this front is among the
  // nearest.
  lamp.intensity = 0.0f;
  lamp.range = 3.2f;
  lamp.radius = 0.55f;
  lamp.shadows_enabled = false;
  const fw::Entity light = f.commands.spawn(lamp, fw::Transform::from_xyz(0.0f, 2.35f, 0.7f), fw::ChildOf{root}).id();
  f.frontages.built[request.id] = BuiltFrontage{sign_material, image, root, light, {x, z}};
  // Forgetting the last step forces a retint in this same update; otherwise the new sign would
  // keep its level 0 glow until the light changed.
  f.frontages.light_step = FRONTAGE_LIGHT_STEP_UNSET;
}

}  // namespace

std::array<float, 2> front_size(std::uint8_t kind) {
  switch (kind) {
    case 0: return {4.1f, 3.2f};
    case 1: return {4.9f, 3.45f};
    case 2: return {4.3f, 3.25f};
    default: return {6.2f, 3.7f};
  }
}

void setup_exterior_assets(fw::Commands commands, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                           fw::ResMut<fw::Assets<Material>> materials) {
  VenueExteriorAssets assets;
  assets.cube = meshes.write().add(fw::Cuboid{}.mesh());
  for (std::size_t i = 0; i < PLAIN_ROWS.size(); ++i)
    assets.materials[i] = scenery::add_frontage_material(materials.write(), PLAIN_ROWS[i].srgb, PLAIN_ROWS[i].roughness);
  commands.insert_resource(std::move(assets));
}

void update_exteriors(ExteriorFrame& f) {
  Frontages& fr = f.frontages;
  // 1. Intake: a later request for an id replaces the earlier one.
  drain(VENUE_FRONTAGE_QUEUE, fr.pending);
  // 2. Selection.
  visit(VENUE_FRONTAGE_SELECTION, [&](const VenueFrontageSelection& selected) {
    std::erase_if(fr.pending, [&](const auto& p) { return !selected.contains(p.first); });
    for (auto it = fr.built.begin(); it != fr.built.end();) {
      if (selected.contains(it->first)) {
        ++it;
        continue;
      }
      // The sign's material and image were made for this front alone and are removed by hand. The
      // entry goes last because it holds their ids, and erase supplies the next valid iterator.
      f.commands.entity(it->second.root).try_despawn();
      f.materials.remove(it->second.sign_material.id());
      f.images.remove(it->second.sign_image.id());
      it = fr.built.erase(it);
    }
  });
  // 3. Choice: the lowest id whose probe point is loaded and clear.
  for (auto it = fr.pending.begin(); it != fr.pending.end(); ++it) {
    const FrontageRequest& r = it->second;
    if (!f.ground.is_clear_around({r.placement[2], 0.0f, r.placement[3]})) continue;
    // The request is moved out before the erase, which invalidates both r and the iterator; the
    // break below then ends the loop. A request for a front that already stands is dropped here
    // and still uses up this frame's turn.
    FrontageRequest chosen = std::move(it->second);
    fr.pending.erase(it);
    // 4. A built id is never rebuilt while it stays selected.
    if (!fr.built.contains(chosen.id)) build_one(f, std::move(chosen));
    break;
  }
  // 6. Sign tint, in steps of 1/32 of the light level.
  const float l = f.light;
  const float scaled = std::round(l * 32.0f);
  // The cast is undefined for values outside the integer's range, so large ones are caught first,
  // and negative or NaN levels fall to 0.
  const std::uint32_t step =
      scaled >= 4294967295.0f ? FRONTAGE_LIGHT_STEP_UNSET : scaled > 0.0f ? static_cast<std::uint32_t>(scaled) : 0u;
  // Levels 0.5 and 0.51 both round to step 16, so the materials are left alone between them. A
  // retint uses the exact level, not the rounded one.
  if (step != fr.light_step) {
    for (auto& [id, built] : fr.built)
      if (Material* m = f.materials.get_mut(built.sign_material.id())) m->emissive = sign_glow(l);
    fr.light_step = step;
  }
  // 7. Lamps: the two nearest exteriors within reach, at night.
  std::vector<fw::Entity> lit;
  if (l > LAMP_MIN_LIGHT) {
    std::vector<std::pair<float, fw::Entity>> near;
    for (const auto& [id, built] : fr.built) {
      const float dx = built.place[0] - f.focus.x, dz = built.place[1] - f.focus.z;
      const float d = dx * dx + dz * dz;
      if (d < LAMP_REACH_SQUARED) near.emplace_back(d, built.light);
    }
    // Compares distance alone; the stable sort keeps equally distant fronts in their stored order,
    // so the choice does not flip between frames.
    std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < near.size() && i < 2; ++i) lit.push_back(near[i].second);
  }
  // 8. Switch off what left the list, light the list.
  for (fw::Entity e : fr.lit)
    if (std::find(lit.begin(), lit.end(), e) == lit.end()) f.set_intensity(e, 0.0f);
  // Written every frame, since the level may have moved: 0.5 gives 3500. A lamp spawned in this
  // pass may not be in the query yet; its write is skipped and comes again next frame.
  for (fw::Entity e : lit) f.set_intensity(e, LAMP_INTENSITY * l);
  fr.lit = std::move(lit);
}

void build_exteriors(fw::Commands commands, fw::Option<fw::Res<world::CityGround>> ground,
                     fw::Option<fw::Res<VenueExteriorAssets>> assets, fw::Option<fw::Res<ViewFocus>> focus,
                     fw::Option<fw::Res<Weather>> weather, fw::ResMut<Frontages> frontages,
                     fw::ResMut<fw::Assets<Material>> materials, fw::ResMut<fw::Assets<fw::Image>> images,
                     fw::Query<fw::Mut<fw::PointLight>> lights) {
  // Returning here leaves the queue undrained, so requests wait until ground and assets exist. A
  // missing focus counts as the origin and missing weather as daylight.
  if (!ground || !assets) return;
  const world::CityGroundView view(**ground);
  ExteriorFrame frame{
      .commands = commands,
      .ground = view,
      .assets = **assets,
      .focus = focus ? (*focus)->focus : fw::Vec3{},
      .light = artificial_light_level(weather ? **weather : Weather::Daylight),
      .frontages = frontages.write(),
      .materials = materials.write(),
      .images = images.write(),
      .set_intensity =
          [&](fw::Entity e, float intensity) {
            if (auto light = lights.get(e); light && (*light)->intensity != intensity) (*light).write().intensity = intensity;
          },
  };
  update_exteriors(frame);
}

}  // namespace kelvo::game::venues
