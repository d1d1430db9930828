/*
 * Pairs sample inputs with the outputs that the functions of functions.hpp compute for them, and
 * writes the result as JSON so that another implementation can be held against it. Each case in
 * the list goes through make to make_reference_case, which puts hand-picked edge rows first,
 * appends seeded random rows and then evaluates the whole list. Inputs and outputs travel as Vec4
 * whatever the function takes, so the lambdas unpack the arguments and choose which result
 * components to keep. reference_cases_json then prints the finished list. No state is shared
 * between cases, since each gets its own generator from its own seed.
 */
#include "kelvo/render/shader_reference/cases.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "kelvo/render/shader_reference/functions.hpp"

namespace kelvo::render::shader_reference {
namespace {

using Random = ReferenceRandom;
using Generate = std::function<Vec4(Random&)>;
using Evaluate = std::function<Vec4(Vec4)>;

// The circular flag is left false except by the two hue mixing cases, whose four outputs are all
// hues in turns, where 0 and 1 are the same angle.
ReferenceCase make(std::string name, float tolerance, std::vector<Vec4> table, std::uint32_t seed, const Generate& gen,
                   const Evaluate& eval, bool circular = false) {
  return make_reference_case(std::move(name), tolerance, std::move(table), seed, gen, eval, circular);
}

// Draws points in a cube and rejects those outside the unit ball, so that directions do not crowd
// towards the cube's corners. The number of draws per vector therefore varies.
Vec3 unit_vector(Random& r) {
  for (;;) {
    // Braces evaluate their elements left to right, so a seed always yields the same x, y, z.
    // Arguments of an ordinary call have no such fixed order.
    const Vec3 v{r.in(-1, 1), r.in(-1, 1), r.in(-1, 1)};
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // The lower bound keeps the division away from tiny lengths, where rounding would spoil the
    // unit length.
    if (l > 1e-3f && l <= 1.0f) return {v.x / l, v.y / l, v.z / l};
  }
}

Vec4 v4(Vec3 v, float w = 0) { return {v.x, v.y, v.z, w}; }
Vec3 xyz(Vec4 v) { return {v.x, v.y, v.z}; }

// A projective matrix whose w stays above 1.6 for points in [-4, 4]^3.
const Mat4 kViewMatrix{{{1.2f, 0.1f, 0.3f, 0.05f}, {-0.2f, 0.9f, 0.4f, -0.1f}, {0.3f, -0.5f, 1.1f, 0.2f}, {2, -1, 0.5f, 3}}};
// A reversed-z perspective projection (near 0.1) and its inverse.
const Mat4 kClipFromView{{{1.5f, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 0, -1}, {0, 0, 0.1f, 0}}};
// Undoes clip z = 0.1 w and clip w = -z: column 2 gives view w = 10 z and column 3 gives view z =
// -w. Depth 1 becomes (0, 0, -1, 10), so view z is -0.1, the near distance.
const Mat4 kViewFromClip{{{1 / 1.5f, 0, 0, 0}, {0, 0.5f, 0, 0}, {0, 0, 0, 10}, {0, 0, -1, 0}}};

// Draws four numbers even for the cases that ignore w, so those cases still use up four draws per
// row.
Vec4 random_point(Random& r) { return {r.in(-4, 4), r.in(-4, 4), r.in(-4, 4), r.in(-4, 4)}; }

// The test matrix of the inverse case: well away from singular.
Mat3 sample_matrix(Vec4 v) { return Mat3{{{2.0f, v.x, 0.0f}, {v.y, 3.0f, v.z}, {0.0f, v.w, 4.0f}}}; }

// JSON has no notation for infinity or NaN, so such values need the branch below.
void append_number(std::string& out, float f) {
  if (!std::isfinite(f)) {
    out += "null";  // never equal to anything: the check reports it
    return;
  }
  char buf[32];
  // Nine significant digits are enough to read a float back to the same bits. Negative zero prints
  // as -0, so the sign that some table rows rely on reaches the text.
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f));
  out += buf;
}

// Writes rows as nested arrays with all four components, unused ones included: one row (1, 2, 3,
// 4) gives [[1,2,3,4]], and an empty list gives [].
void append_rows(std::string& out, const std::vector<Vec4>& rows) {
  out += '[';
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ',';
    out += '[';
    append_number(out, rows[i].x), out += ',', append_number(out, rows[i].y), out += ',';
    append_number(out, rows[i].z), out += ',', append_number(out, rows[i].w);
    out += ']';
  }
  out += ']';
}

}  // namespace

// Adding, removing or moving a case leaves the random rows of the others alone. Changing a seed,
// or the number or order of draws in a generator lambda, changes that case's inputs and expected
// values.
std::vector<ReferenceCase> reference_cases() {
  std::vector<ReferenceCase> cases;

  // utils
  std::vector<Vec4> octants;
  // Covers the eight sign combinations; the four with negative z take the folded branch of the
  // octahedral mapping.
  for (float sx : {-1.0f, 1.0f})
    for (float sy : {-1.0f, 1.0f})
      for (float sz : {-1.0f, 1.0f}) {
        const Vec3 v{sx * 0.3f, sy * 0.5f, sz * 0.8f};
        const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        octants.push_back({v.x / l, v.y / l, v.z / l, 0});
      }
  // On the axes two components are exactly zero, which exercises the >= 0 tests: (0, 0, -1) must
  // encode to the corner (1, 1) and decode back.
  for (Vec3 axis : {Vec3{1, 0, 0}, Vec3{-1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, -1, 0}, Vec3{0, 0, 1}, Vec3{0, 0, -1}})
    octants.push_back(v4(axis));
  // The expected value is the decoded result, with its rounding, not the input vector itself.
  cases.push_back(make(
      "octahedral round trip", 1e-6f, octants, 12345, [](Random& r) { return v4(unit_vector(r)); },
      [](Vec4 v) { return v4(octahedral_decode(octahedral_encode(xyz(v)))); }));
  // Checks the encoded form, which a round trip alone cannot pin down. For (0.6, 0, -0.8) the
  // absolute sum is 1.4, the folded pair is (1, 0.5714), and the result is (1, 0.7857).
  cases.push_back(make(
      "octahedral_encode", 1e-6f, {{0, 0, -1, 0}, {0.6f, 0, -0.8f, 0}}, 23456, [](Random& r) { return v4(unit_vector(r)); },
      [](Vec4 v) {
        const Vec2 e = octahedral_encode(xyz(v));
        return Vec4{e.x, e.y, 0, 0};
      }));
  // The table row gives (1 - 3, -2 + 0.25, 0.5 + 0) = (-2, -1.75, 0.5).
  cases.push_back(make(
      "decompress_vertex_position", 1e-6f, {{-1, 1, 0, 0}}, 777,
      [](Random& r) { return Vec4{r.in(-1, 1), r.in(-1, 1), r.in(-1, 1), 0}; },
      [](Vec4 v) { return v4(decompress_vertex_position(v, {1.0f, -2.0f, 0.5f}, {3.0f, 0.25f, 8.0f})); }));
  // The table row gives (0.125 + 0, -0.5 + 4) = (0.125, 3.5).
  cases.push_back(make(
      "decompress_vertex_uv", 1e-6f, {{0, 1, 0, 0}}, 778, [](Random& r) { return Vec4{r.unit(), r.unit(), 0, 0}; },
      [](Vec4 v) {
        const Vec2 uv = decompress_vertex_uv({v.x, v.y}, {0.125f, -0.5f, 2.0f, 4.0f});
        return Vec4{uv.x, uv.y, 0, 0};
      }));
  // The first two rows differ only in the sign of zero and must agree: -0.0 >= 0 holds, so both
  // yield a tangent sign of +1. The third row yields -1 and the direction (0, 0, -1).
  cases.push_back(make(
      "octahedral_decode_tangent", 1e-6f, {{0.25f, -0.0f, 0, 0}, {0.25f, 0.0f, 0, 0}, {-1, -1, 0, 0}}, 779,
      [](Random& r) { return Vec4{r.in(-1, 1), r.in(-1, 1), 0, 0}; },
      [](Vec4 v) { return octahedral_decode_tangent({v.x, v.y}); }));

  // maths
  cases.push_back(make(
      "orthonormalize", 1e-6f, {{0, 0, -0.0f, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, -1, 0}, {1, 0, 0, 0}}, 780,
      [](Random& r) { return v4(unit_vector(r)); },
      [](Vec4 v) {
        const Mat3 m = orthonormalize(xyz(v));
        // Keeps the first basis vector and the y of the second. That y tells the two zero rows
        // apart: it is -1 for z = -0.0 and 1 for z = +0.0, so an implementation that ignores the
        // sign bit of zero differs here.
        return Vec4{m.c[0].x, m.c[0].y, m.c[0].z, m.c[1].y};
      }));
  cases.push_back(make(
      "quat_rotate", 1e-6f, {{0, 0, 0, 1}, {1, 0, 0, 0}}, 781,
      [](Random& r) { return Vec4{r.in(-1, 1), r.in(-1, 1), r.in(-1, 1), r.in(-1, 1)}; },
      [](Vec4 v) {
        // The stored inputs are not normalised, so whoever replays the case has to divide by the
        // length as well. The row (1, 0, 0, 0) is a half turn about x and gives (0.3, 0.4, -0.5).
        const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z + v.w * v.w);
        return v4(quat_rotate({v.x / l, v.y / l, v.z / l, v.w / l}, {0.3f, -0.4f, 0.5f}));
      }));
  // The rows are a miss, (-1, -1); a sphere behind the start, (-3, -1); and a sphere ahead, (1,
  // 3).
  cases.push_back(make(
      "ray_sphere_intersect", 1e-5f, {{2, 0, 1, 0}, {2, 1, 1, 0}, {2, -1, 1, 0}}, 782,
      [](Random& r) { return Vec4{r.in(1, 6), r.in(-1, 1), r.in(0, 4), 0}; },
      [](Vec4 v) {
        const Vec2 t = ray_sphere_intersect(v.x, v.y, v.z);
        return Vec4{t.x, t.y, 0, 0};
      }));
  // Both approximations share the case, in x and y. The row -0.0 takes the same branch as +0.0,
  // since the sign is tested with >= 0.
  cases.push_back(make(
      "fast_acos", 1e-6f, {{-1, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {-0.0f, 0, 0, 0}}, 783,
      [](Random& r) { return Vec4{r.in(-1, 1), 0, 0, 0}; },
      [](Vec4 v) { return Vec4{fast_acos(v.x), fast_acos_4(v.x), 0, 0}; }));
  // The first input component is y and the second is x, in the argument order of fast_atan2.
  cases.push_back(make(
      "fast_atan2", 1e-6f, {{1, 0, 0, 0}, {0, 1, 0, 0}, {-1, -1, 0, 0}, {1, -1, 0, 0}}, 784,
      [](Random& r) { return Vec4{r.in(-1, 1), r.in(-1, 1), 0, 0}; },
      [](Vec4 v) { return Vec4{fast_atan2(v.x, v.y), 0, 0, 0}; }));
  // The determinant is 24 - 4 v.x v.y - 2 v.z v.w, so inputs within 0.5 keep it between 22.5 and
  // 25.5. The zero row leaves a diagonal of 2, 3, 4, whose inverse starts with 0.5.
  cases.push_back(make(
      "inverse_mat3x3", 1e-5f, {{0, 0, 0, 0}}, 785,
      [](Random& r) { return Vec4{r.in(-0.5f, 0.5f), r.in(-0.5f, 0.5f), r.in(-0.5f, 0.5f), r.in(-0.5f, 0.5f)}; },
      [](Vec4 v) {
        const Mat3 inv = inverse_mat3x3(sample_matrix(v));
        return Vec4{inv.c[0].x, inv.c[0].y, inv.c[0].z, inv.c[1].x};
      }));

  cases.push_back(make(
      "affine2_to_square and mat4x4_to_mat3x3", 1e-7f, {{1, 2, 3, 4}}, 796,
      [](Random& r) { return Vec4{r.in(-4, 4), r.in(-4, 4), r.in(-4, 4), r.in(-4, 4)}; },
      [](Vec4 v) {
        const Mat3 sq = affine2_to_square(Mat3x2{{{v.x, v.y}, {v.z, v.w}, {v.y, v.x}}});
        const Mat3 m = mat4x4_to_mat3x3(Mat4{{v, {v.w, v.z, v.y, v.x}, {v.y, v.w, v.x, v.z}, {9, 9, 9, 9}}});
        // Picks entries that reveal a swapped row or column and the constant last row. For (1, 2,
        // 3, 4) the result is (2, 1, 2, 2); a 9 would mean that the fourth column leaked in.
        return Vec4{sq.c[2].x, sq.c[2].z + sq.c[0].z, m.c[1].z, m.c[2].x};
      }));
  cases.push_back(make(
      "affine3_to_square", 1e-7f, {{1, 2, 3, 4}}, 797,
      [](Random& r) { return Vec4{r.in(-4, 4), r.in(-4, 4), r.in(-4, 4), r.in(-4, 4)}; },
      [](Vec4 v) {
        const Mat4 m = affine3_to_square(Mat3x4{{v, {v.y, v.z, v.w, v.x}, {v.z, v.w, v.x, v.y}}});
        // The last column gathers the w of the three inputs and a constant 1: (1, 2, 3, 4) gives
        // (4, 1, 2, 1).
        return m.c[3];
      }));
  cases.push_back(make(
      "mat2x4_f32_to_mat3x3_unpack", 1e-7f, {{1, 2, 3, 4}}, 798,
      [](Random& r) { return Vec4{r.in(-4, 4), r.in(-4, 4), r.in(-4, 4), r.in(-4, 4)}; },
      [](Vec4 v) {
        const Mat3 m = mat2x4_f32_to_mat3x3_unpack(Mat2x4{{v, {v.w, v.z, v.y, v.x}}}, 7.0f);
        // For (1, 2, 3, 4) the columns are (1, 2, 3), (4, 4, 3) and (2, 1, 7), so this returns (4,
        // 4, 2, 7) and covers both the column that straddles the inputs and the separate last
        // entry.
        return Vec4{m.c[1].x, m.c[1].y, m.c[2].x, m.c[2].z};
      }));
  cases.push_back(make(
      "inverse_affine3", 1e-5f, {{0, 0, 0, 0}}, 799,
      [](Random& r) { return Vec4{r.in(-0.5f, 0.5f), r.in(-0.5f, 0.5f), r.in(-0.5f, 0.5f), r.in(-0.5f, 0.5f)}; },
      [](Vec4 v) {
        const Mat3 l = sample_matrix(v);
        // With the zero row the linear part is diag(2, 3, 4) and the translation (0, -3, 0), so
        // the inverse moves by (0, 1, 0).
        const Mat4x3 inv = inverse_affine3(Mat4x3{{l.c[0], l.c[1], l.c[2], {v.x * 10.0f, -3.0f, v.w * 5.0f}}});
        return Vec4{inv.c[3].x, inv.c[3].y, inv.c[3].z, inv.c[1].x};
      }));
  // The first row takes a cube root of -8 and must give -2, not NaN; the second checks zero and -1
  // under a fractional power.
  cases.push_back(make(
      "powsafe", 2e-6f, {{-8, 0, 4, 1.0f / 3.0f}, {-0.0f, -1, 1, 2.2f}}, 800,
      [](Random& r) { return Vec4{r.in(-2, 2), r.in(-2, 2), r.in(-2, 2), r.in(0.1f, 3)}; },
      [](Vec4 v) { return v4(powsafe(xyz(v), v.w)); }));
  // The y of the target is fixed at 1, so its squared length cannot be zero. The table row
  // projects (1, 2, 3) onto (2, 1, -0.5) with factor 2.5 / 5.25.
  cases.push_back(make(
      "project_onto", 1e-5f, {{1, 2, 3, 2}}, 801,
      [](Random& r) { return Vec4{r.in(-2, 2), r.in(-2, 2), r.in(-2, 2), r.in(0.5f, 2)}; },
      [](Vec4 v) { return v4(project_onto(xyz(v), {v.w, 1.0f, -0.5f})); }));

  // colour
  cases.push_back(make(
      "gamma and inverse_gamma", 2e-6f, {{-0.5f, 0, 0, 0}, {0, 0, 0, 0}, {0.04045f, 0, 0, 0}, {0.0031308f, 0, 0, 0}, {1, 0, 0, 0}},
      786, [](Random& r) { return Vec4{r.in(-0.5f, 1.5f), 0, 0, 0}; },
      [](Vec4 v) { return Vec4{gamma(v.x), inverse_gamma(v.x), 0, 0}; }));
  // The rows are the three primaries and white; white comes out near (1, 0, 0), as it has no
  // colour offset.
  cases.push_back(make(
      "sRGB to Oklab", 2e-6f, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 1, 1, 0}}, 787,
      [](Random& r) { return Vec4{r.unit(), r.unit(), r.unit(), 0}; },
      [](Vec4 v) { return v4(linear_rgb_to_oklab(srgb_to_linear_rgb(xyz(v)))); }));
  // 0.0031308 sits on the branch limit and belongs to the linear part, giving about 0.04045.
  cases.push_back(make(
      "linear_rgb_to_srgb", 2e-6f, {{0.0031308f, 0.5f, 1, 0}}, 788,
      [](Random& r) { return Vec4{r.unit(), r.unit(), r.unit(), 0}; },
      [](Vec4 v) { return v4(linear_rgb_to_srgb(xyz(v))); }));
  // The table row is close to pure red. Random rows may leave the displayable range, so negative
  // channels are expected values too.
  cases.push_back(make(
      "oklab_to_linear_rgb", 2e-6f, {{0.62796f, 0.22486f, 0.12585f, 0}}, 789,
      [](Random& r) { return Vec4{r.unit(), r.in(-0.3f, 0.3f), r.in(-0.3f, 0.3f), 0}; },
      [](Vec4 v) { return v4(oklab_to_linear_rgb(xyz(v))); }));
  // The table adds the ends 0 and 1 of the third component, which the random rows keep away from
  // by drawing it from 0.02 to 0.98.
  cases.push_back(make(
      "okhsl_to_oklab", 1e-5f,
      {{0.3f, 0.5f, 0, 0}, {0.3f, 0.5f, 1, 0}, {0.6f, 0, 0.5f, 0}, {0.08120523f, 1, 0.5680846f, 0}, {0.7f, 0.8f, 0.4f, 0},
       {0.5f, 0.9f, 0.7f, 0}},
      802, [](Random& r) { return Vec4{r.unit(), r.unit(), r.in(0.02f, 0.98f), 0}; },
      [](Vec4 v) { return v4(okhsl_to_oklab(xyz(v))); }));
  cases.push_back(make(
      "okhsl_to_linear_rgb", 1e-5f, {{0.08120523f, 1, 0.5680846f, 0}, {0.25f, 0.3f, 0.6f, 0}}, 803,
      [](Random& r) { return Vec4{r.unit(), r.unit(), r.in(0.02f, 0.98f), 0}; },
      [](Vec4 v) { return v4(okhsl_to_linear_rgb(xyz(v))); }));
  // Hue 1 scales to 6, past the last sector, so the row (1, 1, 1) gives black rather than red.
  // Random hues are scaled by 0.999 to stay below that edge.
  cases.push_back(make(
      "hsv_to_linear_rgb", 2e-6f, {{0, 1, 1, 0}, {1.0f / 3.0f, 1, 1, 0}, {1, 1, 1, 0}, {0.999f, 0.5f, 0.25f, 0}}, 804,
      [](Random& r) { return Vec4{r.unit() * 0.999f, r.unit(), r.unit(), 0}; },
      [](Vec4 v) { return v4(hsv_to_linear_rgb(xyz(v))); }));
  // The first row has a value of 0 and takes the division guard in hwb_to_hsv; the second is
  // white, with saturation 0.
  cases.push_back(make(
      "hwb_to_linear_rgb", 2e-6f, {{0.3f, 0.2f, 1, 0}, {0.3f, 1, 0, 0}, {0, 0, 0, 0}, {0.6f, 0.25f, 0.25f, 0}}, 805,
      [](Random& r) { return Vec4{r.unit() * 0.999f, r.unit() * 0.5f, r.unit() * 0.5f, 0}; },
      [](Vec4 v) {
        const Vec3 rgb = hwb_to_linear_rgb(xyz(v));
        // The saturation goes into w because a black result would hide what the guard returned.
        return Vec4{rgb.x, rgb.y, rgb.z, hwb_to_hsv(xyz(v)).y};
      }));
  // The first row is the oklab_to_linear_rgb row in polar form. The second has no chroma, so its
  // hue must not matter: it gives 0.125 in each channel, the cube of 0.5.
  cases.push_back(make(
      "oklch_to_linear_rgb", 2e-6f, {{0.62796f, 0.25768f, 0.08120523f, 0}, {0.5f, 0, 0.3f, 0}}, 806,
      [](Random& r) { return Vec4{r.unit(), r.in(0, 0.3f), r.unit(), 0}; },
      [](Vec4 v) { return v4(oklch_to_linear_rgb(xyz(v))); }));
  // Hue 0.5 scales to 3, the lower edge of the fourth sector, and gives cyan.
  cases.push_back(make(
      "hsl_to_linear_rgb", 2e-6f, {{0, 1, 0.5f, 0}, {0.5f, 1, 0.5f, 0}, {0.999f, 0.5f, 0.25f, 0}}, 790,
      [](Random& r) { return Vec4{r.unit() * 0.999f, r.unit(), r.unit(), 0}; },
      [](Vec4 v) { return v4(hsl_to_linear_rgb(xyz(v))); }));
  cases.push_back(make(
      "hsv_to_rgb and rgb_to_hsv", 1e-5f, {{1, 0, 0, 0}, {0, 0.5f, 1, 0}, {0.2f, 0.4f, 0.3f, 0}}, 791,
      [](Random& r) { return Vec4{r.unit(), r.unit(), r.unit(), 0}; },
      [](Vec4 v) {
        const Vec3 rgb = hsv_to_rgb(rgb_to_hsv(xyz(v)));
        // The round trip alone could hide matching errors in both directions, so w converts a hue
        // directly. That hue is in radians, hence the factor 6, just short of a full turn.
        return Vec4{rgb.x, rgb.y, rgb.z, hsv_to_rgb({v.x * 6.0f, v.y, v.z}).x};
      }));
  // Hues: a grey's (saturation in w) takes the other hue; 0.9 -> 0.1 goes
  // through 0 the short way and through 0.5 the long way.
  cases.push_back(make(
      "hue mixing", 2e-6f, {{0.9f, 0.1f, 0.5f, 1}, {0.1f, 0.9f, 0.5f, 1}, {0.3f, 0.7f, 0.25f, 0.00001f}, {0.2f, 0.4f, 1, 1}},
      792, [](Random& r) { return Vec4{r.unit(), r.unit(), r.unit(), r.unit() < 0.1f ? 0.0f : r.unit()}; },
      [](Vec4 v) {
        // The input is (hue a, hue b, t, saturation of a), and b is fully saturated. The table's
        // 0.00001 lies below the guard, and about one random row in ten has exactly 0. For 0.9 to
        // 0.1 at one half the short way lands on 1.0, where rounding picks a value near 0 or near
        // 1; hence the circular flag.
        const Vec3 a{v.x, v.w, 0.5f}, b{v.y, 1.0f, 0.5f};
        return Vec4{mix_hsl(a, b, v.z).x, mix_hsl_long(a, b, v.z).x, mix_hsv(a, b, v.z).x,
                    mix_oklch({0.5f, v.w, v.x}, {0.6f, 1.0f, v.y}, v.z).z};
      },
      true));

  // The long ways and the OkHSL mixes, as "hue mixing" above.
  cases.push_back(make(
      "long hue mixing", 2e-6f,
      {{0.9f, 0.1f, 0.5f, 1}, {0.1f, 0.9f, 0.5f, 1}, {0.3f, 0.7f, 0.25f, 0.00001f}, {0.2f, 0.4f, 1, 1}, {0.2f, 0.7f, 0.5f, 1}},
      807, [](Random& r) { return Vec4{r.unit(), r.unit(), r.unit(), r.unit() < 0.1f ? 0.0f : r.unit()}; },
      [](Vec4 v) {
        // The extra row 0.2 to 0.7 is exactly half a turn, where the two ways are equally long:
        // the long mixes go forward to 0.45, while mix_okhsl goes back to 0.95.
        const Vec3 a{v.x, v.w, 0.5f}, b{v.y, 1.0f, 0.5f};
        return Vec4{mix_hsv_long(a, b, v.z).x, mix_okhsl(a, b, v.z).x, mix_okhsl_long(a, b, v.z).x,
                    mix_oklch_long({0.5f, v.w, v.x}, {0.6f, 1.0f, v.y}, v.z).z};
      },
      true));

  // view
  cases.push_back(make(
      "perspective depth", 2e-6f, {{0.1f, 1, -0.1f, 0}, {0.1f, 0.5f, -1, 0}}, 793,
      [](Random& r) { return Vec4{r.in(0.01f, 10), r.in(0.001f, 1), r.in(-100, -0.01f), 0}; },
      [](Vec4 v) {
        // Near is v.x for both. The first row puts the near plane at depth 1 and back; the second
        // gives -0.2 and 0.1.
        return Vec4{perspective_depth_ndc_to_view_z(v.y, v.x), perspective_view_z_to_depth_ndc(v.z, v.x), 0, 0};
      }));
  // With a scale of 0.01 and an offset of 1, view z 0 has depth 1 and view z -100 has depth 0.
  cases.push_back(make(
      "orthographic depth", 2e-6f, {{0, 0, 0, 0}, {1, -100, 0, 0}}, 794,
      [](Random& r) { return Vec4{r.unit(), r.in(-100, 0), 0, 0}; },
      [](Vec4 v) {
        return Vec4{orthographic_depth_ndc_to_view_z(v.x, 0.01f, 1.0f), orthographic_view_z_to_depth_ndc(v.y, 0.01f, 1.0f),
                    0, 0};
      }));
  // Keeps the intermediate uv next to the round trip, so that a y flip missing from both
  // directions still shows.
  cases.push_back(make(
      "ndc_to_uv and uv_to_ndc", 1e-6f, {{-1, 1, 0, 0}, {1, -1, 0, 0}}, 795,
      [](Random& r) { return Vec4{r.in(-1, 1), r.in(-1, 1), 0, 0}; },
      [](Vec4 v) {
        const Vec2 uv = ndc_to_uv({v.x, v.y});
        const Vec2 back = uv_to_ndc(uv);
        return Vec4{back.x, back.y, uv.x, uv.y};
      }));
  cases.push_back(make(
      "frag_coord_to_uv and ndc_to_frag_coord", 1e-6f, {{16, 8, -1, 1}, {656, 368, 1, -1}}, 808,
      [](Random& r) { return Vec4{r.in(16, 656), r.in(8, 368), r.in(-1, 1), r.in(-1, 1)}; },
      [](Vec4 v) {
        // The origin is (16, 8) and the size 640 by 360, so the far corner is (656, 368), as in
        // the table. Only the uv half subtracts the origin: the table's NDC corners give pixels
        // (0, 0) and (640, 360).
        const Vec4 viewport{16, 8, 640, 360};
        const Vec2 uv = frag_coord_to_uv({v.x, v.y}, viewport);
        const Vec2 f = ndc_to_frag_coord({v.z, v.w}, viewport);
        return Vec4{uv.x, uv.y, f.x, f.y};
      }));
  // The second row is the centre of the viewport and gives NDC (0, 0) with its depth of 1
  // untouched.
  cases.push_back(make(
      "frag_coord_to_ndc", 1e-6f, {{16, 8, 0.25f, 1}, {336, 188, 1, 1}}, 809,
      [](Random& r) { return Vec4{r.in(16, 656), r.in(8, 368), r.unit(), 1}; },
      [](Vec4 v) { return v4(frag_coord_to_ndc(v, {16, 8, 640, 360})); }));
  // The input's w is ignored and replaced by 1, so the zero row returns the matrix's last column.
  cases.push_back(make("positions with w = 1", 1e-5f, {{0, 0, 0, 0}, {1, -2, 3, 0}}, 810, random_point, [](Vec4 v) {
    return mat4_mul(kViewMatrix, {v.x, v.y, v.z, 1.0f});
  }));
  // With w = 0 the last column drops out, and the zero row must give zero.
  cases.push_back(make("directions with w = 0", 1e-5f, {{0, 0, 0, 0}, {1, -2, 3, 0}}, 811, random_point, [](Vec4 v) {
    return mat4_mul(kViewMatrix, {v.x, v.y, v.z, 0.0f});
  }));
  cases.push_back(make("clip-space inputs", 1e-5f, {{0, 0, 0, 1}, {1, -2, 3, -4}}, 812, random_point, [](Vec4 v) {
    const Vec4 r = mat4_mul(kViewMatrix, v);
    // The fourth slot repeats x instead of holding the product's w, as the NDC case below also
    // does.
    return Vec4{r.x, r.y, r.z, r.x};
  }));
  // The divisor is 0.05 x - 0.1 y + 0.2 z + 3, at least 3 - 4 * 0.35 = 1.6 for these inputs.
  cases.push_back(make("NDC positions", 1e-5f, {{0, 0, 0, 0}, {4, -4, 4, 0}}, 813, random_point, [](Vec4 v) {
    const Vec3 n = position_to_ndc(kViewMatrix, {v.x, v.y, v.z});
    return Vec4{n.x, n.y, n.z, n.x};
  }));
  cases.push_back(make(
      "depth without a projection flag", 2e-6f, {{1, -0.1f, 0, 0}, {0.5f, -1, 0, 0}}, 814,
      [](Random& r) { return Vec4{r.in(0.001f, 1), r.in(-100, -0.01f), 0, 0}; },
      [](Vec4 v) {
        // The two matrices undo each other, so depth 1 gives -0.1 and view z -0.1 gives depth 1.
        // The third value is the near distance read straight from the matrix.
        return Vec4{depth_ndc_to_view_z_general(v.x, kViewFromClip), view_z_to_depth_ndc_general(v.y, kClipFromView),
                    kClipFromView.c[3].z, 0};
      }));
  return cases;
}

// Table rows come first, so their indices do not depend on the seed.
ReferenceCase make_reference_case(std::string name, float tolerance, std::vector<Vec4> table, std::uint32_t seed,
                                  const std::function<Vec4(ReferenceRandom&)>& generate,
                                  const std::function<Vec4(Vec4)>& evaluate, bool circular) {
  ReferenceCase c{std::move(name), tolerance, circular, std::move(table), {}};
  ReferenceRandom r(seed);
  for (int i = 0; i < kRandomInputs; ++i) c.inputs.push_back(generate(r));
  // Runs after the inputs are complete, which keeps expected[i] the answer to inputs[i] and the
  // reference v valid, as the loop grows just the other vector.
  for (const Vec4& v : c.inputs) c.expected.push_back(evaluate(v));
  return c;
}

// The text depends on nothing but the cases and their order, so equal cases give equal text.
std::string reference_cases_json(const std::vector<ReferenceCase>& cases) {
  std::string out = "{\"cases\":[\n";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ReferenceCase& c = cases[i];
    if (i) out += ",\n";
    // Names are copied without escaping, so they must not contain quotes, backslashes or control
    // characters.
    out += "{\"name\":\"" + c.name + "\",\"tolerance\":";
    append_number(out, c.tolerance);
    out += c.circular ? ",\"circular\":true" : ",\"circular\":false";
    out += ",\"inputs\":";
    append_rows(out, c.inputs);
    out += ",\"expected\":";
    append_rows(out, c.expected);
    out += '}';
  }
  out += "\n]}\n";
  return out;
}

}  // namespace kelvo::render::shader_reference
