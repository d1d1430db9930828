#include "kelvo/digitaltwin/garments/body_clearance.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "fw/math/float.hpp"
#include "garment_data_blob.hpp"
#include "vector_rules.hpp"

namespace kelvo::garments {

using Table = std::span<const std::int16_t, BODY_SURFACE_VALUES>;
using detail::clamp01;

std::span<const std::int16_t, BODY_SURFACE_VALUES> body_surface(bool female) noexcept {
  return Table(detail::body_surface_table(female), BODY_SURFACE_VALUES);
}

namespace {

constexpr float MM = 0.001f;
constexpr float TWO_PI = 6.2831855f;

// The library's atan2f (a wrapper around a float atan with its own range
// reduction) took about a seventh of a trouser build, once per ring-cleared
// point; this one inlines into the clearance and is about twice as fast. Its results differ
// from the library's in the last bit for a few per cent of directions.
inline float azimuth(float x, float z) noexcept {
  // atan(num / den) on [0, 1] for the octant nearest the axis, reduced
  // further to |t| <= tan(pi / 8) about pi / 4; t p(t^2) is a Chebyshev fit
  // of atan on that range (error under 1e-11), far below a float's rounding.
  constexpr double C0 = 0.99999999997839877638, C1 = -0.33333332097609385878, C2 = 0.19999883856551302778,
                   C3 = -0.14281588772654124125, C4 = 0.11040489227218240327, C5 = -0.084561928869404960153,
                   C6 = 0.047073481419680201663;
  constexpr double TAN_PI_8 = 0.41421356237309504880, PI_4 = 0.78539816339744830962,
                   PI_2 = 1.57079632679489661923, PI = 3.14159265358979323846;
  const double ax = std::fabs(static_cast<double>(x)), az = std::fabs(static_cast<double>(z));
  const double num = std::min(ax, az), den = std::max(ax, az);
  const bool upper = num > TAN_PI_8 * den;
  const double top = upper ? num - den : num;
  const double bottom = upper ? num + den : (den > 0.0 ? den : 1.0);
  const double t = top / bottom;
  const double s = t * t, s2 = s * s, s4 = s2 * s2;
  const double p = (C0 + C1 * s) + (C2 + C3 * s) * s2 + ((C4 + C5 * s) + C6 * s2) * s4;
  double r = (upper ? PI_4 : 0.0) + t * p;
  r = ax > az ? PI_2 - r : r;
  r = std::signbit(z) ? PI - r : r;
  return std::copysign(static_cast<float>(r), x);
}

float metres(Table t, std::size_t index) { return static_cast<float>(t[index]) * MM; }

// Bilinear over a row-major field of `cols` values per row; (i, j) = floor
// of the grid coordinates, which the caller has range-checked.
float bilinear(Table t, std::size_t start, std::size_t cols, float gx, float gy) {
  const float fi = std::floor(gx), fj = std::floor(gy);
  const auto i = fw::saturating_cast<std::size_t>(fi);
  const auto j = fw::saturating_cast<std::size_t>(fj);
  const float fx = gx - fi, fy = gy - fj;
  const auto v = [&](std::size_t ii, std::size_t jj) { return metres(t, start + jj * cols + ii); };
  return (1.0f - fy) * (v(i, j) * (1.0f - fx) + v(i + 1, j) * fx) +
         fy * (v(i, j + 1) * (1.0f - fx) + v(i + 1, j + 1) * fx);
}

bool in_range(float g, float hi) { return g >= 0.0f && g < hi; }

float sign_of(float x) { return std::copysign(1.0f, x); }

bool ring_in_table(std::int32_t r) { return r >= 0 && static_cast<std::size_t>(r) + 1 < SURFACE_RINGS; }

// The centre of rings r and r + 1 at fraction f (r in the table).
std::pair<float, float> ring_centre(Table table, std::int32_t r, float f) {
  const std::size_t r0 = static_cast<std::size_t>(r) * SURFACE_RING_STRIDE;
  const std::size_t r1 = r0 + SURFACE_RING_STRIDE;
  return {metres(table, r0) * (1.0f - f) + metres(table, r1) * f,
          metres(table, r0 + 1) * (1.0f - f) + metres(table, r1 + 1) * f};
}

// clear_ring with the target (tx, tz) worked out by `target()` only when
// the result depends on it. With no gain (g = 0) the target term is a zero
// whose sign is the target distance's: it wins only over a negative reach,
// and then moves p by a signed zero, which changes nothing unless x or z
// of p is itself zero. Everywhere else the target, and the turn it costs a
// caller (an arc tangent, a sine and a cosine), is never needed.
//
// `clear_beyond` (metres from the ring centre) is a distance past which no
// radius of the two rings can reach: with no gain a point farther out than
// it stays where it is, and its direction's arc tangent is not needed.
//
// The ring centre (cx, cz) of rings r, r + 1 (r in the table) at fraction f
// is given: a ring of samples at one height works it out once.
template <class Target>
fw::Vec3 clear_ring_about(Table table, std::int32_t r, float f, float cx, float cz, fw::Vec3 p, Target target,
                          float g, float m, float clear_beyond) {
  const std::size_t r0 = static_cast<std::size_t>(r) * SURFACE_RING_STRIDE;
  const std::size_t r1 = r0 + SURFACE_RING_STRIDE;
  const float ox = p.x - cx, oz = p.z - cz;
  const float d = std::sqrt(ox * ox + oz * oz);
  // The reach below is negative for every direction, and with no gain a
  // negative reach returns p unless x or z of p is zero.
  if (g == 0.0f && d > clear_beyond && p.x != 0.0f && p.z != 0.0f) return p;
  const bool has_direction = detail::has_finite_positive_reciprocal(d);
  float nx = 0.0f, nz = 0.0f;
  if (has_direction) {
    nx = ox / d;
    nz = oz / d;
  }

  // The azimuth of n is that of (ox, oz), which it scales by 1 / d: taken
  // from the offset it does not wait for the root and the divisions. A
  // point without a direction has azimuth 0, as atan2(0, 0). atan2 lies in
  // [-pi, pi], inside one turn, where fmod by a turn is the identity; only
  // the negative half needs the turn added.
  float az = has_direction ? azimuth(ox, oz) : 0.0f;
  if (az < 0.0f) az += TWO_PI;
  const float a = az * 7.6394372f;
  const float fk = detail::exact_floor(a);
  const std::int32_t k = fw::saturating_cast<std::int32_t>(fk);
  // k is 0..47 but for az rounding to a whole turn (48); the wrap by
  // remainders is only taken off that path, with the same sectors.
  std::size_t k0, k1;
  if (k >= 0 && k < 47) {
    k0 = static_cast<std::size_t>(k);
    k1 = k0 + 1;
  } else {
    k0 = static_cast<std::size_t>(((k % 48) + 48) % 48);
    k1 = static_cast<std::size_t>((((k + 1) % 48) + 48) % 48);
  }
  const float fa = a - fk;

  const std::int16_t q00 = table[r0 + 2 + k0], q10 = table[r1 + 2 + k0];
  const std::int16_t q01 = table[r0 + 2 + k1], q11 = table[r1 + 2 + k1];
  if (q00 <= 0 || q10 <= 0 || q01 <= 0 || q11 <= 0) return p;
  const float rk0 = static_cast<float>(q00) * MM * (1.0f - f) + static_cast<float>(q10) * MM * f;
  const float rk1 = static_cast<float>(q01) * MM * (1.0f - f) + static_cast<float>(q11) * MM * f;
  const float radius = rk0 * (1.0f - fa) + rk1 * fa;

  const float reach = std::min(0.026f, radius + 0.007f - d);
  if (g == 0.0f && !(reach < 0.0f && (p.x == 0.0f || p.z == 0.0f))) {
    if (reach < 0.0f) return p;  // moved by a signed zero: x and z are not zero
    return {p.x + nx * reach, p.y, p.z + nz * reach};
  }
  const auto [tx, tz] = target();
  const float proj = nx * (tx - cx) + nz * (tz - cz);
  const float push = std::max(reach, g * std::min(0.026f, std::max(-m, radius - proj)));
  return {p.x + nx * push, p.y, p.z + nz * push};
}

// The same, working out the ring centre; rings outside the table leave p.
template <class Target>
fw::Vec3 clear_ring_towards(Table table, std::int32_t r, float f, fw::Vec3 p, Target target, float g, float m,
                            float clear_beyond = std::numeric_limits<float>::infinity()) {
  if (!ring_in_table(r)) return p;
  const auto [cx, cz] = ring_centre(table, r, f);
  return clear_ring_about(table, r, f, cx, cz, p, target, g, m, clear_beyond);
}


// The largest radius of each ring of a table, in table units.
using RingMaxima = std::array<std::int16_t, SURFACE_RINGS>;

RingMaxima ring_maxima(Table table) {
  RingMaxima out{};
  for (std::size_t r = 0; r < SURFACE_RINGS; ++r) {
    const std::size_t start = r * SURFACE_RING_STRIDE + 2;
    out[r] = *std::max_element(table.begin() + static_cast<std::ptrdiff_t>(start),
                               table.begin() + static_cast<std::ptrdiff_t>(start + SURFACE_RING_STRIDE - 2));
  }
  return out;
}

const RingMaxima& body_ring_maxima(bool female) {
  static const RingMaxima male_maxima = ring_maxima(body_surface(false));
  static const RingMaxima female_maxima = ring_maxima(body_surface(true));
  return female ? female_maxima : male_maxima;
}

// A distance from the centre of rings r and r + 1 beyond which the leg
// clearance's reach (radius + 7 mm - distance) is negative whatever the
// direction: their largest radius, the 7 mm and a margin of 0.1 mm, far
// above the rounding of the interpolated radius.
float leg_clear_beyond(bool female, std::int32_t r) {
  if (r < 0 || static_cast<std::size_t>(r) + 1 >= SURFACE_RINGS) return std::numeric_limits<float>::infinity();
  const RingMaxima& maxima = body_ring_maxima(female);
  const auto i = static_cast<std::size_t>(r);
  return static_cast<float>(std::max(maxima[i], maxima[i + 1])) * MM + 0.0071f;
}

}  // namespace

namespace fit {

float ring_azimuth(float x, float z) noexcept { return azimuth(x, z); }

fw::Vec3 clear_ring(Table table, std::int32_t r, float f, fw::Vec3 p, float tx, float tz, float g, float m) {
  return clear_ring_towards(
      table, r, f, p, [tx, tz] { return std::pair{tx, tz}; }, g, m);
}


fw::Vec3 clear_torso(const FitBody& body, fw::Vec3 p, float h, float a, float g) {
  if (!in_torso_band(h)) return p;
  return clear_torso(body, p, h, a, g, fit::body_outline_at(body, h));
}

fw::Vec3 clear_torso(const FitBody& body, fw::Vec3 p, float h, float a, float g, const BodyOutline& o) {
  if (!in_torso_band(h)) return p;
  return clear_torso(body, p, h, TorsoTurn::of(a), g, o);
}

TorsoTurn TorsoTurn::of(float a) noexcept { return of_sine_cosine(std::sin(a), std::cos(a)); }

TorsoTurn TorsoTurn::of_sine_cosine(float s, float c) noexcept {
  TorsoTurn t;
  t.s = s;
  t.c = c;
  // sign * |x|^0.89: the sign is exact, so the product it later joins in
  // rounds the same whichever factor it is folded into.
  t.sx = sign_of(t.s) * std::pow(std::abs(t.s), 0.89f);
  t.cz = sign_of(t.c) * std::pow(std::abs(t.c), 0.89f);
  return t;
}

fw::Vec3 clear_torso(const FitBody& body, fw::Vec3 p, float h, const TorsoTurn& turn, float g, const BodyOutline& o) {
  if (!in_torso_band(h)) return p;
  const float band = clamp01(std::min((h - 0.83f) / 0.055f, (1.35f - h) / 0.086f));
  const float upper = clamp01((h - 1.2f) / 0.12f);
  const float s = turn.s;
  const float s2 = s * s;
  const float w = band * (1.0f - 0.75f * (s2 * s2) * upper);

  const float zc = (o.back_z + o.front_z) / 2.0f;
  const float tx = o.half_width * turn.sx;
  const float tz = zc + (o.front_z - zc) * turn.cz;

  const float rings = (h - 0.83f) / 0.015f;
  const float ring = detail::exact_floor(rings);
  const fw::Vec3 q = clear_ring(body_surface(body.is_female()), fw::saturating_cast<std::int32_t>(ring),
                                rings - ring, p, tx, tz, g, 0.044f);
  return p * (1.0f - w) + q * w;
}

fw::Vec3 clear_leg(const FitBody& body, fw::Vec3 p, float h, float side) {
  return clear_leg(body, p, h, side, fit::body_section_at(body, h, side));
}

namespace {

// Rings r, r + 1 and the fraction between them of the leg clearance at
// height h in [0.075, 0.755) on one side.
inline std::pair<std::int32_t, float> leg_ring_at(float h, float side) {
  const float steps = (h - 0.075f) / 0.02f;
  const float k = std::min(detail::exact_floor(steps), 33.0f);
  const std::int32_t base = side < 0.0f ? 39 : 74;
  return {base + fw::saturating_cast<std::int32_t>(k), steps - k};
}

// The ring-cleared point q of p, 9 mm further out from the section centre,
// blended over p with the leg clearance's weight.
inline fw::Vec3 leg_lift_and_blend(fw::Vec3 p, fw::Vec3 q, float dx, float dz, float w) {
  const float len = std::sqrt(dx * dx + dz * dz);
  float ox = 0.0f, oz = 0.0f;
  if (detail::has_finite_positive_reciprocal(len)) {
    ox = dx / len * 0.009f;
    oz = dz / len * 0.009f;
  }
  return fw::Vec3{q.x + ox, q.y, q.z + oz} * w + p * (1.0f - w);
}

float leg_weight(float h) { return clamp01((h - 0.075f) / 0.12f) * clamp01((0.79f - h) / 0.11f); }

}  // namespace

// One point: the ring work stays in one pass (the per-row band below is for
// rings of samples at one height).
fw::Vec3 clear_leg(const FitBody& body, fw::Vec3 p, float h, float side, const LegSection& s) {
  const float dx = p.x - s.centre_x, dz = p.z - s.centre_z;
  fw::Vec3 q = p;
  if (h >= 0.075f && h < 0.755f) {
    // The point on the section at the point's own turn; with no gain the
    // ring rarely needs it.
    const auto on_section = [&] {
      const float a = std::atan2(dx, dz);
      return std::pair{std::sin(a) * s.radius_x + s.centre_x, std::cos(a) * s.radius_z + s.centre_z};
    };
    const auto [ring, frac] = leg_ring_at(h, side);
    q = clear_ring_towards(body_surface(body.is_female()), ring, frac, p, on_section, 0.0f, 0.025f,
                           leg_clear_beyond(body.is_female(), ring));
  }
  return leg_lift_and_blend(p, q, dx, dz, leg_weight(h));
}

LegClearanceBand leg_clearance_band(const FitBody& body, float h, float side) {
  LegClearanceBand band;
  band.female = body.is_female();
  if (h >= 0.075f && h < 0.755f) {
    const auto [ring, frac] = leg_ring_at(h, side);
    band.in_rings = true;
    band.fraction = frac;
    band.ring = ring;
    band.beyond = leg_clear_beyond(band.female, band.ring);
    band.ring_in_table = ring_in_table(band.ring);
    if (band.ring_in_table) {
      const auto [cx, cz] = ring_centre(body_surface(band.female), band.ring, band.fraction);
      band.centre_x = cx;
      band.centre_z = cz;
    }
  }
  band.weight = leg_weight(h);
  return band;
}

fw::Vec3 clear_ring(const LegClearanceBand& band, fw::Vec3 p, float tx, float tz, float g, float m) {
  if (!band.in_rings || !band.ring_in_table) return p;
  return clear_ring_about(
      body_surface(band.female), band.ring, band.fraction, band.centre_x, band.centre_z, p,
      [tx, tz] { return std::pair{tx, tz}; }, g, m, std::numeric_limits<float>::infinity());
}

fw::Vec3 clear_leg(fw::Vec3 p, const LegSection& s, const LegClearanceBand& band) {
  const float dx = p.x - s.centre_x, dz = p.z - s.centre_z;
  fw::Vec3 q = p;
  if (band.in_rings && band.ring_in_table) {
    // As in the per-point clearance above.
    const auto on_section = [&] {
      const float a = std::atan2(dx, dz);
      return std::pair{std::sin(a) * s.radius_x + s.centre_x, std::cos(a) * s.radius_z + s.centre_z};
    };
    q = clear_ring_about(body_surface(band.female), band.ring, band.fraction, band.centre_x, band.centre_z, p,
                         on_section, 0.0f, 0.025f, band.beyond);
  }
  return leg_lift_and_blend(p, q, dx, dz, band.weight);
}

fw::Vec3 clear_arm(const FitBody& body, fw::Vec3 p, float h, float w) {
  const float side = sign_of(p.x);
  const auto centre = [&](float t) {
    const ArmSection a = fit::arm_section_at(body, t, side);
    return fw::Vec3{a.centre_x, a.centre_y, a.centre_z};
  };
  const fw::Vec3 c0 = centre(0.0f), c1 = centre(0.49f);
  const fw::Vec3 axis = c1 - c0;
  const float axis_sq = axis.length_squared();
  const float t = clamp01((p - c0).dot(axis) / axis_sq) * 0.49f;
  const fw::Vec3 c = centre(t);
  const fw::Vec3 r0 = p - c;
  const fw::Vec3 r = r0 - axis * (r0.dot(axis) / axis_sq);
  const fw::Vec3 o = detail::normalise_or(r, {0.0f, 0.0f, 0.0f}) * 0.012f;
  const float band = clamp01((h - 1.09f) / 0.1f) * clamp01((1.38f - h) / 0.1f);
  return p + o * w * band;
}

fw::Vec3 clear_shoulder(const FitBody& body, fw::Vec3& p, float u) {
  const float gx = (std::abs(p.x) - 0.065f) / 0.0075f;
  const float gy = (p.z + 0.115f) / 0.0075f;
  if (!in_range(gx, 14.0f) || !in_range(gy, 36.0f)) return p;
  const float top = bilinear(body_surface(body.is_female()), SURFACE_SHOULDER_START, 15, gx, gy);
  const float e = clamp01(std::min(u, 1.0f - u) / 0.16f);
  const float lift = detail::clampf(top + 0.008f - p.y, 0.0f, 0.07f);
  p.y = p.y + (3.0f - 2.0f * e) * e * e * lift;
  return p;
}

fw::Vec3 clear_back(const FitBody& body, fw::Vec3 p, float m) {
  if (!(p.z < -0.008f)) return p;
  const float hy = body.is_female() ? p.y / FEMALE_HEIGHT_SCALE : p.y;
  const float ax = std::abs(p.x);
  const float gx = ax / 0.008f;
  const float gy = (hy - 1.11f) / 0.012f;
  if (!in_range(gx, 34.0f) || !in_range(gy, 27.0f)) return p;
  const Table table = body_surface(body.is_female());
  const auto i = fw::saturating_cast<std::size_t>(std::floor(gx));
  const auto j = fw::saturating_cast<std::size_t>(std::floor(gy));
  for (std::size_t jj = j; jj <= j + 1; ++jj)
    for (std::size_t ii = i; ii <= i + 1; ++ii)
      if (table[SURFACE_BACK_START + jj * 35 + ii] > 1000) return p;
  const float zs = bilinear(table, SURFACE_BACK_START, 35, gx, gy);
  const float blade = std::min(clamp01((ax - 0.075f) / 0.052f), clamp01((0.272f - ax) / 0.025f));
  const float push = detail::clampf(0.03f * blade + m + (p.z - zs), 0.0f, 0.049f);
  const float w = std::min({clamp01(std::min((hy - 1.11f) / 0.059f, (1.434f - hy) / 0.055f)),
                            clamp01((0.272f - ax) / 0.035f), clamp01((-0.008f - p.z) / 0.035f)});
  return {p.x, p.y, p.z - w * push};
}

fw::Vec3 clear_foot(std::uint8_t female, fw::Vec3 p) {
  const float gx = (std::abs(p.x) - 0.055f) / 0.005f;
  const float gy = (p.z - 0.015f) / 0.005f;
  if (!in_range(gx, 50.0f) || !in_range(gy, 40.0f)) return p;
  const std::size_t start = p.x > 0.0f ? SURFACE_FOOT_POS_START : SURFACE_FOOT_NEG_START;
  const float top = bilinear(body_surface(female != 0), start, 51, gx, gy);
  const float lift = std::min(0.03f, std::max(top + 0.006f - p.y, 0.0f));
  const float w = clamp01(gy * 0.25f) * clamp01((p.y - 0.013f) / 0.012f);
  return {p.x, p.y + lift * w, p.z};
}

}  // namespace fit

namespace {

// The plan a foot field covers, per row: the first and the last column that
// holds a sample (|x| = 0.055 + 0.005 i), first > last for a row off the
// foot. A scanned foot is drawn as loops through these rows, joined by
// straight edges, so between two rows its span in x runs linearly.
struct FootPlan {
  std::array<std::int16_t, 41> first{}, last{};
  // The first row with samples (41 for none); for each row, the last row
  // at or before it with samples (-1 for none) and the next row after it
  // with samples (41 for none), so a lookup reads no more than two rows.
  std::int32_t front = 41;
  std::array<std::int32_t, 41> at_or_before{}, after{};
};

FootPlan foot_plan(Table table, std::size_t start) {
  FootPlan plan;
  for (std::size_t j = 0; j < 41; ++j) {
    std::int16_t lo = 51, hi = -1;
    for (std::size_t i = 0; i < 51; ++i)
      if (table[start + j * 51 + i] > 0) {
        lo = std::min(lo, static_cast<std::int16_t>(i));
        hi = std::max(hi, static_cast<std::int16_t>(i));
      }
    plan.first[j] = lo;
    plan.last[j] = hi;
  }
  const auto on = [&](std::int32_t j) { return plan.first[static_cast<std::size_t>(j)] < plan.last[static_cast<std::size_t>(j)]; };
  std::int32_t seen = -1;
  for (std::int32_t j = 0; j < 41; ++j) {
    if (on(j)) seen = j;
    plan.at_or_before[static_cast<std::size_t>(j)] = seen;
  }
  std::int32_t ahead = 41;
  for (std::int32_t j = 40; j >= 0; --j) {
    plan.after[static_cast<std::size_t>(j)] = ahead;
    if (on(j)) ahead = j;
  }
  plan.front = ahead;
  return plan;
}

const FootPlan& body_foot_plan(bool female, bool positive) {
  static const std::array<FootPlan, 4> plans = {
      foot_plan(body_surface(false), SURFACE_FOOT_NEG_START), foot_plan(body_surface(false), SURFACE_FOOT_POS_START),
      foot_plan(body_surface(true), SURFACE_FOOT_NEG_START), foot_plan(body_surface(true), SURFACE_FOOT_POS_START)};
  return plans[(female ? 2 : 0) + (positive ? 1 : 0)];
}

float foot_column_x(float i) { return 0.055f + 0.005f * i; }

}  // namespace

namespace fit {

FootSpan foot_span(std::uint8_t female, float side, float z, float heel_z) {
  const FootPlan& plan = body_foot_plan(female != 0, side > 0.0f);
  if (plan.front == 41) return {};
  const auto row_z = [](std::int32_t j) { return 0.015f + 0.005f * static_cast<float>(j); };
  const auto lo_of = [&](std::int32_t j) { return static_cast<float>(plan.first[static_cast<std::size_t>(j)]); };
  const auto hi_of = [&](std::int32_t j) { return static_cast<float>(plan.last[static_cast<std::size_t>(j)]); };
  if (!(z >= row_z(plan.front))) {
    // Behind the first measured row the heel closes on that row's span
    // narrowed to 0.8, at the heel's depth, about the heel's own centre
    // line: the row's middle less the turn-out between the two depths.
    if (!(z >= heel_z) || !(heel_z < row_z(plan.front))) return {};
    const float t = (z - heel_z) / (row_z(plan.front) - heel_z);
    const float lo = foot_column_x(lo_of(plan.front)), hi = foot_column_x(hi_of(plan.front));
    const float turn = foot_turn_out(female, row_z(plan.front)) - foot_turn_out(female, heel_z);
    const float mid = 0.5f * (lo + hi) - turn * (1.0f - t), half = 0.5f * (hi - lo) * (0.8f + 0.2f * t);
    return {.on = true, .inner = mid - half, .outer = mid + half};
  }
  const float steps = std::min((z - 0.015f) / 0.005f, 40.0f);
  const std::int32_t a = std::max(plan.at_or_before[static_cast<std::size_t>(steps)], plan.front);
  const std::int32_t b = plan.after[static_cast<std::size_t>(a)];
  if (b == 41) {
    if (z > row_z(a)) return {};
    return {.on = true, .inner = foot_column_x(lo_of(a)), .outer = foot_column_x(hi_of(a))};
  }
  const float t = (z - row_z(a)) / (row_z(b) - row_z(a));
  return {.on = true,
          .inner = foot_column_x(lo_of(a) * (1.0f - t) + lo_of(b) * t),
          .outer = foot_column_x(hi_of(a) * (1.0f - t) + hi_of(b) * t)};
}

namespace {

// Whether (x, z) lies within `margin` of the foot's plan on its side.
bool near_foot_plan(std::uint8_t female, float x, float z, float heel_z, float margin) {
  const float side = x > 0.0f ? 1.0f : -1.0f;
  for (const float dz : {0.0f, -margin, margin}) {
    const FootSpan span = foot_span(female, side, z + dz, heel_z);
    if (span.on && std::abs(x) > span.inner - margin && std::abs(x) < span.outer + margin) return true;
  }
  return false;
}

}  // namespace

fw::Vec3 clear_foot_plan(std::uint8_t female, fw::Vec3 p, float centre_x, float centre_z, float heel_z, float margin) {
  const float ox = p.x - centre_x, oz = p.z - centre_z;
  const float d = std::sqrt(ox * ox + oz * oz);
  if (!detail::has_finite_positive_reciprocal(d) || !near_foot_plan(female, p.x, p.z, heel_z, margin)) return p;
  // Out along the direction from the centre, at most 8 cm: 2 mm steps to
  // the first point clear of the plan, then halved twice between it and
  // the step before, so the point lands within half a millimetre of the
  // nearest clear one. A plan point never passes one of its neighbours on
  // the way.
  const auto at = [&](float reach) {
    const float k = (d + reach) / d;
    return std::pair{centre_x + ox * k, centre_z + oz * k};
  };
  for (int step = 1; step <= 40; ++step) {
    const float reach = 0.002f * static_cast<float>(step);
    auto [x, z] = at(reach);
    if (near_foot_plan(female, x, z, heel_z, margin)) continue;
    float lo = reach - 0.002f, hi = reach;
    for (int half = 0; half < 2; ++half) {
      const float mid = 0.5f * (lo + hi);
      const auto [mx, mz] = at(mid);
      if (near_foot_plan(female, mx, mz, heel_z, margin)) {
        lo = mid;
      } else {
        hi = mid;
        x = mx;
        z = mz;
      }
    }
    return {x, p.y, z};
  }
  return p;
}

}  // namespace fit

}  // namespace kelvo::garments
