#pragma once
// The district plan: which 320-unit districts should be resident around the
// view focus, best first, cut to a byte budget. It is one step of the
// district streaming run, not a system of its own.
//
//   const PlanRun run = plan_districts(ground, PlanInputs{...});
//   if (run.planned) { /* ground.district_plan was replaced: drop what left it */ }
//
// Probes (the focus, and while moving the midpoint and a look-ahead point,
// and a travel target) gather the catalog districts whose square lies within
// their radius; each district keeps its best score, fixed scores put the
// travel target, the focus district and the anchor first, and a placed
// district gains 400 so the plan does not flicker between equals.
//
// A new plan is made at once when an input that shapes it changes (travel,
// anchor, budget, view radius, focus or look-ahead district); with the same
// inputs only after 0.12 s and only when the focus moved 2 units or the
// look-ahead point 12. A focus standing still keeps its plan.
//
// Cost: at most four probes of (2n + 3)^2 cells, n = ceil(radius / 320),
// each a few float operations and, when close enough, one catalog lookup;
// then a sort of the scored districts (a few dozen). Main world only.
//
// Failure: a district key missing from `district_catalog` where the plan
// needs its size stops the program ("no entry found for key"); every key
// the plan handles comes from the catalog.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "fw/math/vec3.hpp"
#include "kelvo/game/world/city_ground.hpp"

namespace kelvo::game::districts {

using engine::residency::WorldCellId;

inline constexpr double PLAN_INTERVAL_S = 0.12;
inline constexpr float LOOK_AHEAD_S = 3.6f;
inline constexpr float MAX_LOOK_AHEAD_SPEED = 60.0f;  // units per second

// What a run reads besides CityGround.
struct PlanInputs {
  fw::Vec3 focus{};           // ViewFocus position
  fw::Vec3 focus_velocity{};  // units per second; only x and z count
  std::optional<fw::Vec3> travel_target;  // present while a city travel is under way
  std::uint16_t view_range = 0;           // the effective view range, world units
  std::uint8_t quality_level = 0;         // 0..3
  double now_s = 0.0;                     // real-time clock, elapsed seconds
};

// What the rest of the streaming run needs from the plan step.
struct PlanRun {
  std::size_t load_limit = 1;  // loads in flight allowed
  std::uint64_t budget = 0;    // bytes over placed and loading districts
  fw::Vec3 ahead{};            // the look-ahead point
  std::optional<fw::Vec3> travel_target;
  std::optional<WorldCellId> anchor;  // none during a travel
  WorldCellId focus_district;
  WorldCellId ahead_district;
  float view_radius = 0.0f;
  bool planned = false;  // `district_plan` was replaced in this run
};

// Runs the plan step: computes the run's inputs, rewrites `district_anchor`
// (cleared during a travel), and when due replaces `district_plan`,
// `district_plan_inputs` and `next_district_plan_at`.
PlanRun plan_districts(world::CityGround& ground, const PlanInputs& in);

// ---- the steps, for the streaming run and for tests ----

// Loads in flight and byte budget by quality level: 0 gives 1 and 16 MiB,
// 1 gives 2 and 26 MiB, any other level 3 and 38 MiB.
struct LoadLimits {
  std::size_t loads = 1;
  std::uint64_t budget = 0;
};
LoadLimits load_limits(std::uint8_t quality_level);

// focus + 3.6 s of horizontal velocity, the speed capped at 60 (y kept).
fw::Vec3 look_ahead_point(fw::Vec3 focus, fw::Vec3 velocity);

// The view range less 100, clamped to 150..675.
float view_radius(std::uint16_t view_range);

// The district next to `focus_district` on the path from the focus to the
// look-ahead point (the boundary crossed first; both axes when crossed at
// the same fraction), whether or not it is in the catalog. None when the
// look-ahead point is in the focus district or the step leaves the key
// range.
std::optional<WorldCellId> step_district(WorldCellId focus_district, WorldCellId ahead_district, fw::Vec3 focus,
                                         fw::Vec3 ahead, float district_size);

// The anchor without a travel (also rewrites `ground.district_anchor`).
std::optional<WorldCellId> choose_anchor(world::CityGround& ground, WorldCellId focus_district,
                                         WorldCellId ahead_district, fw::Vec3 focus, fw::Vec3 ahead);

// A place around which districts are gathered.
struct Probe {
  fw::Vec3 at{};
  float radius = 0.0f;
  float bias = 0.0f;  // added to every district it scores; lower comes first
};

// The active probes, in order: focus, midpoint and look-ahead (when the
// look-ahead point lies more than 18 units away), travel target.
std::vector<Probe> plan_probes(fw::Vec3 focus, fw::Vec3 ahead, const std::optional<fw::Vec3>& travel_target,
                               float view_radius);

// The fixed and distance scores of a district (see the header comment).
struct ScoreContext {
  float district_size = 320.0f;
  WorldCellId focus_district;
  std::optional<WorldCellId> travel_district;
  std::optional<WorldCellId> anchor;
};
float district_score(const ScoreContext& context, WorldCellId key, const Probe& probe, float squared_gap, bool placed);

// Every catalog district within reach of a probe, with its best score,
// ordered by score (total order of floats), then x, then z.
struct ScoredDistrict {
  WorldCellId key;
  float score = 0.0f;
};
std::vector<ScoredDistrict> order_candidates(const world::CityGround& ground, const ScoreContext& context,
                                             const std::vector<Probe>& probes);

// Midpoint of two points, per component.
fw::Vec3 midpoint(fw::Vec3 a, fw::Vec3 b);

}  // namespace kelvo::game::districts
