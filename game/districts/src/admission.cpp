/*
 * Greedy budget cuts over candidates that the callers pass best first: one that does not fit is
 * skipped and the later ones are still tried, so a small district can get in after a large one is
 * refused.
 */
#include "kelvo/game/districts/admission.hpp"

#include "kelvo/game/world/map_entry.hpp"

namespace kelvo::game::districts {

std::vector<WorldCellId> admit_within_budget(std::vector<DistrictCandidate> candidates, const DistrictMap& districts,
                                             std::uint64_t& running_total, std::uint64_t limit) {
  std::vector<WorldCellId> admitted;
  admitted.reserve(candidates.size());
  for (const DistrictCandidate& c : candidates) {
    // With a limit of 38 and a total of 30, a cost of 10 is skipped (30 > 28) and a following cost
    // of 5 is admitted.
    const std::uint64_t cost = district_cost(world::entry_or_stop(districts, c.key));
    // Written so that a total near the top of the range cannot wrap.
    if (cost > limit || running_total > limit - cost) continue;
    running_total += cost;
    admitted.push_back(c.key);
  }
  return admitted;
}

std::vector<WorldCellId> admit_details(std::vector<DistrictCandidate> candidates, const DistrictMap& districts,
                                       std::uint64_t& remaining, std::size_t count) {
  std::vector<WorldCellId> admitted;
  // The stop test below runs after a push, so a count of 0 has to end here.
  if (count == 0) return admitted;
  for (const DistrictCandidate& c : candidates) {
    const std::uint64_t cost = detail_cost(world::entry_or_stop(districts, c.key));
    if (cost == 0 || cost > remaining) continue;
    remaining -= cost;
    admitted.push_back(c.key);
    if (admitted.size() == count) break;
  }
  return admitted;
}

}  // namespace kelvo::game::districts
