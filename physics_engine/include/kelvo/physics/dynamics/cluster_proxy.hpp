#pragma once
// The rigid body that stands for one cluster of a soft body. It starts at
// the identity pose at rest with no gravity, damping, CCD or locked axes,
// awake and enabled, and gyroscopic forces off (the soft solver owns its
// rotation); what a soft body may choose for its proxies is below.

#include <cstddef>
#include <cstdint>

namespace kelvo::physics {

struct ClusterProxyDescription {
  bool can_sleep = true;
  std::int8_t dominance_group = 0;
  std::size_t additional_solver_iterations = 0;
  std::size_t additional_pgs_iterations = 0;
};

}  // namespace kelvo::physics
