/*
 * Decides which districts should be resident around the focus. Each run derives the look-ahead
 * point, the anchor and the budget, then compares them with the inputs stored at the last plan.
 * Only when a new plan is due does it gather catalog districts around the probes, score and sort
 * them, and pass them in that order to the budget cut. CityGround carries the state between runs:
 * the anchor, the last plan's inputs, the next plan time and the plan itself. The anchor must be
 * chosen before the budget, which may grow to hold it.
 */
#include "kelvo/game/districts/district_plan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fw/math/float.hpp"
#include "kelvo/game/districts/admission.hpp"
#include "kelvo/game/world/map_entry.hpp"
#include "kelvo/game/world/square_gap.hpp"

namespace kelvo::game::districts {

namespace {

constexpr float MIN_VIEW_RADIUS = 150.0f;
constexpr float MAX_VIEW_RADIUS = 675.0f;
constexpr float VIEW_RANGE_MARGIN = 100.0f;
// The stored anchor is kept while the focus stays this near to it.
constexpr float KEEP_ANCHOR_GAP = 12.0f;
// An edge neighbour becomes the anchor only when the focus is this near.
constexpr float NEIGHBOUR_ANCHOR_GAP = 2.5f;
// Moving probes only once the look-ahead point is 18 units out.
constexpr float MIN_LOOK_AHEAD_SQ = 324.0f;
// Squares of 2 and 12 units, compared with squared distances.
constexpr float MIN_FOCUS_MOVE_SQ = 4.0f;
constexpr float MIN_AHEAD_MOVE_SQ = 144.0f;

// The fixed scores lie far below the distance scores, so their order holds whatever the distances:
// the probe biases reach down to -60000 and the placed bonus takes off only 400 more.
constexpr float TRAVEL_SCORE = -1e9f;
constexpr float FOCUS_SCORE = -1e8f;
constexpr float ANCHOR_SCORE = -1e7f;
// Scores are in squared units, so this is worth the square of a 20-unit gap.
constexpr float PLACED_BONUS = 400.0f;
constexpr float CENTRE_WEIGHT = 0.01f;

// A key moved by (dx, dz), none when it leaves the 32-bit range.
std::optional<WorldCellId> offset(WorldCellId key, std::int64_t dx, std::int64_t dz) {
  // Widened to 64 bits first, so the step itself cannot overflow before the range test.
  const std::int64_t x = std::int64_t{key.x} + dx;
  const std::int64_t z = std::int64_t{key.z} + dz;
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  if (x < lo || x > hi || z < lo || z > hi) return std::nullopt;
  return WorldCellId{static_cast<std::int32_t>(x), static_cast<std::int32_t>(z)};
}

WorldCellId district_of(const world::CityGround& ground, fw::Vec3 p) {
  return world::district_cell_of(p.x, p.z, ground.district_cell_size);
}

float horizontal_sq(fw::Vec3 a, fw::Vec3 b) {
  const float dx = a.x - b.x;
  const float dz = a.z - b.z;
  return dx * dx + dz * dz;
}

float distance_sq(fw::Vec3 a, fw::Vec3 b) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  const float dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

bool same_point(fw::Vec3 a, fw::Vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// The plan's running inputs as they are stored and compared.
world::DistrictPlanInputs inputs_of(const PlanRun& run, fw::Vec3 focus) {
  // An absent target or anchor is stored as a default value beside its flag, so two runs without
  // one compare equal.
  return world::DistrictPlanInputs{.travelling = run.travel_target ? 1u : 0u,
                                   .travel_target = run.travel_target.value_or(fw::Vec3{}),
                                   .has_anchor = run.anchor.has_value(),
                                   .anchor = run.anchor.value_or(WorldCellId{}),
                                   .focus = focus,
                                   .ahead = run.ahead,
                                   .view_radius = run.view_radius,
                                   .budget = run.budget};
}

bool plan_due(const world::CityGround& ground, const world::DistrictPlanInputs& now_inputs, const PlanRun& run,
              double now_s) {
  const world::DistrictPlanInputs& last = ground.district_plan_inputs;
  // District changes are worked out from the stored points. The travel target is compared exactly,
  // so a target that moves at all makes a new plan due at once.
  const bool same_inputs = last.travelling == now_inputs.travelling &&
                           same_point(last.travel_target, now_inputs.travel_target) &&
                           last.has_anchor == now_inputs.has_anchor && last.anchor == now_inputs.anchor &&
                           last.budget == now_inputs.budget && last.view_radius == now_inputs.view_radius &&
                           district_of(ground, last.focus) == run.focus_district &&
                           district_of(ground, last.ahead) == run.ahead_district;
  if (!same_inputs) return true;
  if (now_s < ground.next_district_plan_at) return false;
  // The focus is measured on the ground plane, the look-ahead point on all three axes. That point
  // takes its height from the focus, so rising 12 units gives 144, which is not below the limit,
  // and makes a plan due.
  const bool still = horizontal_sq(last.focus, now_inputs.focus) < MIN_FOCUS_MOVE_SQ &&
                     distance_sq(last.ahead, now_inputs.ahead) < MIN_AHEAD_MOVE_SQ;
  return !still;
}

// The smaller score in the total order; a NaN never replaces a number.
float better_score(float kept, float offered) {
  if (std::isnan(offered)) return kept;
  if (std::isnan(kept)) return offered;
  return fw::total_cmp(offered, kept) < 0 ? offered : kept;
}

bool score_order(const ScoredDistrict& a, const ScoredDistrict& b) {
  if (const auto c = fw::total_cmp(a.score, b.score); c != 0) return c < 0;
  return a.key < b.key;
}

}  // namespace

LoadLimits load_limits(std::uint8_t quality_level) {
  switch (quality_level) {
    case 0: return {1, 16ull << 20};  // 16 MiB
    case 1: return {2, 26ull << 20};  // 26 MiB
    default: return {3, 38ull << 20};  // 38 MiB
  }
}

fw::Vec3 look_ahead_point(fw::Vec3 focus, fw::Vec3 velocity) {
  float vx = velocity.x;
  float vz = velocity.z;
  const float speed_sq = vx * vx + vz * vz;
  // A speed of 80 along x is scaled by 0.75 to 60 and puts the point 216 units ahead. Slower
  // movement skips the division, so standing still does not divide by zero.
  if (speed_sq > MAX_LOOK_AHEAD_SPEED * MAX_LOOK_AHEAD_SPEED) {
    const float scale = MAX_LOOK_AHEAD_SPEED / std::sqrt(speed_sq);
    vx *= scale;
    vz *= scale;
  }
  return {focus.x + LOOK_AHEAD_S * vx, focus.y, focus.z + LOOK_AHEAD_S * vz};
}

float view_radius(std::uint16_t view_range) {
  // A range of 500 gives 400; 200 would give 100 and is raised to 150; 800 would give 700 and is
  // cut to 675.
  return std::clamp(static_cast<float>(view_range) - VIEW_RANGE_MARGIN, MIN_VIEW_RADIUS, MAX_VIEW_RADIUS);
}

fw::Vec3 midpoint(fw::Vec3 a, fw::Vec3 b) { return {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f}; }

std::optional<WorldCellId> step_district(WorldCellId f, WorldCellId a, fw::Vec3 focus, fw::Vec3 ahead,
                                         float district_size) {
  if (a == f) return std::nullopt;
  // Where the path leaves F on one axis, as a fraction of the way.
  auto crossing = [district_size](std::int32_t from, std::int32_t to, float p, float q) {
    // Moving up leaves through the upper edge, moving down through the lower one, which is the
    // district's own coordinate. In district 0 of size 320, going from 300 to 340 crosses at (320
    // - 300) / 40 = 0.5.
    const std::int64_t edge = to > from ? std::int64_t{from} + 1 : std::int64_t{from};
    const float boundary = static_cast<float>(edge) * district_size;
    return (boundary - p) / (q - p);
  };
  bool step_x = a.x != f.x;
  bool step_z = a.z != f.z;
  // If x crosses at 0.5 while z goes from 10 to -30, z crosses its edge at 0 after 0.25 of the
  // way, so only z is stepped.
  if (step_x && step_z) {
    const float fx = crossing(f.x, a.x, focus.x, ahead.x);
    const float fz = crossing(f.z, a.z, focus.z, ahead.z);
    // The axis crossed later is not stepped; a tie steps both.
    if (fx > fz) step_x = false;
    if (fz > fx) step_z = false;
  }
  const std::int64_t dx = step_x ? (a.x > f.x ? 1 : -1) : 0;
  const std::int64_t dz = step_z ? (a.z > f.z ? 1 : -1) : 0;
  return offset(f, dx, dz);
}

std::optional<WorldCellId> choose_anchor(world::CityGround& ground, WorldCellId f, WorldCellId a, fw::Vec3 focus,
                                         fw::Vec3 ahead) {
  const float d = ground.district_cell_size;
  std::optional<WorldCellId> step = step_district(f, a, focus, ahead, d);
  // A step off the catalog counts as no step, so the kept anchor or a near neighbour can still be
  // used.
  if (step && !ground.district_catalog.contains(*step)) step.reset();

  std::optional<WorldCellId> anchor;
  const world::DistrictAnchor& kept = ground.district_anchor;
  // The wider keep distance gives hysteresis: a neighbour taken at 2.5 units stays the anchor
  // until the focus is more than 12 units from it, enters another district, or heads into a
  // different catalog district.
  if (kept.valid && kept.focus == f && world::square_gap(kept.anchor, d, focus.x, focus.z) <= KEEP_ANCHOR_GAP) {
    anchor = step ? *step : kept.anchor;
  } else if (step) {
    anchor = step;
  } else {
    float best = 0.0f;
    constexpr std::int64_t NEIGHBOURS[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (const auto& n : NEIGHBOURS) {
      const std::optional<WorldCellId> key = offset(f, n[0], n[1]);
      if (!key || !ground.district_catalog.contains(*key)) continue;
      const float gap = world::square_gap(*key, d, focus.x, focus.z);
      if (!(gap <= NEIGHBOUR_ANCHOR_GAP)) continue;
      // The strict comparison lets the first in the table win a tie. With the focus at x = 1, z =
      // 318 in district (0, 0) of size 320, the gaps are 1 to (-1, 0) and 2 to (0, 1), so (-1, 0)
      // is chosen.
      if (!anchor || gap < best) {
        anchor = key;
        best = gap;
      }
    }
  }
  // Written even when there is no anchor, so the next run cannot keep an outdated one.
  ground.district_anchor = world::DistrictAnchor{anchor.has_value(), f, anchor.value_or(WorldCellId{})};
  return anchor;
}

std::vector<Probe> plan_probes(fw::Vec3 focus, fw::Vec3 ahead, const std::optional<fw::Vec3>& travel_target,
                               float view) {
  std::vector<Probe> probes;
  // A travel cuts the focus probe to at most 105 units, which leaves more of the budget to the
  // destination.
  probes.push_back({focus, travel_target ? std::min(view, 105.0f) : view, 0.0f});
  // The small radii let the bias decide. The look-ahead probe adds at most 10000 for the gap and
  // about 1000 for the centre, so its scores stay below -8000, while the unbiased focus probe
  // gives no distance score under -400.
  if (horizontal_sq(ahead, focus) > MIN_LOOK_AHEAD_SQ) {
    probes.push_back({midpoint(focus, ahead), std::min(view, 85.0f), -25000.0f});
    probes.push_back({ahead, std::min(view, 100.0f), -20000.0f});
  }
  if (travel_target) probes.push_back({*travel_target, view, -60000.0f});
  return probes;
}

float district_score(const ScoreContext& c, WorldCellId key, const Probe& probe, float squared_gap, bool placed) {
  // These scores ignore the probe, so a district gets the same one from each probe that reaches
  // it. The order of the tests settles a district with several roles: a travel target that is also
  // the focus district scores as the target.
  if (c.travel_district && key == *c.travel_district) return TRAVEL_SCORE;
  if (key == c.focus_district) return FOCUS_SCORE;
  if (c.anchor && key == *c.anchor) return ANCHOR_SCORE;
  const float d = c.district_size;
  const float cx = (static_cast<float>(key.x) + 0.5f) * d;
  const float cz = (static_cast<float>(key.z) + 0.5f) * d;
  const float dx = cx - probe.at.x;
  const float dz = cz - probe.at.z;
  // For district (1, 0) of size 320 and an unbiased probe at x = 300, z = 160, the centre is 180
  // away and the gap is 20: 0.01 * 32400 + 400 = 724, or 324 when placed.
  const float score = CENTRE_WEIGHT * (dx * dx + dz * dz) + squared_gap + probe.bias;
  return placed ? score - PLACED_BONUS : score;
}

std::vector<ScoredDistrict> order_candidates(const world::CityGround& ground, const ScoreContext& context,
                                             const std::vector<Probe>& probes) {
  const float d = context.district_size;
  std::vector<ScoredDistrict> scored;
  for (const Probe& probe : probes) {
    const float r_sq = probe.radius * probe.radius;
    // Every district whose square comes within r of the probe lies within
    // n + 1 districts of the probe's own on each axis.
    const auto n = static_cast<std::int64_t>(std::ceil(probe.radius / d));
    const WorldCellId centre = world::district_cell_of(probe.at.x, probe.at.z, d);
    for (std::int64_t j = -(n + 1); j <= n + 1; ++j) {
      for (std::int64_t i = -(n + 1); i <= n + 1; ++i) {
        const std::optional<WorldCellId> key = offset(centre, i, j);
        if (!key) continue;
        const float gap_sq = world::squared_square_gap(*key, d, probe.at.x, probe.at.z);
        // The radius test comes first and spares the catalog lookup for districts out of reach; a
        // NaN gap fails it as well.
        if (!(gap_sq <= r_sq) || !ground.district_catalog.contains(*key)) continue;
        const bool placed = ground.districts.contains(*key);
        scored.push_back({*key, district_score(context, *key, probe, gap_sq, placed)});
      }
    }
  }
  // One entry per district with its best score.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  // Equal keys are now next to each other, so the list is compacted in place: out counts the
  // entries kept and never passes k, so no unread entry is overwritten.
  std::size_t out = 0;
  for (std::size_t k = 0; k < scored.size(); ++k) {
    if (out > 0 && scored[out - 1].key == scored[k].key) {
      scored[out - 1].score = better_score(scored[out - 1].score, scored[k].score);
    } else {
      scored[out++] = scored[k];
    }
  }
  scored.resize(out);
  std::sort(scored.begin(), scored.end(), score_order);
  return scored;
}

PlanRun plan_districts(world::CityGround& ground, const PlanInputs& in) {
  PlanRun run;
  const LoadLimits limits = load_limits(in.quality_level);
  run.load_limit = limits.loads;
  run.budget = limits.budget;
  run.travel_target = in.travel_target;
  run.ahead = look_ahead_point(in.focus, in.focus_velocity);
  run.focus_district = district_of(ground, in.focus);
  run.ahead_district = district_of(ground, run.ahead);
  if (run.travel_target) {
    // Clearing the flag is enough: choose_anchor reads the other fields only when it is set, so
    // the first run after a travel chooses afresh.
    ground.district_anchor.valid = false;
  } else {
    run.anchor = choose_anchor(ground, run.focus_district, run.ahead_district, in.focus, run.ahead);
  }
  // Raised so that the focus and anchor districts fit together; their fixed scores put them at the
  // head of the order. At level 0, costs of 12 and 9 MiB raise the budget from 16 to 21 MiB.
  if (run.anchor && ground.district_catalog.contains(run.focus_district)) {
    run.budget = std::max(run.budget, district_cost(world::entry_or_stop(ground.district_catalog, run.focus_district)) +
                                             district_cost(world::entry_or_stop(ground.district_catalog, *run.anchor)));
  }
  run.view_radius = view_radius(in.view_range);

  const world::DistrictPlanInputs inputs = inputs_of(run, in.focus);
  // Returning before the inputs are stored matters: they stay those of the last plan, so slow
  // drift adds up until it reaches 2 units.
  if (!plan_due(ground, inputs, run, in.now_s)) return run;
  ground.district_plan_inputs = inputs;
  ground.next_district_plan_at = in.now_s + PLAN_INTERVAL_S;

  ScoreContext context{.district_size = ground.district_cell_size,
                       .focus_district = run.focus_district,
                       .travel_district = std::nullopt,
                       .anchor = run.anchor};
  if (run.travel_target) context.travel_district = district_of(ground, *run.travel_target);
  const std::vector<ScoredDistrict> ordered =
      order_candidates(ground, context, plan_probes(in.focus, run.ahead, run.travel_target, run.view_radius));
  std::vector<DistrictCandidate> candidates;
  candidates.reserve(ordered.size());
  for (const ScoredDistrict& s : ordered) candidates.push_back(DistrictCandidate{s.key, 0});
  std::uint64_t total = 0;
  // The cut keeps the order it is given, so the plan lists the admitted districts best first.
  ground.district_plan = admit_within_budget(std::move(candidates), ground.district_catalog, total, run.budget);
  run.planned = true;
  return run;
}

}  // namespace kelvo::game::districts
