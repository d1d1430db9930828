/*
 * Copies a grid's region and samples into its GPU record, whose sample array must be at least as
 * long.
 */
#include "kelvo/lit_renderer/lights/diffuse_irradiance_grid.hpp"

#include <algorithm>

namespace kelvo::lit_renderer {

GpuGroundGrid ground_grid(const DiffuseIrradianceGrid& grid) {
  GpuGroundGrid out;
  out.region = grid.region;
  std::copy(grid.samples.begin(), grid.samples.end(), out.samples.begin());
  return out;
}

}  // namespace kelvo::lit_renderer
