// Counting the solver contacts of an interaction group.

#include "kelvo/physics/solver/solver_records.hpp"

#include "kelvo/physics/narrow_phase/narrow_phase.hpp"

namespace kelvo::physics {

// The sum begins at start, so a caller can pass in a count it already holds. With start 5 and two
// refs of 4 and 2 solver contacts the result is 11.
std::size_t count_solver_contacts(std::size_t start, const NarrowPhase& narrow_phase,
                                  std::span<const std::span<const ContactRef>> lists) {
  std::size_t total = start;
  for (const std::span<const ContactRef> list : lists)
    for (const ContactRef& ref : list) total += narrow_phase.resolve(ref).solver_contacts.size();
  return total;
}

}  // namespace kelvo::physics
