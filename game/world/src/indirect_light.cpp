/*
 * Measures a square grid of light probes around the view focus by casting physics rays: bounced
 * sunlight goes in xyz and a sky factor in w. The system gathers resources into plain inputs. The
 * run step then moves the grid with the focus, measures a fixed number of probes in turn and eases
 * the shown samples towards the measured targets. Targets, origin and turn counter persist between
 * frames, so a change in light spreads over several updates.
 */
#include "kelvo/game/world/indirect_light.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "fw/math/float.hpp"

namespace kelvo::game::indirect_light {

namespace {

using lit_renderer::DiffuseIrradianceGrid;

constexpr std::array<float, 4> AZIMUTHS = {0.39f, 1.96f, 3.53f, 5.10f};
constexpr float NEAR_HIT = 0.05f;
constexpr fw::Vec3 GROUND_COLOUR{0.26f, 0.22f, 0.17f};
constexpr fw::Vec3 WALL_COLOUR{0.37f, 0.31f, 0.25f};
constexpr float BLEND_RATE = 5.4f;
constexpr std::int64_t SIDE = static_cast<std::int64_t>(DiffuseIrradianceGrid::SIDE);

// Sunlight reflected at q, or zero when the surface faces away from the sun or its sun ray is
// blocked. It fades with distance t: at 10 the divisor is 0.095 * 10 + 1 = 1.95.
fw::Vec3 bounce(fw::Vec3 q, fw::Vec3 n, float t, fw::Vec3 to_sun, const ProbeRays& rays) {
  const float lit = std::max(n.dot(to_sun), 0.0f);
  if (lit == 0.0f) return {};
  // Starting 0.09 off the surface keeps the ray from hitting the surface it leaves.
  if (rays(q + n * 0.09f, to_sun, 52.0f)) return {};
  const float c = 0.105f * lit / (0.095f * t + 1.0f);
  return (n.y > 0.62f ? GROUND_COLOUR : WALL_COLOUR) * c;
}

// Index of the first probe on one axis, four steps before the nearest one: a focus at 10.4 steps
// gives 10 - 4 = 6.
std::int32_t step_of(float v) { return fw::saturating_cast<std::int32_t>(std::round(v / PROBE_STEP) - 4.0f); }

}  // namespace

std::pair<std::int32_t, std::int32_t> grid_origin(fw::Vec3 focus) { return {step_of(focus.x), step_of(focus.z)}; }

// Open sky adds 0.18 for each of four slanted rays and 0.28 for the vertical one, 1.0 in total, so
// w runs from 0.42 to 1. With two slanted rays blocked, sky is 0.64 and w is 0.7912.
fw::Vec4 probe_value(fw::Vec3 p, fw::Vec3 to_sun, const ProbeRays& rays) {
  float sky = 0.0f;
  fw::Vec3 light{};
  for (float a : AZIMUTHS) {
    const float s = std::sin(a), c = std::cos(a);
    if (!rays(p, fw::Vec3{s, 0.72f, c}.normalize(), 28.0f)) sky += 0.18f;
    const fw::Vec3 down = fw::Vec3{s, -0.56f, c}.normalize();
    if (const auto hit = rays(p, down, 23.0f)) {
      // A hit this close adds no light, and does not fall back to the plane below either.
      if (hit->distance > NEAR_HIT) light = light + bounce(hit->point, hit->normal, hit->distance, to_sun, rays);
    } else {
      // With no hit, the ray is followed to the plane at height 0. This relies on p.y being
      // PROBE_HEIGHT; down.y is negative, so t is positive.
      const float t = -PROBE_HEIGHT / down.y;
      light = light + bounce(p + down * t, {0.0f, 1.0f, 0.0f}, t, to_sun, rays);
    }
    if (const auto hit = rays(p, fw::Vec3{s, 0.11f, c}.normalize(), 23.0f); hit && hit->distance > NEAR_HIT)
      light = light + bounce(hit->point, hit->normal, hit->distance, to_sun, rays);
  }
  if (!rays(p, {0.0f, 1.0f, 0.0f}, 24.0f)) sky += 0.28f;
  return {light.x, light.y, light.z, 0.58f * sky + 0.42f};
}

void update_indirect_light_run(IndirectLightState& state, DiffuseIrradianceGrid& grid, const IndirectLightInputs& in,
                               const std::function<bool(fw::Vec3)>& has_ground, const ProbeRays& rays) {
  if (!in.spawn_ready || (in.tier != 2 && in.tier != 3)) {
    if (state.valid) {
      state.valid = false;
      // Runs once per switch-off, because valid is already false on the next call. The zero in
      // region.z is what summary_text reads as off.
      grid.samples = DiffuseIrradianceGrid::filled(DiffuseIrradianceGrid::EMPTY);
      grid.region = {0.0f, 0.0f, 0.0f, 0.0f};
    }
    return;
  }
  const auto [ox, oz] = grid_origin(in.focus);
  if (!state.valid) {
    state.targets = DiffuseIrradianceGrid::filled(DiffuseIrradianceGrid::EMPTY);
    grid.samples = state.targets;
  } else if (ox != state.origin_x || oz != state.origin_z) {
    std::array<fw::Vec4, DiffuseIrradianceGrid::PROBES> shifted{};
    for (std::int64_t i = 0; i < SIDE * SIDE; ++i) {
      // Old column for new column i: when the origin moves from 6 to 7, new column 0 takes old
      // column 1, and the last column has no source and becomes EMPTY. The 64-bit sums keep
      // distant origins from overflowing.
      const std::int64_t sx = i % SIDE + std::int64_t{ox} - state.origin_x;
      const std::int64_t sz = i / SIDE + std::int64_t{oz} - state.origin_z;
      shifted[static_cast<std::size_t>(i)] = sx >= 0 && sx < SIDE && sz >= 0 && sz < SIDE
                                                 ? grid.samples[static_cast<std::size_t>(sz * SIDE + sx)]
                                                 : DiffuseIrradianceGrid::EMPTY;
    }
    grid.samples = shifted;
    // Targets must move with the samples, or the blend would pull each probe towards a value
    // measured elsewhere. Probes not yet measured again hold what they show.
    state.targets = shifted;
  }
  grid.region = {static_cast<float>(ox) * PROBE_STEP, static_cast<float>(oz) * PROBE_STEP, 1.0f / 77.0f, 0.0f};
  state.origin_x = ox, state.origin_z = oz;
  state.valid = true;
  // A missing sun leaves the targets as they are: nothing is measured.
  if (in.sun) {
    const fw::Vec3 to_sun = in.sun->normalize();
    for (std::size_t step = 0; step < PROBES_PER_FRAME; ++step) {
      const std::uint32_t i = state.next;
      const fw::Vec3 p{static_cast<float>(std::int64_t{i % SIDE} + ox) * PROBE_STEP, PROBE_HEIGHT,
                       static_cast<float>(std::int64_t{i / SIDE} + oz) * PROBE_STEP};
      state.targets[i] = has_ground(p) ? probe_value(p, to_sun, rays) : DiffuseIrradianceGrid::EMPTY;
      state.next = (i + 1) % DiffuseIrradianceGrid::PROBES;
    }
  }
  // The exponential makes the easing independent of frame rate: at 1/60 s, e is about 0.914, so
  // some 8.6% of the gap closes. A dt of 0 changes nothing.
  const float e = std::exp(-BLEND_RATE * in.dt);
  for (std::size_t i = 0; i < grid.samples.size(); ++i) grid.samples[i] = state.targets[i] * (1.0f - e) + grid.samples[i] * e;
}

std::string summary_text(const DiffuseIrradianceGrid& grid) {
  if (!(grid.region.z > 0.0f)) return "0 probes (off)";
  float min_sky = 1.0f, max_bounce = 0.0f;
  for (const fw::Vec4& s : grid.samples) {
    min_sky = std::min(min_sky, s.w);
    max_bounce = std::max({max_bounce, s.x, s.y, s.z});
  }
  char text[160];
  std::snprintf(text, sizeof text, "%zu probes from (%.0f, %.0f), sky visibility down to %.3f, bounce up to %.4f",
                grid.samples.size(), grid.region.x, grid.region.y, min_sky, max_bounce);
  return text;
}

ProbeRays physics_probe_rays(engine::PhysicsQueries& queries) {
  // The returned function refers to queries and must not outlive it. The time of impact serves as
  // a distance, which holds for directions of unit length.
  return [&queries](fw::Vec3 origin, fw::Vec3 dir, float max) -> std::optional<ProbeHit> {
    const engine::PhysicsCastFilter filter{.layers = {.memberships = 8, .filters = 1}, .exclude = std::nullopt};
    const auto hit = engine::cast_physics_ray(queries, {origin.x, origin.y, origin.z}, {dir.x, dir.y, dir.z}, max, filter);
    if (!hit) return std::nullopt;
    const fw::Vec3 point = origin + dir * hit->time_of_impact;
    return ProbeHit{hit->time_of_impact, point, {hit->normal.x, hit->normal.y, hit->normal.z}};
  };
}

void update_indirect_light(fw::Option<fw::Res<world::CityGround>> ground, fw::Res<ViewFocus> focus,
                           fw::Option<fw::Res<engine::DynamicQualityController>> controller, fw::Res<fw::Time<>> time,
                           fw::Query<const fw::Transform&, fw::With<Sun>> suns, engine::PhysicsQueries queries,
                           fw::ResMut<DiffuseIrradianceGrid> grid, fw::Local<IndirectLightState> state) {
  IndirectLightInputs in;
  in.spawn_ready = ground && (*ground)->spawn_ready;
  in.tier = controller ? (*controller)->tier() : engine::DynamicQualityController{}.tier();
  in.focus = focus->focus;
  in.dt = time->delta_secs();
  if (auto sun = suns.single()) in.sun = sun->get().translation;
  // Off and already cleared: leave the resource untouched (no change mark).
  if (!state->valid && !(in.spawn_ready && (in.tier == 2 || in.tier == 3))) return;
  const world::CityGround* g = ground ? &(*ground).get() : nullptr;
  update_indirect_light_run(*state, grid.write(), in, [g](fw::Vec3 p) { return g && g->has_cell_at(p); },
                            physics_probe_rays(queries));
}

}  // namespace kelvo::game::indirect_light
