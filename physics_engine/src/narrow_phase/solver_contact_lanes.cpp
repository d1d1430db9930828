// The lane forms of the solver-contact rule, out of line for their tests.

#include "narrow_phase/solver_contact_lanes.hpp"

namespace kelvo::physics {

namespace {
// The room the lane forms ask their caller for.
void make_room(PairManifold& m) { m.solver_contacts.reserve(m.solver_contacts.size() + 4); }
}  // namespace

void solver_contacts_in_four_lanes(PairManifold& m, std::array<std::size_t, 4> chosen, std::size_t count,
                                   const ManifoldFrames& f) {
  make_room(m);
  four_lane_solver_contacts(m, chosen, count, f);
}
void solver_contacts_in_point_lanes(PairManifold& m, std::array<std::size_t, 4> chosen, std::size_t count,
                                    const ManifoldFrames& f) {
  make_room(m);
  point_lane_solver_contacts(m, chosen, count, f);
}

}  // namespace kelvo::physics
