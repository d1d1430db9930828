// The body under a cloth: per element a half-plane from the body's fit
// sections (an outline of the torso, a leg or an arm, superelliptic), and
// the joints it hangs on. A coat over a top adds the top's bulk to the
// sections so the coat stands off it.

#include <algorithm>
#include <cmath>
#include <limits>

#include "kelvo/digitaltwin/garments/trouser_leg_fit.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/body_model.hpp"
#include "kelvo/digitaltwin/apparel/garment_cloth.hpp"
#include "nearest_four.hpp"

namespace kelvo::apparel {

namespace sc = digitaltwin::scan_character;

namespace {

// These limits are at male scale; a female rest height is divided by the height scale before being
// compared.
constexpr float BODY_SECTION_LOW = 0.25f, BODY_SECTION_HIGH = 1.36f;
constexpr float LEG_SECTION_LOW = 0.09f, LEG_SECTION_HIGH = 0.69f;
// Length in t of one straight piece of the arm's centre line; five pieces cover t from 0 to 1.05.
constexpr float ARM_PIECE = 0.21f;
constexpr float OUTLINE_MARGIN = 0.004f;
constexpr float TETHER_SLACK = 0.02f;

fw::Vec3 arm_centre(const FitBody& body, float t, float side) {
  const garments::ArmSection s = garments::fit::arm_section_at(body, t, side);
  return {s.centre_x, s.centre_y, s.centre_z};
}

}  // namespace

// Cuts the trousers' triangles at each clearance height and returns the widest reach from a leg's
// centre there. Heights outside the leg range, or where nothing is cut, stay at zero.
std::array<float, 5> drawn_leg_reach(const GarmentMeshBuilder& trousers, const FitBody& body) {
  constexpr float CROTCH = 0.77f;  // male-scale: below it a point is on a leg
  // Male-scale: at and below it the model's radius stays. The ankle's
  // radius also sizes the foot capsule, heel to toe; a jeans hem draped
  // over the shoe there made it push the resting coat's hem 15 cm forward.
  constexpr float ANKLE = 0.12f;
  const float scale = body.is_female() ? garments::FEMALE_HEIGHT_SCALE : 1.0f;
  const std::vector<fw::Vec3>& v = trousers.positions;
  const std::vector<std::uint32_t>& idx = trousers.indices;
  std::array<float, 5> out{};
  std::vector<fw::Vec3> cut;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float h = garments::LEG_CLEARANCE_HEIGHTS[i];
    if (!(h < CROTCH && h > ANKLE)) continue;
    const float y = h * scale;
    cut.clear();
    for (std::size_t t = 0; t + 2 < idx.size(); t += 3) {
      for (std::size_t e = 0; e < 3; ++e) {
        const fw::Vec3 a = v[idx[t + e]], b = v[idx[t + (e + 1) % 3]];
        // An edge counts when its ends lie on different sides of y, or when it starts exactly on
        // y. From 0.4 to 0.6 with y at 0.5, f is 0.5 and the midpoint is added.
        if ((a.y < y) == (b.y < y) && a.y != y) continue;
        // A level edge gets here only when it lies on y; f is then 0, which avoids dividing by
        // zero and adds its start point.
        const float f = b.y != a.y ? std::clamp((y - a.y) / (b.y - a.y), 0.0f, 1.0f) : 0.0f;
        cut.push_back(a + (b - a) * f);
      }
    }
    float r = 0.0f;
    // The sign of x separates the legs, with x = 0 counted on the positive side; r keeps the
    // larger reach of the two.
    for (const float side : {-1.0f, 1.0f}) {
      float lo_x = 1e30f, hi_x = -1e30f, lo_z = 1e30f, hi_z = -1e30f;
      for (const fw::Vec3 q : cut) {
        if ((q.x < 0.0f) != (side < 0.0f)) continue;
        lo_x = std::min(lo_x, q.x), hi_x = std::max(hi_x, q.x), lo_z = std::min(lo_z, q.z), hi_z = std::max(hi_z, q.z);
      }
      // With no point on this side the bounds are still inverted, and a centre taken from them
      // would be meaningless.
      if (!(lo_x <= hi_x)) continue;
      // The middle of the bounds rather than the mean of the points, so densely meshed stretches
      // of the outline do not pull the centre.
      const float cx = (lo_x + hi_x) / 2.0f, cz = (lo_z + hi_z) / 2.0f;
      for (const fw::Vec3 q : cut)
        if ((q.x < 0.0f) == (side < 0.0f)) r = std::max(r, std::hypot(q.x - cx, q.z - cz));
    }
    out[i] = r;
  }
  return out;
}

// Only a coat over a top gets an under layer; in other cases has_top keeps its default and the
// remaining fields go unread by the plane code.
ClothUnderLayer ClothUnderLayer::of(GarmentSlot slot, const OutfitContext& layering) noexcept {
  ClothUnderLayer under;
  if (slot != GarmentSlot::Coat || !layering.top) return under;
  under.has_top = true;
  under.top_hem = (*layering.top)[0];
  under.top_ease = (*layering.top)[1];
  under.top_sleeve = (*layering.top)[2];
  return under;
}

// Places rest against the body's cross-section and returns an outward normal with an offset that
// is at most the current one. Where the region has no section at this height, or the point sits on
// the centre, the current plane comes back unchanged.
ClothPlane cloth_body_plane(const FitBody& body, ClothRegion region, float side, fw::Vec3 rest, ClothPlane current,
                            const ClothUnderLayer& under) noexcept {
  const float b = body.is_female() ? rest.y / garments::FEMALE_HEIGHT_SCALE : rest.y;
  float cx = 0.0f, cy = rest.y, cz = 0.0f, hx = 0.0f, hz = 0.0f, g = 1.0f;
  fw::Vec3 d{1.0f, 0.0f, 0.0f};
  switch (region) {
    case ClothRegion::Body: {
      if (!(b >= BODY_SECTION_LOW && b <= BODY_SECTION_HIGH)) return current;
      const garments::BodyOutline s = garments::fit::body_outline_at(body, b);
      // Bulk is added only above the top's hem: an ease of 1.2 adds 0.2 * 0.145 + 0.012 = 0.041 to
      // the half width and half depth.
      const float e = under.has_top && under.top_hem < b ? (under.top_ease - 1.0f) * 0.145f + 0.012f : 0.0f;
      cz = (s.back_z + s.front_z) / 2.0f;
      hx = s.half_width + e;
      hz = (s.front_z - s.back_z) / 2.0f + e;
      // Makes the exponent E about 2.47, a fuller outline than an ellipse; legs and sleeves keep g
      // at 1, thus E at 2, a plain ellipse.
      g = 0.81f;
      break;
    }
    case ClothRegion::Leg: {
      if (!(b >= LEG_SECTION_LOW && b <= LEG_SECTION_HIGH)) return current;
      const garments::LegSection s = garments::fit::body_section_at(body, b, side);
      cx = s.centre_x;
      cy = s.height;
      cz = s.centre_z;
      hx = s.radius_x;
      hz = s.radius_z;
      break;
    }
    case ClothRegion::Sleeve: {
      // Finds the closest point on the arm's five-piece centre line, since a sleeve section
      // depends on the distance along the arm and not on height.
      float best = std::numeric_limits<float>::infinity();
      float t_best = 0.0f;
      fw::Vec3 axis{};
      for (int k = 0; k <= 4; ++k) {
        const float t0 = ARM_PIECE * static_cast<float>(k);
        const fw::Vec3 a = arm_centre(body, t0, side);
        const fw::Vec3 u = arm_centre(body, t0 + ARM_PIECE, side) - a;
        // Clamping keeps the foot of the perpendicular on this piece. With k = 2 and f = 0.5,
        // t_best becomes 0.42 + 0.105 = 0.525.
        const float f = std::clamp((rest - a).dot(u) / u.length_squared(), 0.0f, 1.0f);
        const float q = (rest - (a + u * f)).length_squared();
        if (q < best) {
          best = q;
          t_best = t0 + ARM_PIECE * f;
          axis = u / u.length();
        }
      }
      const garments::ArmSection s = garments::fit::arm_section_at(body, t_best, side);
      const float e = under.has_top && t_best <= under.top_sleeve ? (under.top_ease - 1.0f) * 0.094f + 0.009f : 0.0f;
      cx = s.centre_x;
      cy = s.centre_y;
      cz = s.centre_z;
      hx = s.radius_a + e;
      hz = s.radius_b + e;
      // The section's first axis, square to the arm within the xy plane; z is the second. An arm
      // hanging straight down, axis (0, -1, 0), gives (1, 0, 0).
      d = fw::Vec3{-axis.y, axis.x, 0.0f}.normalize_or_zero();
      break;
    }
    case ClothRegion::Other: return current;
  }
  const float m = region == ClothRegion::Body ? rest.x : d.x * (rest.x - cx) + d.y * (rest.y - cy);
  const float t = rest.z - cz;
  const float E = 2.0f / g;
  // u is 1 on the outline, below 1 inside and above 1 outside. It scales with distance from the
  // centre, so the point divided by u lies on the outline along the same ray.
  const float u = std::pow(std::pow(std::abs(m / hx), E) + std::pow(std::abs(t / hz), E), 1.0f / E);
  // At the centre there is no outward direction, and 1 / u below would blow up.
  if (u <= 1e-5f) return current;
  const fw::Vec3 N{m * d.x, m * d.y, t};
  const float A = N.length();
  const float inv = 1.0f / A;
  ClothPlane plane;
  plane.normal = std::isfinite(inv) && inv > 0.0f ? N * inv : fw::Vec3{};
  // (1 - 1/u) * A is the gap to the outline along the ray. With A = 0.20 and u = 1.25 it is 0.04,
  // less the margin 0.036, then capped by the current offset. A point inside the outline gives a
  // negative gap and ends at 0.
  plane.offset = std::min(current.offset, std::max((1.0f - 1.0f / u) * A - OUTLINE_MARGIN, 0.0f));
  return plane;
}

// Refits the planes first, then derives skin weights from the rest positions. Cloth without a body
// link only gets anchors; linked cloth gets skins, leg radii and tethers.
GarmentCloth GarmentCloth::fit_to_body(GarmentCloth cloth, const FitBody& body, GarmentSlot slot,
                                       const OutfitContext& layering, const GarmentMeshBuilder* drawn_trousers) {
  const ClothUnderLayer under = ClothUnderLayer::of(slot, layering);
  for (ClothParticle& p : cloth.particles) {
    const ClothPlane plane = cloth_body_plane(body, p.region, p.side, p.rest, {p.plane_normal, p.plane_offset}, under);
    p.plane_normal = plane.normal;
    p.plane_offset = plane.offset;
  }
  for (ClothBinding& b : cloth.bindings) {
    // A binding is fitted at its own rest point, not at its particles', so its plane can differ
    // from theirs.
    const ClothPlane plane = cloth_body_plane(body, b.region, b.side, b.rest, {b.plane_normal, b.plane_offset}, under);
    b.plane_normal = plane.normal;
    b.plane_offset = plane.offset;
  }

  const sc::BodySex sex = body.is_female() ? sc::BodySex::Female : sc::BodySex::Male;
  const sc::BodyProxies proxies = sc::body_contact_proxies(sex);
  // The cast relies on SkinRegion numbering its values in step with GarmentSlot.
  const sc::SkinRegion skin_region = static_cast<sc::SkinRegion>(slot);
  const bool arm_override = slot == GarmentSlot::Top || slot == GarmentSlot::Coat;
  auto weights_at = [&](fw::Vec3 q, float limb) {
    return sc::body_skin_weights(proxies, q, skin_region, arm_override, limb);
  };

  if (!cloth.body_link) {
    if (slot == GarmentSlot::Top || slot == GarmentSlot::Coat || slot == GarmentSlot::Trousers) {
      cloth.anchors.clear();
      for (std::uint64_t i = 0; i < cloth.particles.size(); ++i) {
        const ClothParticle& p = cloth.particles[i];
        // Each anchor carries its particle's index because pinned particles are skipped and the
        // two lists do not line up.
        if (p.inverse_mass > 0.0f) cloth.anchors.push_back({i, weights_at(p.rest, p.limb_weight), p.rest});
      }
    }
    return cloth;
  }

  ClothBodyLink& link = *cloth.body_link;
  // One entry per particle, in particle order, with the binding skins likewise in binding order.
  // Adding or reordering either list afterwards would break the match.
  link.particle_skin.clear();
  for (const ClothParticle& p : cloth.particles) link.particle_skin.push_back(weights_at(p.rest, p.limb_weight));
  link.binding_skin.clear();
  for (const ClothBinding& b : cloth.bindings) link.binding_skin.push_back(weights_at(b.rest, b.limb_weight));
  if (link.collide_body) {
    link.binding_seat_skin.clear();
    // A second set of weights for the same points, taken as trousers with no arm override and a
    // limb weight of zero.
    for (const ClothBinding& b : cloth.bindings)
      link.binding_seat_skin.push_back(sc::body_skin_weights(proxies, b.rest, sc::SkinRegion::Trousers, false, 0.0f));
  }
  link.leg_radii = garments::apparel::leg_clearance_radii(
      body, layering, catalog_rows(),
      drawn_trousers != nullptr ? std::optional(drawn_leg_reach(*drawn_trousers, body)) : std::nullopt);
  // Ties each movable body particle to its nearest pinned body particle. Sleeve and other
  // particles get no tether, nor does any when the body has no pinned particle.
  for (std::uint64_t i = 0; i < cloth.particles.size(); ++i) {
    const ClothParticle& p = cloth.particles[i];
    if (!(p.inverse_mass > 0.0f) || p.region != ClothRegion::Body) continue;
    std::optional<std::uint64_t> nearest;
    std::int32_t best = 0;
    for (std::uint64_t k = 0; k < cloth.particles.size(); ++k) {
      const ClothParticle& q = cloth.particles[k];
      if (q.inverse_mass > 0.0f || q.region != ClothRegion::Body) continue;
      // Distances are compared through an integer key; on equal keys the lower index stays.
      const std::int32_t key = detail::total_order_key((q.rest - p.rest).length_squared());
      if (!nearest || key < best) {
        nearest = k;
        best = key;
      }
    }
    if (nearest) {
      // The key came from a squared distance, so the true length is taken here: 0.15 at rest
      // allows 0.17.
      const float distance = (cloth.particles[*nearest].rest - p.rest).length();
      link.tethers.push_back({i, *nearest, distance + TETHER_SLACK});
    }
  }
  return cloth;
}

}  // namespace kelvo::apparel
