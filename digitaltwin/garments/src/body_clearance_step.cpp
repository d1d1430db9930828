#include "kelvo/digitaltwin/garments/body_clearance_step.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "kelvo/digitaltwin/garments/body_clearance.hpp"
#include "kelvo/digitaltwin/garments/generated_body_shape.hpp"

namespace kelvo::garments::fit {

namespace {

float clamp01(float v) noexcept { return std::clamp(v, 0.0f, 1.0f); }
float smooth(float e) noexcept { return e * e * (3.0f - 2.0f * e); }

// Whether the shoulder field measures the body under (x, z): the point's
// cell and its three neighbours on the grid all hold a height.
bool over_shoulder_field(const FitBody& body, fw::Vec3 p) {
  const float gx = (std::abs(p.x) - 0.065f) / 0.0075f, gy = (p.z + 0.115f) / 0.0075f;
  if (!(gx >= 0.0f && gx < 14.0f && gy >= 0.0f && gy < 36.0f)) return false;
  const auto table = body_surface(body.is_female());
  const auto i = static_cast<std::size_t>(gx), j = static_cast<std::size_t>(gy);
  for (std::size_t jj = j; jj <= j + 1; ++jj)
    for (std::size_t ii = i; ii <= i + 1; ++ii)
      if (table[SURFACE_SHOULDER_START + jj * 15 + ii] <= 0) return false;
  return true;
}

// The torso's top rings at h (the top pair from 1.395 m up) cleared to
// 7 mm outside, at most 2.6 cm.
fw::Vec3 clear_top_rings(const FitBody& body, fw::Vec3 p, float h) {
  constexpr std::int32_t TOP_PAIR = static_cast<std::int32_t>(SURFACE_TORSO_RINGS) - 2;
  const float rings = (h - 0.83f) / 0.015f;
  const float ring = std::min(std::floor(rings), static_cast<float>(TOP_PAIR));
  const float f = std::min(rings - ring, 1.0f);
  return fit::clear_ring(body_surface(body.is_female()), static_cast<std::int32_t>(ring), f, p, 0.0f, 0.0f,
                         0.0f, 0.044f);
}

// A neckline point beside the neck, fitted to the neck's base as the body
// tables give it. Over the shoulder field it rises towards the field plus
// 8 mm: by 6/7 of its depth under that height plus 1 cm, at most 6 cm. So
// a point 1 cm above that height stays, one on it rises 8.6 mm, one 6 cm
// under it lands on it; each centimetre deeper leaves a point 1.4 mm lower,
// so the rows of a band under the field keep their order rather than all
// landing on one height and folding over. The field's first column
// (|x| = 0.065) is the neck's side: nearer the middle the point reads that
// column and its rise fades out over 1 cm, so a neckline runs on smoothly
// past the column instead of stepping there by the whole rise, and cloth in
// front of or behind the neck is never stood up on it. In front the field
// runs on past the torso's top rings (to z = 0.125 where the rings end at
// about 0.085) over no body, so the rise gives way to the rings' clearance
// (`pushed`: to 7 mm outside them, at most 2.6 cm) by how deep inside the
// rings the point lies, read off that clearance: at their outline pushed
// out and not raised, from 1.9 cm inside raised and not pushed. Off the
// field the ring clearance alone.
fw::Vec3 hug_neck_base(const FitBody& body, fw::Vec3 p, fw::Vec3 pushed) {
  // The shoulder clearance lifts the probe onto the field plus 8 mm, by at
  // most 7 cm: from 1 cm under the point that reads the field's height
  // within [p.y - 1 cm, p.y + 6 cm].
  const float start = p.y - 0.01f;
  fw::Vec3 probe{std::copysign(std::max(std::abs(p.x), 0.065f), p.x), start, p.z};
  if (!over_shoulder_field(body, probe)) return pushed;
  fit::clear_shoulder(body, probe, 0.5f);
  const float rise = (probe.y - start) * (0.06f / 0.07f);
  const float depth = std::hypot(pushed.x - p.x, pushed.z - p.z) - 0.007f;
  const float w = smooth(clamp01((std::abs(p.x) - 0.055f) / 0.01f)) * smooth(clamp01(depth / 0.019f));
  return {pushed.x + (p.x - pushed.x) * w, p.y + rise * w, pushed.z + (p.z - pushed.z) * w};
}

}  // namespace

// The male-scale height of a point, where the body tables are read.
float height_of(const FitBody& body, fw::Vec3 p) {
  return p.y / (body.is_female() ? FEMALE_HEIGHT_SCALE : 1.0f);
}

// A neckline follows the neck curve, whose height is a constant of the
// neckline word; the body under it is the measured one, so beside the neck
// an authored curve runs up to 6 cm under the shoulder field (deepest at
// the front corners of the neck, where the band turns down towards the
// neck and the field stands highest) and at the front and back up to about
// 2 cm inside the torso's top rings.
// From 1.31 m up (blended in over 3 cm) a point within 8.5 cm of the
// middle hugs the neck's base (above). Farther out, over the shoulders and
// the armholes (blended in over 2 cm), where points 5 cm and more under
// the field are the garment's sides rather than its top, a point over the
// field is lifted onto it plus 8 mm by at most 2.5 cm and a point beside
// it is pushed out of the rings to 7 mm outside them, at most 2.6 cm.
// Points 8 mm or more above the field or 7 mm outside the rings, and lower
// points, keep their place.
fw::Vec3 clear_neck_base(const FitBody& body, fw::Vec3 p, float h) {
  const float weight = clamp01((h - 1.31f) / 0.03f);
  if (weight <= 0.0f) return p;
  const fw::Vec3 pushed = clear_top_rings(body, p, h);
  const float near = smooth(clamp01((0.105f - std::abs(p.x)) / 0.02f));
  fw::Vec3 far = pushed;
  if (near < 1.0f && over_shoulder_field(body, p)) {
    far = p;
    fit::clear_shoulder(body, far, 0.5f);
    far.y = std::min(far.y, p.y + 0.025f);
  }
  const fw::Vec3 neck = near > 0.0f ? hug_neck_base(body, p, pushed) : far;
  const fw::Vec3 q = far + (neck - far) * near;
  return p + (q - p) * weight;
}

// A long coat's hem hangs round the calves, where its back edge can lie a
// few millimetres inside the leg's surface rings: such a point is pushed
// out of the rings of its side to 7 mm outside them (at most 2.6 cm);
// points already clear of the legs, and heights off the rings, keep their
// place.
fw::Vec3 clear_calf(const FitBody& body, fw::Vec3 p, float h) {
  const fit::LegClearanceBand band = fit::leg_clearance_band(body, h, p.x < 0.0f ? -1.0f : 1.0f);
  return fit::clear_ring(band, p, 0.0f, 0.0f, 0.0f, 0.025f);
}

// Whether p lies inside the generated body's upper arm (shoulder to elbow)
// or within `margin` of it: inside the tube laid along the arm sections,
// short of the low dome closing it at the shoulder, and not in the strip
// by the torso that the arm's inner face is laid clear of (the armpit gap,
// less the margin).
bool in_upper_arm(const FitBody& body, fw::Vec3 p, float margin) {
  const fit::ArmOffset o = fit::arm_offset(body, p, p.x < 0.0f ? -1.0f : 1.0f, 0.64f);
  const float dome = fit::SHOULDER_DOME * o.frame.radius_a;
  const float radius = o.along > 0.0f ? o.radius * (1.0f - o.along / dome) : o.radius;
  if (!(radius > 0.0f) || o.distance >= radius + margin) return false;
  const float h = height_of(body, p);
  const float gap = fit::armpit_gap(h);
  if (gap <= 0.0f) return true;
  const fit::TorsoSurfaceAt t = fit::torso_surface_at(body, p, h);
  return !(t.in_rings && t.distance < t.radius + gap - margin);
}

// A point inside the upper arm (within `margin` of it) is pushed out along
// its offset from the arm's centre line until it is not, at most `limit`.
// On the arm's inner half that offset points at the torso, so cloth there
// is routed between arm and torso, not round the arm.
fw::Vec3 clear_upper_arm(const FitBody& body, fw::Vec3 p, float margin, float limit) {
  if (!in_upper_arm(body, p, margin)) return p;
  const fit::ArmOffset o = fit::arm_offset(body, p, p.x < 0.0f ? -1.0f : 1.0f, 0.64f);
  if (!(o.distance > 1e-6f)) return p;
  const fw::Vec3 out = o.offset * (1.0f / o.distance);
  // The first 1 mm step that clears the arm (the steps summed as floats),
  // or the last within the limit: found by bisection, as leaving the tube
  // along its own offset does not lead back in. A step-by-step walk read
  // the arm up to fifty times a point.
  std::array<float, 64> moved{};
  std::size_t steps = 0;
  for (float m = 0.001f; m <= limit && steps < moved.size(); m += 0.001f) moved[steps++] = m;
  if (steps == 0) return p;
  std::size_t lo = 0, hi = steps - 1;  // the answer lies in [lo, hi]
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (in_upper_arm(body, p + out * moved[mid], margin))
      lo = mid + 1;
    else
      hi = mid;
  }
  return p + out * moved[lo];
}

// A point inside the torso rings at its height (their unmeasured radii
// bridged, as the generated torso is) is pushed out from the rings' centre
// to `margin` beyond them, at most `limit`; off the rings it keeps its place.
fw::Vec3 clear_torso_surface(const FitBody& body, fw::Vec3 p, float margin, float limit) {
  const fit::TorsoSurfaceAt s = fit::torso_surface_at(body, p, height_of(body, p));
  if (!s.in_rings || !(s.distance > 1e-6f)) return p;
  const float push = std::min(limit, s.radius + margin - s.distance);
  if (!(push > 0.0f)) return p;
  const float k = push / s.distance;
  return {p.x + (p.x - s.centre_x) * k, p.y, p.z + (p.z - s.centre_z) * k};
}

// A top's armhole against the generated arm and torso: the bottom of the
// armhole and the sleeve roots lie between the hanging arm and the side,
// where the arm clearance above pushes the sleeve towards the chest. A point
// inside the upper arm is routed out of it (towards the torso on its inner
// half), by at most 2.6 cm, then a sleeve point, or one the arm moved, out
// of the torso. A body point moves at most 2.6 cm out of the torso; a
// sleeve point up to 8 cm: without a coat over it the sleeve's inner seam
// below the armpit lies folded up to 8 cm inside the torso (on the female
// ultra mesh; 3 to 6 cm elsewhere), and is laid into the gap between arm
// and torso, where the arm hides it.
fw::Vec3 clear_armhole(const FitBody& body, fw::Vec3 p, bool arm) {
  const fw::Vec3 q = clear_upper_arm(body, p, 0.006f, 0.026f);
  if (!arm && q.x == p.x && q.z == p.z) return p;
  return clear_torso_surface(body, q, 0.006f, arm ? 0.08f : 0.026f);
}

// A coat's body, and a top's, hangs wide of the torso at the sides, wider
// than the hanging arm stands off it: from the waist to the armpit its side
// panel runs through the upper arm, inside the sleeve. The arm presses it
// in: a body point inside the arm (or within 6 mm of it) is moved towards
// the middle until it is 6 mm clear of the arm's inner face, and then kept
// 6 mm outside the torso. The panel so folds between arm and torso under
// the sleeve, which hides the move from outside (it reaches 8 cm where the
// panel crosses the arm's middle, 12 cm at the most); points in front of
// and behind the arm keep their place.
fw::Vec3 route_side_under_arm(const FitBody& body, fw::Vec3 p, float h) {
  constexpr float MARGIN = 0.006f;
  if (h < 0.95f || h > 1.32f || !in_upper_arm(body, p, MARGIN)) return p;
  const float side = p.x < 0.0f ? -1.0f : 1.0f;
  // The first of sixty 2 mm steps (summed as floats) that clears the arm,
  // or the last: by bisection, as moving towards the middle does not lead
  // back into the arm.
  std::array<float, 60> x{};
  float at = p.x;
  for (float& v : x) v = at -= side * 0.002f;
  std::size_t lo = 0, hi = x.size() - 1;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (in_upper_arm(body, {x[mid], p.y, p.z}, MARGIN))
      lo = mid + 1;
    else
      hi = mid;
  }
  return clear_torso_surface(body, {x[lo], p.y, p.z}, MARGIN, 0.026f);
}


// A coat's sleeve: the sleeve head leaves points inside the arm, and at the
// armpit the sleeve's inner seam lies up to 4.5 cm inside it, folded against
// the torso. Each is pushed out of the arm (towards the torso on its inner
// half) and then out of the torso; the longer reach serves only those
// underarm points, which the sleeve itself hides.
fw::Vec3 clear_coat_sleeve(const FitBody& body, fw::Vec3 p) {
  p = clear_upper_arm(body, p, 0.008f, 0.05f);
  return clear_torso_surface(body, p, 0.007f, 0.026f);
}

// Out from a leg's own centre is, on its inner side, towards the other leg:
// near the crotch a leg's clearance can carry the inner seam across the
// middle and into the other thigh.
fw::Vec3 keep_leg_side(fw::Vec3 p, float side, float seam_side) {
  p.x = side * std::max(p.x * side, std::min(seam_side, 0.002f));
  return p;
}

// The shortest way out of the generated torso. Below 1.35 m the loops are
// the torso; from there up a loop is pulled in under the shoulder field
// where the field lies below it, so a point over the field is inside only
// when the field's top is above it, and it may leave upwards.
fw::Vec3 clear_generated_torso(const FitBody& body, fw::Vec3 p, float margin, float limit) {
  const float h = height_of(body, p);
  const TorsoSurfaceAt s = generated_torso_at(body, p, h);
  if (!s.in_rings || !(s.distance < s.radius + margin) || !(s.distance > 1e-6f)) return p;
  const float radial = s.radius + margin - s.distance;
  float lift = 1e30f;
  if (h >= 1.35f) {
    const float top = shoulder_field_top(body, p.x, p.z);
    if (top >= 0.0f) {
      if (p.y >= top + margin) return p;
      lift = top + margin - p.y;
    }
  }
  if (std::min(radial, lift) > limit) return p;
  if (lift < radial) return {p.x, p.y + lift, p.z};
  const float k = radial / s.distance;
  return {p.x + (p.x - s.centre_x) * k, p.y, p.z + (p.z - s.centre_z) * k};
}

fw::Vec3 clear_generated_leg(const FitBody& body, fw::Vec3 p, float margin, float limit) {
  const float h = height_of(body, p);
  for (const float side : {-1.0f, 1.0f}) {
    const TorsoSurfaceAt s = generated_leg_at(body, p, h, side);
    if (!s.in_rings || !(s.distance < s.radius + margin) || !(s.distance > 1e-6f)) continue;
    const float radial = s.radius + margin - s.distance;
    if (radial > limit) continue;
    const float k = radial / s.distance;
    p = {p.x + (p.x - s.centre_x) * k, p.y, p.z + (p.z - s.centre_z) * k};
  }
  return p;
}

fw::Vec3 clear_generated_arm(const FitBody& body, fw::Vec3 p, float margin, float limit) {
  const ArmOffset o = arm_offset(body, p, p.x < 0.0f ? -1.0f : 1.0f, 1.05f);
  const float dome = SHOULDER_DOME * o.frame.radius_a;
  const float radius = o.along > 0.0f ? o.radius * (1.0f - o.along / dome) : o.radius;
  if (!(radius > 0.0f) || !(o.distance < radius + margin) || !(o.distance > 1e-6f)) return p;
  const float push = radius + margin - o.distance;
  if (push > limit) return p;
  return p + o.offset * (push / o.distance);
}

fw::Vec3 clear_generated_foot(const FitBody& body, fw::Vec3 p, float margin) {
  const float heel = bare_heel_z(body.is_female());
  const FootSectionAt f = generated_foot_at(body.female, p.x, p.z, heel);
  if (!f.on || !(p.y > 0.002f) || !(p.y < f.top + margin)) return p;
  const float ax = std::abs(p.x), side = p.x < 0.0f ? -1.0f : 1.0f;
  const float up = f.top + margin - p.y, in = ax - (f.inner - margin), out = f.outer + margin - ax;
  // Only a heel counter's wall near the heel leaves backwards: a strap
  // across the heel's top keeps its width and rises over it.
  const float back = p.z - (f.heel_z - margin) <= 0.012f ? p.z - (f.heel_z - margin) : 1e30f;
  const float least = std::min({up, in, out, back});
  if (least == up) return {p.x, p.y + up, p.z};
  if (least == back) return {p.x, p.y, p.z - back};
  if (least == in) return {p.x - side * in, p.y, p.z};
  return {p.x + side * out, p.y, p.z};
}

namespace {

// Whether p lies inside (or within `margin` of) the generated torso, a leg
// or an arm (what the rules above read; an arm only off the middle).
bool in_generated_body(const FitBody& body, fw::Vec3 p, float margin) {
  const float h = height_of(body, p);
  const TorsoSurfaceAt t = generated_torso_at(body, p, h);
  if (t.in_rings && t.distance < t.radius + margin) {
    const float top = h >= 1.35f ? shoulder_field_top(body, p.x, p.z) : -1.0f;
    if (!(top >= 0.0f && p.y >= top + margin)) return true;
  }
  for (const float side : {-1.0f, 1.0f}) {
    const TorsoSurfaceAt l = generated_leg_at(body, p, h, side);
    if (l.in_rings && l.distance < l.radius + margin) return true;
  }
  if (!(std::abs(p.x) > 0.1f && h > 0.75f)) return false;
  const ArmOffset o = arm_offset(body, p, p.x < 0.0f ? -1.0f : 1.0f, 1.05f);
  const float dome = SHOULDER_DOME * o.frame.radius_a;
  const float radius = o.along > 0.0f ? o.radius * (1.0f - o.along / dome) : o.radius;
  return radius > 0.0f && o.distance < radius + margin;
}

// A point the rules leave inside, wedged where arm and torso meet (their
// ways out lead into each other): moved forward, back or up, whichever
// clears it soonest, in 2 mm steps up to 4 cm; else it keeps its place.
fw::Vec3 unwedge(const FitBody& body, fw::Vec3 p, float margin) {
  if (!in_generated_body(body, p, margin)) return p;
  const fw::Vec3 ways[] = {{0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, -1.0f}, {0.0f, 1.0f, 0.0f}};
  for (float moved = 0.002f; moved <= 0.04f; moved += 0.002f)
    for (const fw::Vec3& way : ways)
      if (!in_generated_body(body, p + way * moved, margin)) return p + way * moved;
  return p;
}

}  // namespace

// The generated body's rules for one point of a top or coat: the torso and
// the legs, then off the middle the arm (then the torso again, which the
// arm's way out can lead into); a point still wedged between arm and torso
// leaves forward, back or up.
fw::Vec3 clear_generated_body(const FitBody& body, fw::Vec3 p, bool arm) {
  p = clear_generated_torso(body, p, 0.006f, 0.08f);
  p = clear_generated_leg(body, p, 0.006f, 0.03f);
  if (!arm && !(std::abs(p.x) > 0.1f && height_of(body, p) > 0.75f)) return p;
  const fw::Vec3 q = clear_generated_arm(body, p, 0.006f, 0.065f);
  if (!(q.x == p.x && q.z == p.z && q.y == p.y)) p = clear_generated_torso(body, q, 0.006f, 0.05f);
  return unwedge(body, p, 0.004f);
}

void clear_of_body(GarmentMeshBuilder& mesh, const GarmentSpec& spec, const FitBody& body,
                   const OutfitContext& outfit) {
  const auto slot = static_cast<GarmentSlot>(spec.slot);
  const std::size_t n = mesh.positions.size();
  switch (slot) {
    case GarmentSlot::Top:
      if (outfit.double_tailored_coat) return;
      for (std::size_t v = 0; v < n; ++v) {
        fw::Vec3& p = mesh.positions[v];
        const bool arm = v < mesh.sway_aux.size() && mesh.sway_aux[v] > 0.0f;
        const float h = height_of(body, p);
        p = clear_neck_base(body, p, h);
        p = clear_armhole(body, p, arm);
        if (!arm) p = route_side_under_arm(body, p, h);
        p = clear_generated_body(body, p, arm);
      }
      return;
    case GarmentSlot::Coat:
      for (std::size_t v = 0; v < n; ++v) {
        fw::Vec3& p = mesh.positions[v];
        const bool arm = v < mesh.sway_aux.size() && mesh.sway_aux[v] > 0.0f;
        const float h = height_of(body, p);
        p = clear_neck_base(body, p, h);
        if (arm) {
          p = clear_coat_sleeve(body, p);
        } else {
          p = clear_calf(body, p, h);
          p = route_side_under_arm(body, p, h);
        }
        p = clear_generated_body(body, p, arm);
      }
      return;
    case GarmentSlot::Backpack:
      // The straps over the shoulders and the bag's face on the back.
      for (fw::Vec3& p : mesh.positions) p = clear_generated_torso(body, p, 0.005f, 0.03f);
      return;
    case GarmentSlot::Shoes:
      // Out of the foot and the leg, twice: at the ankle the way out of
      // one can lead into the other.
      for (fw::Vec3& p : mesh.positions)
        for (int pass = 0; pass < 2; ++pass) {
          p = clear_generated_foot(body, p, 0.004f);
          p = clear_generated_leg(body, p, 0.005f, 0.05f);
        }
      return;
    default: return;
  }
}

}  // namespace kelvo::garments::fit
