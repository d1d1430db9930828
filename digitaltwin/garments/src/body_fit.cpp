/*
 * Gives the body's arm, leg and torso cross-sections at a requested position by linear
 * interpolation in fixed tables, one per sex. The three section functions pick the table from the
 * body and share one lookup, so they differ just in how they unpack the row. Nothing is stored
 * between calls, and positions past a table's ends get its end row.
 */
#include "kelvo/digitaltwin/garments/body_fit.hpp"

#include <array>
#include <cstddef>

namespace kelvo::garments {

namespace {

// One table row: the position it applies to, then N values in the order named above the tables.
// Knots must rise strictly, since lookup bisects them and divides by the gap between neighbours.
template <std::size_t N>
struct Row {
  float knot;
  std::array<float, N> v;
};

// Arm: knot along the arm; centre x (positive side), centre y, centre z, A, B.
constexpr Row<5> ARM_MALE[] = {
    {0.0f, {0.173f, 1.355f, -0.003f, 0.065f, 0.069f}},
    {0.2f, {0.22f, 1.263f, -0.004f, 0.068f, 0.071f}},
    {0.43f, {0.268f, 1.145f, -0.009f, 0.063f, 0.065f}},
    {0.64f, {0.319f, 1.033f, 0.004f, 0.054f, 0.053f}},
    {0.86f, {0.366f, 0.927f, 0.038f, 0.045f, 0.045f}},
    {1.05f, {0.391f, 0.864f, 0.078f, 0.034f, 0.054f}},
};
constexpr Row<5> ARM_FEMALE[] = {
    {0.0f, {0.17f, 1.321f, 0.002f, 0.05f, 0.051f}},
    {0.2f, {0.203f, 1.231f, -0.01f, 0.061f, 0.061f}},
    {0.43f, {0.233f, 1.122f, -0.031f, 0.057f, 0.058f}},
    {0.64f, {0.281f, 1.017f, -0.022f, 0.052f, 0.044f}},
    {0.86f, {0.331f, 0.915f, 0.005f, 0.043f, 0.039f}},
    {1.05f, {0.365f, 0.853f, 0.042f, 0.032f, 0.045f}},
};

// Leg: male-scale height; centre x (positive side), centre z, rx, rz.
constexpr Row<4> LEG_MALE[] = {
    {0.07f, {0.182f, -0.038f, 0.046f, 0.069f}}, {0.15f, {0.169f, -0.059f, 0.037f, 0.048f}},
    {0.25f, {0.162f, -0.056f, 0.049f, 0.054f}}, {0.35f, {0.155f, -0.051f, 0.059f, 0.065f}},
    {0.45f, {0.133f, -0.015f, 0.057f, 0.068f}}, {0.55f, {0.117f, 0.008f, 0.066f, 0.073f}},
    {0.65f, {0.105f, 0.015f, 0.087f, 0.089f}},  {0.75f, {0.099f, 0.028f, 0.098f, 0.101f}},
    {0.8f, {0.094f, 0.019f, 0.101f, 0.117f}},
};
constexpr Row<4> LEG_FEMALE[] = {
    {0.07f, {0.129f, -0.022f, 0.04f, 0.072f}},  {0.15f, {0.125f, -0.041f, 0.033f, 0.042f}},
    {0.25f, {0.122f, -0.039f, 0.053f, 0.05f}},  {0.35f, {0.121f, -0.034f, 0.058f, 0.056f}},
    {0.45f, {0.108f, -0.005f, 0.057f, 0.061f}}, {0.55f, {0.105f, 0.01f, 0.066f, 0.069f}},
    {0.65f, {0.103f, 0.016f, 0.076f, 0.082f}},  {0.75f, {0.098f, 0.018f, 0.091f, 0.1f}},
    {0.8f, {0.099f, 0.004f, 0.091f, 0.114f}},
};

// Outline: male-scale height; half width, back z, front z.
constexpr Row<3> OUTLINE_MALE[] = {
    {0.19f, {0.208f, -0.111f, 0.04f}},  {0.47f, {0.199f, -0.11f, 0.067f}},  {0.62f, {0.197f, -0.074f, 0.108f}},
    {0.75f, {0.195f, -0.078f, 0.124f}}, {0.83f, {0.183f, -0.112f, 0.132f}}, {0.9f, {0.163f, -0.105f, 0.129f}},
    {0.96f, {0.16f, -0.081f, 0.136f}},  {1.02f, {0.153f, -0.073f, 0.139f}}, {1.12f, {0.165f, -0.085f, 0.146f}},
    {1.22f, {0.185f, -0.109f, 0.147f}}, {1.31f, {0.18f, -0.11f, 0.112f}},   {1.38f, {0.177f, -0.093f, 0.079f}},
    {1.44f, {0.066f, -0.054f, 0.097f}},
};
constexpr Row<3> OUTLINE_FEMALE[] = {
    {0.19f, {0.171f, -0.091f, 0.033f}}, {0.47f, {0.174f, -0.086f, 0.066f}}, {0.62f, {0.179f, -0.071f, 0.093f}},
    {0.75f, {0.184f, -0.102f, 0.104f}}, {0.83f, {0.182f, -0.117f, 0.106f}}, {0.9f, {0.169f, -0.115f, 0.115f}},
    {0.96f, {0.154f, -0.082f, 0.139f}}, {1.02f, {0.152f, -0.057f, 0.144f}}, {1.12f, {0.159f, -0.052f, 0.152f}},
    {1.22f, {0.179f, -0.068f, 0.165f}}, {1.31f, {0.174f, -0.083f, 0.113f}}, {1.38f, {0.173f, -0.079f, 0.089f}},
    {1.44f, {0.06f, -0.042f, 0.105f}},
};

// The one lookup rule of all three tables: interval by bisection over the
// knots smaller than x, clamped so the ends repeat the first / last row.
template <std::size_t N, std::size_t K>
std::array<float, N> lookup(const Row<N> (&rows)[K], float x) {
  std::size_t lo = 0, hi = K;  // count of knots < x, by bisection
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (rows[mid].knot < x)
      lo = mid + 1;
    else
      hi = mid;
  }
  // lo is 0 for x at or below the first knot and K above the last; the clamp keeps both i - 1 and
  // i valid rows, so a table needs at least two. Arm position 0.3 has two knots below it, so i =
  // 2, the span 0.2 to 0.43.
  std::size_t i = lo < 1 ? 1 : (lo > K - 1 ? K - 1 : lo);
  float t = (x - rows[i - 1].knot) / (rows[i].knot - rows[i - 1].knot);
  // Without this clamp, positions outside the table would extrapolate.
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  // NaN arguments clamp to the first row rather than spreading NaN.
  if (t != t) t = 0.0f;
  std::array<float, N> out{};
  // For arm position 0.3, t is 0.1 / 0.23, about 0.435, so the male centre x is 0.22 * 0.565 +
  // 0.268 * 0.435, about 0.241.
  for (std::size_t k = 0; k < N; ++k) out[k] = rows[i - 1].v[k] * (1.0f - t) + rows[i].v[k] * t;
  return out;
}

}  // namespace

namespace fit {

FitBody fit_body(std::uint8_t female, fw::Vec3 head_pivot_m) {
  return FitBody{.head_pivot = head_pivot_m, .female = female};
}

// side is expected to be -1 or 1: it mirrors the centre x, and any other size would scale it.
ArmSection arm_section_at(const FitBody& body, float t, float side) {
  const auto v = body.is_female() ? lookup(ARM_FEMALE, t) : lookup(ARM_MALE, t);
  return {side * v[0], v[1], v[2], v[3], v[4]};
}

// h must come in on the male scale for both sexes. It is looked up as given and only the returned
// height is scaled, so scaling it beforehand would pick the wrong row and scale twice.
LegSection body_section_at(const FitBody& body, float h, float side) {
  const auto v = body.is_female() ? lookup(LEG_FEMALE, h) : lookup(LEG_MALE, h);
  return {side * v[0], body.is_female() ? h * FEMALE_HEIGHT_SCALE : h, v[1], v[2], v[3]};
}

// Takes no side, since the half width and the two depths cover both halves of the torso.
BodyOutline body_outline_at(const FitBody& body, float h) {
  const auto v = body.is_female() ? lookup(OUTLINE_FEMALE, h) : lookup(OUTLINE_MALE, h);
  return {v[0], v[1], v[2]};
}

}  // namespace fit

}  // namespace kelvo::garments
