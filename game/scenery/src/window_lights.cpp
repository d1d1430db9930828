/*
 * Moves a fixed pool of point lights to the windows nearest the view focus. spawn_window_lights
 * stores the catalog and spawns one dark light per slot; place_window_lights then asks
 * plan_window_lights for a placement per slot and applies it. The k-th nearest site goes to slot
 * k, and a slot left without a site is dimmed to zero, not despawned.
 */
#include "kelvo/game/scenery/window_lights.hpp"

#include <algorithm>

#include "kelvo/game/scene_look/sky_light.hpp"

namespace kelvo::game::windows {
namespace {

constexpr float LEVEL_THRESHOLD = 0.015f;
constexpr double SEARCH_PERIOD = 0.25;  // real seconds between searches
constexpr float LARGE_WINDOW_INTENSITY = 1800.0f;
constexpr float SMALL_WINDOW_INTENSITY = 820.0f;

struct Near {
  float distance_squared;
  std::size_t index;
};

// Tiers 0 and 1, and values above 3, get no window lights.
bool lights_windows(std::uint8_t tier) { return tier == 2 || tier == 3; }

}  // namespace

WindowPlan plan_window_lights(const std::vector<WindowSite>& sites, const fw::Vec3& focus, float level,
                              std::uint8_t tier) {
  WindowPlan plan{};
  // The negated comparison also catches a NaN level, which gives an empty plan.
  if (!(level > LEVEL_THRESHOLD) || !lights_windows(tier)) return plan;
  std::vector<Near> near;
  for (std::size_t i = 0; i < sites.size(); ++i) {
    const fw::Vec3 d = sites[i].position - focus;
    const float d2 = d.x * d.x + d.y * d.y + d.z * d.z;
    if (d2 < WINDOW_REACH * WINDOW_REACH) near.push_back({d2, i});
  }
  // Equal distances keep catalog order.
  std::stable_sort(near.begin(), near.end(), [](const Near& a, const Near& b) { return a.distance_squared < b.distance_squared; });
  for (std::size_t k = 0; k < WINDOW_LIGHT_COUNT && k < near.size(); ++k) {
    const WindowSite& site = sites[near[k].index];
    // r runs from 0 at the focus to just under 1 at the reach. Half way out, 1 - 0.125 leaves
    // 87.5% of the intensity, and near the edge it falls to zero, so a light that enters or leaves
    // the reach does not pop.
    const float r = std::sqrt(near[k].distance_squared) / WINDOW_REACH;
    const float base = site.size >= 1.0f ? LARGE_WINDOW_INTENSITY : SMALL_WINDOW_INTENSITY;
    plan[k] = WindowPlacement{
        .position = site.position,
        .colour = fw::Color::srgb(1.0f, 0.69f + 0.17f * site.warmth, 0.4f + 0.28f * site.warmth),
        .intensity = (1.0f - r * r * r) * level * base,
    };
  }
  return plan;
}

fw::PointLight window_point_light() {
  return fw::PointLight{
      .color = fw::Color::linear_rgba(1.0f, 1.0f, 1.0f, 1.0f),
      .intensity = 0.0f,
      .range = 6.5f,
      .radius = 0.23f,
      .shadows_enabled = false,
      .affects_lightmapped_mesh_diffuse = true,
      .shadow_depth_bias = 0.08f,
      .shadow_normal_bias = 0.6f,
      .shadow_map_near_z = 0.1f,
  };
}

void spawn_window_lights(fw::Commands& commands, std::vector<WindowSite> sites) {
  commands.insert_resource(WindowSites{std::move(sites)});
  // The counter has 8 bits, so WINDOW_LIGHT_COUNT must not exceed 255, or the loop would never
  // end.
  for (std::uint8_t slot = 0; slot < WINDOW_LIGHT_COUNT; ++slot)
    commands.spawn(WindowLight{slot}, window_point_light(), fw::Transform::IDENTITY);
}

void place_window_lights(fw::Option<fw::Res<fw::Time<fw::Real>>> clock, fw::Res<Weather> weather,
                         fw::Res<engine::DynamicQualityController> controller, fw::Option<fw::Res<ViewFocus>> focus,
                         fw::Option<fw::Res<WindowSites>> sites,
                         fw::Query<std::tuple<const WindowLight&, fw::Mut<fw::Transform>, fw::Mut<fw::PointLight>>> lights,
                         fw::Local<WindowLightClock> memory) {
  if (!clock || !sites) return;
  const double t = (*clock)->elapsed_secs_f64();
  // A moving focus alone waits up to a quarter of a second for the next search; a change of
  // weather or quality is applied at once and restarts the wait.
  if (t < memory->next_update && !weather.is_changed() && !controller.is_changed()) return;
  memory->next_update = t + SEARCH_PERIOD;

  // Without a focus resource the search is centred on the origin.
  const fw::Vec3 at = focus ? (*focus)->focus : fw::Vec3{};
  const WindowPlan plan = plan_window_lights((*sites)->sites, at, artificial_light_level(*weather),
                                             static_cast<std::uint8_t>(controller->applied().profile));
  for (auto [light, transform, point] : lights) {
    // Keeps a light with a slot outside the plan from indexing past its end.
    if (light.slot >= WINDOW_LIGHT_COUNT) continue;
    const std::optional<WindowPlacement>& place = plan[light.slot];
    if (!place) {
      // Position and colour are left as they are, since a light of zero intensity does not show
      // them. Here and below, write() is called only on a difference, so settled lights are not
      // touched.
      if (point->intensity != 0.0f) point.write().intensity = 0.0f;
      continue;
    }
    if (transform->translation != place->position) transform.write().translation = place->position;
    if (point->color != place->colour) point.write().color = place->colour;
    if (point->intensity != place->intensity) point.write().intensity = place->intensity;
  }
}

}  // namespace kelvo::game::windows
