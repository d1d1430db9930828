/*
 * Measures the bend between two triangles hinged on the edge p[0]-p[1], and lets the rest angle
 * creep once the bend goes beyond the yield. The angle is unsigned, from 0 to pi, and is taken
 * between the two normals. Wings folded onto each other give 0 and wings spread flat give pi.
 */
#include "kelvo/physics/soft/soft_bend.hpp"

#include <algorithm>
#include <cmath>

namespace kelvo::physics::soft_bend {

float dihedral_angle(const std::array<Vec3, 4>& p, float rest_angle, std::array<Vec3, 4>& gradients) {
  // Cleared first, so the early returns for degenerate triangles or parallel normals leave zero
  // gradients.
  gradients = {};
  const Vec3 e = p[1] - p[0];
  const Vec3 u = p[2] - p[0], w = p[3] - p[0];
  const Vec3 a = cross(e, u), b = cross(e, w);
  const float la = norm(a), lb = norm(b);
  if (la < 1e-9f || lb < 1e-9f) return 0.f;
  const Vec3 ah = a / la, bh = b / lb;
  const float c = std::clamp(dot(ah, bh), -1.f, 1.f);
  const float theta = std::acos(c);
  const float s = std::sqrt(1.f - c * c);
  if (s < 1e-6f) return theta - rest_angle;
  // ∂c/∂a and ∂c/∂b of the normalised product, then through a = e × u and
  // b = e × w onto the points.
  const Vec3 ga = (bh - ah * c) / la;
  const Vec3 gb = (ah - bh * c) / lb;
  const float k = -1.f / s;
  gradients[1] = (cross(u, ga) + cross(w, gb)) * k;
  gradients[2] = cross(ga, e) * k;
  gradients[3] = cross(gb, e) * k;
  // The four gradients sum to zero, because moving all points together does not change the angle.
  gradients[0] = -(gradients[1] + gradients[2] + gradients[3]);
  return theta - rest_angle;
}

bool creep_rest_angle(SoftBodyBend& bend, float angle, const SoftBodyMaterial& material, float step) {
  const float y = material.edge_plastic_yield;
  const float k = material.edge_plastic_creep;
  const float m = std::max(material.edge_plastic_max, 0.f);
  const float excess = angle - bend.rest_angle;
  if (!(y > 0.f) || !(k > 0.f) || !(std::fabs(excess) > y)) return false;
  const float built = bend.rest_angle - bend.plastic_offset;
  if (std::isnan(built)) return false;
  const float old_rest = bend.rest_angle;
  // Only the part beyond the yield creeps. With rest 1.0, angle 1.5, yield 0.1 and k * step = 0.5,
  // the new rest is 1.2 and the impulse is scaled by 0.6.
  float r = old_rest + std::min(k * step, 1.f) * (excess - std::copysign(y, excess));
  r = std::clamp(r, built - m, built + m);
  bend.bend_impulse *= std::clamp((angle - r) / excess, 0.f, 1.f);
  bend.plastic_offset = r - built;
  bend.rest_angle = r;
  return std::fabs(r - old_rest) > 1e-4f;
}

}  // namespace kelvo::physics::soft_bend
