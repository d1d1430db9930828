/*
 * Moves an edge's rest length towards its current length once the strain exceeds the yield, and
 * keeps the total drift from the built length within edge_plastic_max. The stored impulse is
 * scaled down by the share of stretch that remains.
 */
#include "kelvo/physics/soft/edge_plastic_flow.hpp"

#include <algorithm>
#include <cmath>

namespace kelvo::physics {

namespace {

bool flow_allows(SoftEdgePlasticFlow flow, float strain) {
  switch (flow) {
    case SoftEdgePlasticFlow::Both:
      return true;
    case SoftEdgePlasticFlow::Compression:
      return strain < 0.f;
    case SoftEdgePlasticFlow::Tension:
      return strain > 0.f;
  }
  return false;
}

}  // namespace

bool update_edge_plastic_flow(SoftBodyEdge& edge, float length, const SoftBodyMaterial& material, float time_factor) {
  const float yield = material.edge_plastic_yield;
  const float r = edge.rest_length;
  if (!(yield > 0.f) || !(material.edge_plastic_creep > 0.f) || !(r > 0.f)) return false;
  const float strain = length / r - 1.f;
  if (!(std::fabs(strain) > yield) || !flow_allows(material.edge_plastic_flow, strain)) return false;
  // Undoes the stored plastic strain, so the limits below stay tied to the built length however
  // often the edge has flowed.
  const float built = r / (1.f + edge.plastic_strain);
  const float m = std::max(material.edge_plastic_max, 0.f);
  const float upper = (1.f + m) * built;
  const float lower = std::max(1.f - m, 1.1920929e-7f) * built;
  // The target leaves exactly the yield strain. With r = 1, length 1.3 and yield 0.1 it is about
  // 1.182; half a step gives 1.091 and scales the impulse by about 0.70.
  const float target = strain > 0.f ? length / (1.f + yield) : length / (1.f - yield);
  float next = r + std::min(time_factor * material.edge_plastic_creep, 1.f) * (target - r);
  next = std::clamp(next, lower, upper);
  if (length != r) edge.impulse *= std::clamp((length - next) / (length - r), 0.f, 1.f);
  edge.rest_length = next;
  edge.plastic_strain = next / built - 1.f;
  return std::fabs(next - r) / built > 1e-4f;
}

}  // namespace kelvo::physics
