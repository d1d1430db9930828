/*
 * Checks the settings of a shadow cascade builder and turns them into far distances, one per
 * cascade, spaced by a constant factor.
 */
#include "fw/scene/light.hpp"

#include <cmath>

#include <fmt/format.h>

#include "fw/core/fatal.hpp"

namespace fw {

CascadeShadowConfig CascadeShadowConfigBuilder::build() const {
  if (num_cascades == 0) fatal(fmt::format("num_cascades must be positive, but was {}", num_cascades));
  // Negated so that a NaN distance fails as well.
  if (!(minimum_distance >= 0.0f))
    fatal(fmt::format("minimum_distance must be non-negative, but was {}", minimum_distance));
  if (num_cascades > 1 && !(minimum_distance < first_cascade_far_bound))
    fatal(fmt::format("minimum_distance must be less than first_cascade_far_bound, but was {}", minimum_distance));
  if (!(maximum_distance > minimum_distance))
    fatal(fmt::format("maximum_distance must be greater than minimum_distance, but was {}", maximum_distance));
  CascadeShadowConfig c;
  c.overlap_proportion = overlap_proportion;
  c.minimum_distance = minimum_distance;
  if (num_cascades == 1) {
    c.bounds = {maximum_distance};
    return c;
  }
  // Geometric growth from the first bound to the maximum distance.
  const float base = std::pow(maximum_distance / first_cascade_far_bound, 1.0f / float(num_cascades - 1));
  // With 4 cascades, a first bound of 10 and a maximum of 80, base is 8^(1/3) = 2 and the bounds
  // are 10, 20, 40 and 80.
  for (std::uint32_t i = 0; i < num_cascades; ++i) c.bounds.push_back(first_cascade_far_bound * std::pow(base, float(i)));
  return c;
}

}  // namespace fw
