/*
 * Builds the table of reference cases for the lighting shader functions: named lists of four-float
 * input rows with the rows the C++ ports return for them. make() turns a name, a tolerance, table
 * rows, a random row generator and a function into one case, and the add_ functions append such
 * cases by topic. pbr_reference_cases() collects them in one vector. Scenes, lights, grids and fog
 * records come from small check_ builders that are mirrored on the shader side, so a number
 * changed here has to change there too. Where one row can't hold all results, lanes carry single
 * components or packed sums.
 */
#include "kelvo/lit_renderer/reference/pbr_cases.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "kelvo/lit_renderer/reference/deferred_functions.hpp"
#include "kelvo/lit_renderer/reference/environment_map.hpp"
#include "kelvo/lit_renderer/reference/cluster.hpp"
#include "kelvo/lit_renderer/reference/clustered_forward.hpp"
#include "kelvo/lit_renderer/reference/gbuffer_packing.hpp"
#include "kelvo/lit_renderer/reference/lightmap_probes.hpp"
#include "kelvo/lit_renderer/reference/pbr_lighting.hpp"
#include "kelvo/lit_renderer/reference/pbr_functions.hpp"
#include "kelvo/lit_renderer/reference/transmission.hpp"
#include "kelvo/lit_renderer/reference/raymarch.hpp"
#include "kelvo/lit_renderer/reference/ssao.hpp"
#include "kelvo/lit_renderer/reference/ssr.hpp"
#include "kelvo/lit_renderer/reference/forward_decal.hpp"
#include "kelvo/lit_renderer/reference/fog.hpp"
#include "kelvo/lit_renderer/reference/shadows.hpp"
#include "kelvo/lit_renderer/reference/pbr_types.hpp"
#include "kelvo/lit_renderer/reference/pbr_utils.hpp"
#include "kelvo/lit_renderer/reference/view_transformations.hpp"
#include "kelvo/lit_renderer/reference/volumetric_fog.hpp"
#include "kelvo/render/shader_reference/functions.hpp"
#include "vec_ops.hpp"
#include "wgsl_conversions.hpp"

namespace kelvo::lit_renderer::reference {

namespace {

using render::shader_reference::kRandomInputs;
using render::shader_reference::ReferenceCase;

// A float represents whole numbers exactly only up to 2^24, so a 32-bit word travels as two 16-bit
// halves. 0x12345678 becomes lo 22136 and hi 4660, both exact.
float lo(std::uint32_t v) { return static_cast<float>(v & 0xFFFFu); }
float hi(std::uint32_t v) { return static_cast<float>(v >> 16u); }
// Inverse of lo and hi. Both inputs must be whole numbers from 0 to 65535, since the casts drop
// fractions and a larger low half would spill into the high one.
std::uint32_t joined(float l, float h) { return static_cast<std::uint32_t>(l) | (static_cast<std::uint32_t>(h) << 16u); }
// Word `a` fills lanes x and y and word `b` lanes z and w, so one row can carry two words. With
// `b` left out the last two lanes are 0.
Vec4 halves(std::uint32_t a, std::uint32_t b = 0) { return {lo(a), hi(a), lo(b), hi(b)}; }

// One case: table rows, then random rows from `gen`, each mapped by `f`.
ReferenceCase make(std::string name, float tolerance, std::vector<Vec4> table, const std::function<Vec4(std::mt19937&)>& gen,
                   const std::function<Vec4(Vec4)>& f, int random = kRandomInputs, bool circular = false) {
  // The function runs on the table rows and the random rows alike, so `inputs` and `expected` have
  // the same length and match by index.
  ReferenceCase c;
  c.name = std::move(name);
  c.tolerance = tolerance;
  c.circular = circular;
  // The seed comes from the case's name, so adding or moving a case leaves the random rows of the
  // others as they were, while renaming one changes its rows. std::hash may differ between
  // standard libraries, and so may the rows.
  std::mt19937 rng(static_cast<std::uint32_t>(std::hash<std::string>{}(c.name) & 0xFFFFFFFFu));
  c.inputs = std::move(table);
  for (int i = 0; i < random; ++i) c.inputs.push_back(gen(rng));
  // Runs here, before make() returns, so `f` need not outlive the call. The rows keep their order,
  // with the table rows first.
  for (const Vec4& v : c.inputs) c.expected.push_back(f(v));
  return c;
}

// Builds a new distribution for each draw, so nothing but the generator carries state. Callers
// that draw several lanes inside braces get them in lane order, because C++ evaluates a braced
// list from left to right.
float uniform(std::mt19937& rng, float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); }
std::uint32_t any_u32(std::mt19937& rng) { return static_cast<std::uint32_t>(rng()); }
// Draws one word and fills the first two lanes; z and w stay 0.
Vec4 random_halves(std::mt19937& rng) { return halves(any_u32(rng)); }
// Draws points in a cube and keeps those inside the unit ball, so directions are spread evenly
// instead of crowding toward the cube's corners. The lower bound of 0.05 keeps the division away
// from tiny lengths. About half of the draws pass.
Vec3 unit(std::mt19937& rng) {
  for (;;) {
    const Vec3 v{uniform(rng, -1, 1), uniform(rng, -1, 1), uniform(rng, -1, 1)};
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (l > 0.05f && l <= 1.0f) return {v.x / l, v.y / l, v.z / l};
  }
}
Vec4 v3(Vec3 v, float w = 0) { return {v.x, v.y, v.z, w}; }

// Spreads the default material over rows so that a four-lane case can compare its fields. Rows 0
// to 10 have their own label and the default branch serves row 11, which matches the 12 rows
// pbr_reference_cases() asks for.
Vec4 material_row(int row) {
  const StandardMaterialValues m = standard_material_new();
  switch (row) {
    case 0: return m.base_color;
    case 1: return m.emissive;
    case 2: return m.attenuation_color;
    case 3: return v3(m.uv_transform.c[0]);
    case 4: return v3(m.uv_transform.c[1]);
    case 5: return v3(m.uv_transform.c[2]);
    case 6: return v3(m.reflectance, m.perceptual_roughness);
    case 7: return {m.metallic, m.diffuse_transmission, m.specular_transmission, m.thickness};
    case 8: return {m.ior, m.attenuation_distance, m.clearcoat, m.clearcoat_perceptual_roughness};
    // Flags travel as a float here, which is exact for whole numbers up to 2^24.
    case 9: return {m.anisotropy_strength, m.anisotropy_rotation.x, m.anisotropy_rotation.y, static_cast<float>(m.flags)};
    case 10: return {m.alpha_cutoff, m.parallax_depth_scale, m.max_parallax_layer_count, m.lightmap_exposure};
    default:
      return {static_cast<float>(m.max_relief_mapping_search_steps), static_cast<float>(m.deferred_lighting_pass_id), 0,
              0};
  }
}

// The same for the default fragment input: labels 0 to 9, and the default branch for row 10, so 11
// rows in total. A new row needs a label here and a higher loop bound in pbr_reference_cases().
Vec4 input_row(int row) {
  const PbrInputValues p = pbr_input_new();
  switch (row) {
    case 0: return v3(p.diffuse_occlusion, p.specular_occlusion);
    case 1: return p.frag_coord;
    case 2: return p.world_position;
    case 3: return v3(p.world_normal, p.is_orthographic ? 1.0f : 0.0f);
    // Scalars and booleans ride in the w lane of a vector, with true as 1 and false as 0.
    case 4: return v3(p.N, p.anisotropy_strength);
    case 5: return v3(p.V, static_cast<float>(p.flags));
    case 6: return v3(p.lightmap_light, p.directional_shadow_factor);
    case 7: return v3(p.clearcoat_N);
    case 8: return v3(p.anisotropy_T);
    case 9: return v3(p.anisotropy_B);
    default: return p.material.base_color;
  }
}

// Matrices are stored by column, so column i of the product is `a` applied to column i of `b`.
// mul(a, b) therefore applies `b` first: clip_from_view times view_from_world gives
// clip_from_world.
Mat4 mul(const Mat4& a, const Mat4& b) {
  Mat4 out;
  for (int i = 0; i < 4; ++i) out.c[i] = render::shader_reference::mat4_mul(a, b.c[i]);
  return out;
}

// A camera at (1, 2, 3) turned 30 degrees about +y, with an infinite
// reversed-depth perspective (near 0.1); the previous frame stood 0.25 to
// the left with near 0.2, so every conversion tells the two apart.
// `previous_rest`: the previous frame's world_from_clip and view_from_clip,
// which no conversion reads but the record holds.
ViewTransforms check_view(Mat4* previous_rest = nullptr) {
  // 0.5235988 is pi / 6, the 30 degrees of the turn.
  const float c = std::cos(0.5235988f), s = std::sin(0.5235988f);
  // Returns a camera pose and its exact inverse. The inverse is the transposed rotation with the
  // translation turned and negated: for t = (1, 2, 3) it is about (0.634, -2, -3.098). Writing it
  // out avoids a general matrix inversion and its rounding.
  auto rigid = [&](Vec3 t) {
    Mat4 world_from_view{{{c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {t.x, t.y, t.z, 1}}};
    Mat4 view_from_world{{{c, 0, s, 0}, {0, 1, 0, 0}, {-s, 0, c, 0},
                          {-(c * t.x - s * t.z), -t.y, -(s * t.x + c * t.z), 1}}};
    return std::pair{world_from_view, view_from_world};
  };
  // Reversed depth with a far plane at 1000, so that the orthographic
  // branch's [2][2] is not zero.
  auto perspective = [](float near) {
    // The half angle is 0.5 radians, so the vertical field of view is 1 radian.
    const float f = 1.0f / std::tan(0.5f), aspect = 16.0f / 9.0f, far = 1000.0f;
    // Clip z is a * z + b and clip w is -z. At z = -near the quotient is 1 and at z = -1000 it is
    // 0, so depth falls with distance.
    const float a = near / (far - near), b = near * far / (far - near);
    Mat4 clip_from_view{{{f / aspect, 0, 0, 0}, {0, f, 0, 0}, {0, 0, a, -1}, {0, 0, b, 0}}};
    // The inverse of the matrix above: w gives back -z, and 1 / b with a / b recovers the 1 in the
    // last lane.
    Mat4 view_from_clip{{{aspect / f, 0, 0, 0}, {0, 1 / f, 0, 0}, {0, 0, 0, 1 / b}, {0, 0, -1, a / b}}};
    return std::pair{clip_from_view, view_from_clip};
  };
  ViewTransforms t;
  const auto [wfv, vfw] = rigid({1, 2, 3});
  const auto [cfv, vfc] = perspective(0.1f);
  // Filled by position, so the order matters: clip_from_world, world_from_clip, world_from_view,
  // view_from_world, clip_from_view, view_from_clip, then the viewport as offset (10, 20) and size
  // 640 x 360. A conversion that ignored the offset would give different numbers.
  t.view = {mul(cfv, vfw), mul(wfv, vfc), wfv, vfw, cfv, vfc, {10, 20, 640, 360}};
  const auto [prev_wfv, prev_vfw] = rigid({0.75f, 2, 3});
  const auto [prev_cfv, prev_vfc] = perspective(0.2f);
  t.previous = {prev_vfw, mul(prev_cfv, prev_vfw), prev_cfv};
  // The caller must pass room for two matrices, since both slots are written; with the default
  // null nothing is stored.
  if (previous_rest) {
    previous_rest[0] = mul(prev_wfv, prev_vfc);
    previous_rest[1] = prev_vfc;
  }
  return t;
}

// Appends the four columns as four rows, the order in which a column-major matrix lies in a
// uniform.
void put(std::vector<Vec4>& rows, const Mat4& m) { rows.insert(rows.end(), m.c, m.c + 4); }

// Goes into both the view uniform's rows and the deferred view, which have to agree.
constexpr float CHECK_EXPOSURE = 0.75f;

// The view uniform's first 30 rows as the shaders read them: seven matrices
// (the unjittered one equal to clip_from_world), (position, exposure), the
// viewport.
std::vector<Vec4> view_uniform_rows(const ViewTransforms& t) {
  // Seven matrices of four rows plus two single rows make 30. clip_from_world appears twice
  // because the check view has no jitter.
  std::vector<Vec4> rows;
  for (const Mat4* m : {&t.view.clip_from_world, &t.view.clip_from_world, &t.view.world_from_clip, &t.view.world_from_view,
                        &t.view.view_from_world, &t.view.clip_from_view, &t.view.view_from_clip}) {
    put(rows, *m);
  }
  // Repeats the camera position set in check_view(), as deferred_check_view() does. Moving the
  // camera means changing all three.
  rows.push_back({1, 2, 3, CHECK_EXPOSURE});
  rows.push_back(t.view.viewport);
  return rows;
}

// The previous frame's six matrices, in the record's order.
std::vector<Vec4> previous_view_rows() {
  // check_view() fills this with world_from_clip and view_from_clip, in that order.
  Mat4 rest[2];
  const ViewTransforms t = check_view(rest);
  std::vector<Vec4> rows;
  // The element type is spelled out because the list mixes pointers to const matrices with
  // pointers to the local array, from which no common type would be deduced.
  for (const Mat4* m : std::initializer_list<const Mat4*>{&t.previous.view_from_world, &t.previous.clip_from_world, &t.previous.clip_from_world,
                        &t.previous.clip_from_view, &rest[0], &rest[1]}) {
    put(rows, *m);
  }
  return rows;
}

// A world position in front of the check view (view z from -0.5 to -200).
Vec4 world_in_front(std::mt19937& rng) {
  // The exponent is drawn evenly, so near and far points are equally common instead of most lying
  // far away. 2^7.6 is about 194.
  const float z = -std::exp2(uniform(rng, -1, 7.6f));
  // Scaling x and y by the distance keeps the point in the picture at any depth: with the check
  // projection x stays within about 0.82 and y within about 0.92 of the centre in normalised
  // coordinates.
  const Vec3 view{uniform(rng, -0.8f, 0.8f) * -z, uniform(rng, -0.5f, 0.5f) * -z, z};
  return v3(check_view().position_view_to_world(view), 1);
}

// Covers the coordinate conversions. Most cases return one component from each of up to four
// functions, so a row tests several at once and the random rows have to bring out errors in the
// single axis that is kept.
void add_view_cases(std::vector<ReferenceCase>& cases) {
  const ViewTransforms view = check_view();
  const auto same = [](Vec4 v) { return v; };
  // Needed for make()'s signature but not called, because these cases ask for 0 random rows.
  const auto none = [](std::mt19937&) { return Vec4{}; };
  // Data rows: the check binds them as the two uniforms and reads them back.
  cases.push_back(make("view uniform", 0, view_uniform_rows(view), none, same, 0));
  cases.push_back(make("previous view uniform", 0, previous_view_rows(), none, same, 0));
  // The w lane is used as clip w by the case on clip conversions; the other users read x, y and z
  // only.
  const auto anywhere = [](std::mt19937& rng) {
    return Vec4{uniform(rng, -50, 50), uniform(rng, -50, 50), uniform(rng, -50, 50), uniform(rng, -2, 2)};
  };
  cases.push_back(make("view positions and directions", 1e-5f, {{0, 0, 0, 0}, {0, 0, -1, 0}, {1, 2, 3, 1}}, anywhere,
                       [view](Vec4 v) {
                         const Vec3 p{v.x, v.y, v.z};
                         return Vec4{view.position_view_to_world(p).x, view.position_world_to_view(p).y,
                                     view.direction_view_to_world(p).z, view.direction_world_to_view(p).x};
                       }));
  cases.push_back(make("clip conversions", 1e-5f, {{0, 0, 1, 1}, {1, -1, 0.5f, 2}}, anywhere, [view](Vec4 v) {
    return Vec4{view.position_clip_to_world(v).x, view.position_clip_to_view(v).y, view.direction_clip_to_world(v).z,
                view.direction_clip_to_view(v).x};
  }));
  cases.push_back(make("to clip", 1e-5f, {{1, 2, 2, 0}, {0, 0, -1, 0}}, anywhere, [view](Vec4 v) {
    const Vec3 p{v.x, v.y, v.z};
    return Vec4{view.position_world_to_clip(p).w, view.position_view_to_clip(p).z, view.direction_world_to_clip(p).x,
                view.direction_view_to_clip(p).w};
  }));
  cases.push_back(make(
      "ndc to world and view", 1e-4f, {{0, 0, 1, 0}, {-1, 1, 0.5f, 0}, {1, -1, 0.01f, 0}},
      [](std::mt19937& rng) { return Vec4{uniform(rng, -1, 1), uniform(rng, -1, 1), uniform(rng, 0.01f, 1), 0}; },
      [view](Vec4 v) {
        const Vec3 ndc{v.x, v.y, v.z};
        return Vec4{view.position_ndc_to_world(ndc).x, view.position_ndc_to_world(ndc).z, view.position_ndc_to_view(ndc).y,
                    view.position_ndc_to_view(ndc).z};
      }));
  // The table row is the point one unit straight ahead of the camera, turned into world space
  // first because this case takes world positions.
  cases.push_back(make("to ndc and the previous frame", 1e-4f, {v3(view.position_view_to_world({0, 0, -1}), 1)}, world_in_front, [view](Vec4 v) {
    const Vec3 p{v.x, v.y, v.z};
    return Vec4{view.position_world_to_ndc(p).x, view.position_view_to_ndc(view.position_world_to_view(p)).y,
                view.position_world_to_prev_view(p).x, view.position_world_to_prev_ndc(p).z};
  }));
  // Two unrelated inputs in one row: x is a depth from 0.01 to 1, and y a view z from -1/8 to
  // -1024, spaced evenly in the exponent.
  const auto depths = [](std::mt19937& rng) {
    return Vec4{uniform(rng, 0.01f, 1), -std::exp2(uniform(rng, -3, 10)), 0, 0};
  };
  for (const auto& [name, projection] : {std::pair{"depth (perspective)", ViewProjection::Perspective},
                                         std::pair{"depth (orthographic)", ViewProjection::Orthographic},
                                         std::pair{"depth (other projections)", ViewProjection::Nonstandard}}) {
    // A copy with just the projection kind changed. The matrices stay those of the perspective
    // camera, so what is compared is the formula chosen for each kind.
    ViewTransforms t = view;
    t.projection = projection;
    cases.push_back(make(name, 1e-5f, {{1, -0.1f, 0, 0}, {0.5f, -1, 0, 0}}, depths, [t](Vec4 v) {
      return Vec4{t.depth_ndc_to_view_z(v.x), t.view_z_to_depth_ndc(v.y), t.prev_view_z_to_depth_ndc(v.y),
                  t.perspective_camera_near()};
    }));
  }
  // The table rows are the viewport's first corner, its opposite corner (10 + 640, 20 + 360) and
  // its centre (330, 200). Random rows also fall outside it, so coordinates beyond 0 to 1 are
  // covered.
  cases.push_back(make(
      "fragment coordinates", 1e-5f, {{10, 20, 0.5f, 1}, {650, 380, 1, 1}, {330, 200, 0, 1}},
      [](std::mt19937& rng) { return Vec4{uniform(rng, 0, 700), uniform(rng, 0, 400), uniform(rng, 0, 1), 1}; },
      [view](Vec4 v) {
        const Vec3 ndc = view.frag_coord_to_ndc(v);
        // Goes from pixel to uv to normalised coordinates and back, so the last two lanes should
        // return the x and y that went in, within tolerance.
        const Vec2 back = view.ndc_to_frag_coord(render::shader_reference::uv_to_ndc(view.frag_coord_to_uv({v.x, v.y})));
        return Vec4{ndc.x, ndc.y, back.x, back.y};
      }));
}

// The check view as the deferred functions read it.
DeferredView deferred_check_view() {
  // Uses check_view(), so the deferred cases and the plain view cases describe the same camera.
  // The unjittered matrices equal the ordinary ones.
  DeferredView v;
  v.transforms = check_view();
  v.world_position = {1, 2, 3};
  v.exposure = CHECK_EXPOSURE;
  v.unjittered_clip_from_world = v.transforms.view.clip_from_world;
  v.previous_unjittered_clip_from_world = v.transforms.previous.clip_from_world;
  return v;
}

// One lit fragment spread over a row of four values in 0-1 (the kernels'
// check_input builds the same).
PbrInputValues check_input(Vec4 v) {
  // Starts from the default input, so a field not set below keeps its default in the comparison as
  // well.
  PbrInputValues p = pbr_input_new();
  StandardMaterialValues& m = p.material;
  m.base_color = {v.x, v.y, v.z, 1};
  m.perceptual_roughness = v.w;
  m.metallic = v.y * 0.5f;
  // The lanes are rotated differently for each colour-like field. A port that swapped two channels
  // or two fields would give another result for nearly any row.
  m.reflectance = {v.z, v.x, v.y};
  p.diffuse_occlusion = {v.y, v.z, v.x};
  m.clearcoat = v.x;
  m.clearcoat_perceptual_roughness = v.w;
  m.emissive = {v.x * 4.0f, v.y * 4.0f, v.z * 4.0f, 1};
  p.lightmap_light = {v.z * 2.0f, v.y * 2.0f, v.x * 2.0f};
  m.specular_transmission = v.w * 0.3f;
  m.diffuse_transmission = v.x * 0.2f;
  // Maps 0-1 to -1..1 without normalising: the row (0.5, 0.5, 1, 0.25) gives the normal (0, 0, 1),
  // along one axis.
  p.N = {v.x * 2.0f - 1.0f, v.y * 2.0f - 1.0f, v.z * 2.0f - 1.0f};
  // Thresholds turn lanes into flag bits. The row (0.9, 0.2, 0.6, 0.95) sets mesh bit 29 and
  // material bit 5 but not bit 8, because y is not above 0.5. The table of the "deferred flags"
  // case uses the same three bits.
  p.flags = v.x > 0.5f ? 1u << 29 : 0u;
  m.flags = (v.w > 0.8f ? 1u << 5 : 0u) | (v.y > 0.5f ? 1u << 8 : 0u);
  return p;
}

// The pixel a row's round trip reads back at: inside the check viewport,
// depth 0.01 to 1.
Vec4 check_frag_coord(Vec4 v) { return {10 + v.x * 640, 20 + v.y * 360, 0.01f + v.z * 0.99f, 1}; }
// A world point the prepass output moves between frames.
Vec4 check_world(Vec4 v) { return {v.x * 4 - 2, v.y * 4 - 2, -3 - v.z * 10, 1}; }

Vec4 unit_row(std::mt19937& rng) { return {uniform(rng, 0, 1), uniform(rng, 0, 1), uniform(rng, 0, 1), uniform(rng, 0, 1)}; }

// Tests packing in two ways: the four packed words one by one, then the input read back from them.
// The last cases cover the helpers for view direction, diffuse colour and motion, and the combined
// prepass output.
void add_deferred_cases(std::vector<ReferenceCase>& cases) {
  const DeferredView view = deferred_check_view();
  // Table rows: lit and unlit, clearcoat ties, a normal along each axis.
  const std::vector<Vec4> table = {{0.25f, 0.75f, 0.1f, 0.5f}, {0.9f, 0.2f, 0.6f, 0.95f}, {1, 0, 0, 0}, {0, 1, 1, 1},
                                   {0.5f, 0.5f, 1, 0.25f}};
  const auto gbuffer = [view](Vec4 v) { return deferred_gbuffer_from_pbr_input(view, check_input(v)); };
  // Packs the row and unpacks it at the pixel derived from the same row, so position and view
  // direction can be compared along with the material.
  const auto round_trip = [view, gbuffer](Vec4 v) {
    return pbr_input_from_deferred_gbuffer(view, check_frag_coord(v), gbuffer(v));
  };
  // Byte-exact packing is held by the port's own tests; here the words are
  // compared decoded, one quantisation step apart at most.
  cases.push_back(make("deferred gbuffer colour", 0.0041f, table, unit_row, [gbuffer](Vec4 v) { return unpack_unorm4x8_(gbuffer(v)[0]); }));
  // check_input() puts emissive at 4 at most. A 9-bit mantissa for values from 4 to 8 has steps of
  // 1/64, about 0.0156, so 0.02 again allows one step.
  cases.push_back(make("deferred gbuffer emissive", 0.02f, table, unit_row, [gbuffer](Vec4 v) { return v3(rgb9e5_to_vec3_(gbuffer(v)[1])); }));
  cases.push_back(make("deferred gbuffer properties", 0.0041f, table, unit_row, [gbuffer](Vec4 v) { return unpack_unorm4x8_(gbuffer(v)[2]); }));
  // One step of a 12-bit normal component is 1 / 4095, about 0.00024. The flags in the third lane
  // are whole numbers, so under this tolerance they have to match exactly.
  cases.push_back(make("deferred gbuffer normal and flags", 3e-4f, table, unit_row, [gbuffer](Vec4 v) {
    const std::uint32_t a = gbuffer(v)[3];
    const Vec2 n = unpack_24bit_normal(a);
    return Vec4{n.x, n.y, static_cast<float>(unpack_flags(a)), 0};
  }));
  cases.push_back(make("gbuffer round trip material", 0.02f, table, unit_row, [round_trip](Vec4 v) {
    const PbrInputValues r = round_trip(v);
    return v3(Vec3{r.material.base_color.x, r.material.base_color.y, r.material.base_color.z}, r.material.perceptual_roughness);
  }));
  cases.push_back(make("gbuffer round trip emissive and surface", 0.02f, table, unit_row, [round_trip](Vec4 v) {
    const PbrInputValues r = round_trip(v);
    return Vec4{r.material.emissive.x, r.material.metallic, r.material.reflectance.y, r.diffuse_occlusion.z};
  }));
  cases.push_back(make("gbuffer round trip clearcoat and normal", 2e-3f, table, unit_row, [round_trip](Vec4 v) {
    const PbrInputValues r = round_trip(v);
    return Vec4{r.material.clearcoat, r.material.clearcoat_perceptual_roughness, r.N.x, r.clearcoat_N.z};
  }));
  cases.push_back(make("gbuffer round trip position and view", 1e-3f, table, unit_row, [round_trip](Vec4 v) {
    const PbrInputValues r = round_trip(v);
    return Vec4{r.world_position.x, r.world_position.z, r.V.y, r.frag_coord.x};
  }));
  cases.push_back(make("gbuffer round trip flags", 1e-3f, table, unit_row, [round_trip](Vec4 v) {
    const PbrInputValues r = round_trip(v);
    // Takes the upper half of the mesh flags, where bit 29 reads as 2^13 = 8192. That stays exact
    // in a float.
    return Vec4{hi(r.flags), static_cast<float>(r.material.flags), r.is_orthographic ? 1.0f : 0.0f, r.world_normal.y};
  }));
  // Evaluates both values of the orthographic switch on one position; the perspective direction
  // fills three lanes and the orthographic x the fourth.
  cases.push_back(make("calculate_view", 1e-5f, {{0, 0, 0, 1}, {1, 2, -7, 1}}, world_in_front, [view](Vec4 v) {
    return v3(calculate_view(view, v, false), calculate_view(view, v, true).x);
  }));
  cases.push_back(make("calculate_diffuse_color", 1e-6f, table, unit_row, [](Vec4 v) {
    return v3(calculate_diffuse_color({v.x, v.y, v.z}, v.w, v.x * 0.5f, v.y * 0.5f));
  }));
  cases.push_back(make("calculate_motion_vector", 1e-4f, {v3(view.transforms.position_view_to_world({0, 0, -1}), 1)},
                       world_in_front, [view](Vec4 v) {
                         // The previous position is the current one shifted by (0.1, -0.2, 0.05),
                         // so the result mixes object motion with the camera's move between the
                         // two frames.
                         const Vec2 m = calculate_motion_vector(view, v, {v.x + 0.1f, v.y - 0.2f, v.z + 0.05f, 1});
                         return Vec4{m.x, m.y, 0, 0};
                       }));
  cases.push_back(make("deferred_output", 1e-4f, table, unit_row, [view](Vec4 v) {
    const Vec4 world = check_world(v);
    // The previous world position differs by (0.25, 0, -0.5), which makes the point itself move in
    // addition to the camera.
    const PrepassVertexOutput in{normalize({v.z * 2 - 1, v.x * 2 - 1, 0.5f}), world,
                                 {world.x + 0.25f, world.y, world.z - 0.5f, 1}};
    const DeferredPrepassOutput out = deferred_output(view, in, check_input(v));
    // Checks that the combined output packs the same words as a direct call. The answer is added
    // as 100 to the pass id, so a mismatch moves the lane by 100, far past the tolerance.
    const bool same = out.deferred == deferred_gbuffer_from_pbr_input(view, check_input(v));
    return Vec4{out.normal.x, out.motion_vector.x, out.motion_vector.y,
                static_cast<float>(out.deferred_lighting_pass_id) + (same ? 100.0f : 0.0f)};
  }));
}

// The fragment the lighting kernels build from one row in 0-1 (mirrored in
// pbr_exec_check.mjs): position, a tilted normal, a fixed view, roughness
// from w; the clearcoat layer and the anisotropy frame when switched on.
LightingInput lighting_input(Vec4 v, bool clearcoat, bool anisotropic) {
  // Prepares a complete LightingInput without going through the material code, so the light
  // functions can be tested by themselves.
  auto dot3 = [](Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
  // Mirrors the view direction about the normal: with i = -V, i - 2 (N . i) N equals 2 (N . V) N -
  // V. For V parallel to N it returns V itself.
  auto reflect_view = [&](Vec3 V, Vec3 N) {
    const Vec3 i{-V.x, -V.y, -V.z};
    const float d = 2.0f * dot3(N, i);
    return Vec3{i.x - d * N.x, i.y - d * N.y, i.z - d * N.z};
  };
  LightingInput in;
  // The row (0.5, 0, 0.5, w) lands on the origin, where light 2 stands. Several table rows rely on
  // this to test a distance of zero.
  in.P = {v.x * 2.0f - 1.0f, v.y * 0.5f, v.z * 2.0f - 1.0f};
  in.V = normalize({0.3f, 1.0f, 0.2f});
  const Vec3 N = normalize({v.w - 0.5f, 1.0f, 0.25f});
  // N . V is held at 0.0001 or more, so terms that divide by it stay finite when the view grazes
  // or falls behind the surface. The w lane sets both the tilt of the normal and the roughness.
  in.layers[LAYER_BASE] = {N, reflect_view(in.V, N), std::max(dot3(N, in.V), 0.0001f), v.w,
                           perceptualRoughnessToRoughness(v.w)};
  in.diffuse_color = {0.6f, 0.5f, 0.4f};
  in.metallic = v.y;
  in.F0_dielectric = {0.04f, 0.04f, 0.04f};
  in.F0_metallic = {0.9f, 0.6f, 0.3f};
  in.F_ab = {0.8f, 0.1f};
  in.clearcoat = clearcoat;
  in.anisotropic = anisotropic;
  if (clearcoat) {
    // The coat gets its own normal, tilted by v.x instead of v.w, so the two layers reflect in
    // different directions and a mix-up of layers shows.
    const Vec3 Nc = normalize({0.1f, 1.0f, v.x - 0.5f});
    in.layers[LAYER_CLEARCOAT] = {Nc, reflect_view(in.V, Nc), std::max(dot3(Nc, in.V), 0.0001f), 0.3f,
                                  perceptualRoughnessToRoughness(0.3f)};
    in.clearcoat_strength = 0.7f;
  }
  if (anisotropic) {
    in.anisotropy = v.z;
    in.Ta = normalize({1.0f, 0.0f, 0.5f - v.x});
    // The cross product of N and Ta, left unnormalised. The shader side has to build it the same
    // way, since its length enters the results.
    in.Ba = {N.y * in.Ta.z - N.z * in.Ta.y, N.z * in.Ta.x - N.x * in.Ta.z, N.x * in.Ta.y - N.y * in.Ta.x};
  }
  return in;
}

// The clustered lights the lighting kernels bind (mirrored in the check):
// a sphere light, a spot light pointing down and tilted, and a punctual
// light at the origin, where a table row puts the fragment.
PunctualLight check_light(int i) {
  // Index 0 is the sphere light, 1 the spot light, and anything else the punctual one. Inverse
  // squared ranges of 1/25, 1/36 and 1/4 stand for ranges of 5, 6 and 2.
  PunctualLight l;
  if (i == 0) {
    l.position_radius = {0.2f, 1.5f, -0.3f, 0.25f};
    l.color_inverse_square_range = {3.0f, 2.0f, 1.0f, 1.0f / 25.0f};
  } else if (i == 1) {
    l.light_custom_data = {0.1f, 0.05f, 2.0f, -1.0f};
    l.position_radius = {0.0f, 2.5f, 0.0f, 0.1f};
    l.color_inverse_square_range = {1.0f, 1.5f, 2.0f, 1.0f / 36.0f};
    l.flags = POINT_LIGHT_FLAGS_SPOT_LIGHT_Y_NEGATIVE;
  } else {
    // Used both as a point light and as a spot light, so the custom data has to suit the spot
    // function as well.
    l.light_custom_data = {0.0f, 0.0f, 1.0f, 0.0f};
    l.position_radius = {0.0f, 0.0f, 0.0f, 0.0f};
    l.color_inverse_square_range = {1.0f, 1.0f, 1.0f, 1.0f / 4.0f};
  }
  return l;
}

// The direction is (1, 5, 0) divided by the square root of 26, so it already has length 1.
const DirectionalLightColor CHECK_SUN{{2.0f, 1.8f, 1.5f}, {0.19611613f, 0.9805807f, 0.0f}};

Vec4 in01(std::mt19937& rng) { return {uniform(rng, 0, 1), uniform(rng, 0, 1), uniform(rng, 0, 1), uniform(rng, 0, 1)}; }
// A sphere given as centre and radius. The z range runs past 0, so some spheres lie behind the
// camera or reach across its plane, where projecting them needs special care.
Vec4 sphere_row(std::mt19937& rng) {
  return {uniform(rng, -20, 20), uniform(rng, -20, 20), uniform(rng, -150, 5), uniform(rng, 0.01f, 6)};
}

// Starts with the single terms of the reflection model and ends with the three light functions
// built from them. When a light case fails, the cases before it narrow down which term is wrong.
void add_lighting_cases(std::vector<ReferenceCase>& cases) {
  // In the first three table rows x * y is 0, 1 and 2.25: at the light, exactly at its range and
  // beyond it. The fourth has a tiny x, where an inverse-square law grows very large.
  cases.push_back(make("range attenuation", 1e-6f, {{0, 0.25f, 0, 0}, {4, 0.25f, 0, 0}, {9, 0.25f, 0, 0}, {0.00005f, 1, 0, 0}},
                       [](std::mt19937& rng) { return Vec4{uniform(rng, 0, 12), uniform(rng, 0, 1), 0, 0}; },
                       [](Vec4 v) { return Vec4{getRangeFalloff(v.x, v.y), getDistanceAttenuation(v.x, v.y), 0, 0}; }));
  // Roughness 0.007921 is 0.089 squared, and the same floor appears in the fragment cases below.
  // The third lane starts at 0.0001, the clamp lighting_input() puts on N . V.
  cases.push_back(make("isotropic microfacet terms", 2e-6f, {{0.007921f, 1, 1, 1}, {1, 0, 0.5f, 0.5f}, {0.25f, 0.5f, 0.0001f, 0}},
                       [](std::mt19937& rng) {
                         return Vec4{perceptualRoughnessToRoughness(uniform(rng, 0, 1)), uniform(rng, 0, 1),
                                     uniform(rng, 0.0001f, 1), uniform(rng, 0, 1)};
                       },
                       [](Vec4 v) {
                         return Vec4{D_GGX(v.x, v.y), V_SmithGGXCorrelated(v.x, v.z, v.w), G_Smith(v.z, v.w, v.x),
                                     V_Kelemen(v.y)};
                       }));
  cases.push_back(make("anisotropic microfacet terms", 2e-6f, {{0.3f, 0.3f, 1, 0}},
                       [](std::mt19937& rng) {
                         return Vec4{uniform(rng, 0.01f, 1), uniform(rng, 0.01f, 1), uniform(rng, 0.1f, 1), uniform(rng, 0, 0.9f)};
                       },
                       [](Vec4 v) {
                         return Vec4{D_GGX_anisotropic(v.x, v.y, v.z, v.w, 0.3f),
                                     V_GGX_anisotropic(v.x, v.y, v.z, v.w, 0.2f, 0.1f, 0.3f, 0.4f), 0, 0};
                       }));
  cases.push_back(make("fresnel and F_Schlick", 2e-6f, {{0, 0, 0, 0.3f}, {0.04f, 0.04f, 0.04f, 0}, {1, 1, 1, 1}}, in01,
                       [](Vec4 v) {
                         const Vec3 f = fresnel({v.x, v.y, v.z}, v.w);
                         return Vec4{f.x, f.y, F_Schlick(v.x, 1.0f, v.w), F_Schlick_vec({v.x, v.y, v.z}, 0.5f, v.w).z};
                       }));
  // The roughness input reaches 1.5, so values above 1 are covered too.
  cases.push_back(make("roughness remapping and EnvBRDFApprox", 1e-6f, {{0, 0, 0, 0}, {1, 1, 1, 1}}, in01, [](Vec4 v) {
    const Vec3 e = EnvBRDFApprox({v.x, v.y, v.z}, {v.z, v.w});
    return Vec4{perceptualRoughnessToRoughness(v.x * 1.5f), specular_fix_remap(v.y), e.x, e.y};
  }));
  cases.push_back(make("specular_multiscatter", 2e-6f, {}, in01, [](Vec4 v) {
    const Vec3 r = specular_multiscatter(v.x * 10.0f, v.y, {v.z, v.w, v.x}, {v.w, v.x, v.y}, {v.z * 0.8f + 0.1f, v.w * 0.1f}, 1.5f);
    return Vec4{r.x, r.y, r.z, 0};
  }));
  // Redraws while the first three lanes are all close to 0.5. Subtracting 0.5 would then leave a
  // vector near zero, and normalising it would magnify rounding errors or divide by zero.
  cases.push_back(make("derive_lighting_input", 2e-6f, {},
                       [](std::mt19937& rng) {
                         for (;;) {
                           const Vec4 v = in01(rng);
                           if (std::abs(v.x - 0.5f) + std::abs(v.y - 0.5f) + std::abs(v.z - 0.5f) > 0.1f) return v;
                         }
                       },
                       [](Vec4 v) {
                         const DerivedLightingInput d = derive_lighting_input(normalize({v.x - 0.5f, v.y - 0.5f, v.z - 0.5f}),
                                                                              normalize({0.3f, 1.0f, 0.2f}),
                                                                              normalize({v.w - 0.5f, 0.7f, 0.1f}));
                         return Vec4{d.H.x, d.NdotL, d.NdotH, d.LdotH};
                       }));
  cases.push_back(make("ggx_vndf_pdf", 1e-5f, {{0, 0, 1, 0.5f}},
                       [](std::mt19937& rng) {
                         const Vec3 i = unit(rng);
                         return Vec4{i.x, i.y, i.z, uniform(rng, 0.05f, 1)};
                       },
                       [](Vec4 v) { return Vec4{ggx_vndf_pdf({v.x, v.y, v.z}, std::abs(v.z), v.w), 0, 0, 0}; }));
  // The incoming direction has z = 0.8 before normalising and so stays above the plane z = 0,
  // while v.w tilts it sideways.
  cases.push_back(make("sample_visible_ggx", 1e-4f, {{0.5f, 0, 0.4f, 0.5f}}, in01, [](Vec4 v) {
    const Vec3 l = sample_visible_ggx({v.x, v.y}, v.z, normalize({v.w - 0.5f, 0.4f, 0.8f}), normalize({0.2f, -0.3f, 0.9f}));
    return Vec4{l.x, l.y, l.z, 0};
  }));
  // The interpreter rounds to f32 only where values are stored, the port
  // at every operation; through normalize, the half vector and a GGX lobe
  // as sharp as roughness 0.0079 the two drift apart by up to about 2e-4.
  constexpr float LIGHT_TOLERANCE = 5e-4f;
  // v = (0.5, 0, 0.5, w) puts the fragment exactly on the light at the origin.
  const std::vector<Vec4> light_rows = {{0.5f, 0, 0.5f, 0.5f}, {0.5f, 0, 0.5f, 0}, {0.6f, 1, 0.35f, 0.5f}};
  // Three surface forms times three lights give nine cases. Form 0 has the base layer, form 1 adds
  // the clearcoat, and form 2 adds anisotropy to both. The suffix changes the name and with it the
  // seed, so the forms get different random rows.
  for (int form = 0; form < 3; ++form) {
    const bool clearcoat = form >= 1, anisotropic = form == 2;
    const std::string suffix = form == 0 ? "" : form == 1 ? " (clearcoat)" : " (clearcoat, anisotropy)";
    cases.push_back(make("point_light" + suffix, LIGHT_TOLERANCE, light_rows, in01, [=](Vec4 v) {
      const LightingInput in = lighting_input(v, clearcoat, anisotropic);
      // Three lanes hold the full colour from the main light. The fourth holds one channel from
      // the light at the origin, so both lights are checked in one row.
      const Vec3 a = point_light(check_light(0), in, true);
      return Vec4{a.x, a.y, a.z, point_light(check_light(2), in, true).x};
    }));
    cases.push_back(make("spot_light" + suffix, LIGHT_TOLERANCE, light_rows, in01, [=](Vec4 v) {
      const LightingInput in = lighting_input(v, clearcoat, anisotropic);
      const Vec3 a = spot_light(check_light(1), in, true);
      // Calls with the last argument false here and true above, so both paths are covered.
      // directional_light does the same below, while point_light is called with true alone.
      return Vec4{a.x, a.y, a.z, spot_light(check_light(2), in, false).y};
    }));
    cases.push_back(make("directional_light" + suffix, LIGHT_TOLERANCE, light_rows, in01, [=](Vec4 v) {
      const LightingInput in = lighting_input(v, clearcoat, anisotropic);
      const Vec3 a = directional_light(CHECK_SUN, in, true);
      return Vec4{a.x, a.y, a.z, directional_light(CHECK_SUN, in, false).x};
    }));
  }
}

// A perspective camera at the origin looking down -z (near 0.1, reversed
// infinite depth), 16 x 9 x 24 clusters up to 200.
void add_cluster_cases(std::vector<ReferenceCase>& cases) {
  const fw::Mat4 view_from_world = fw::Mat4::IDENTITY;
  // Clip z is the constant 0.1 and clip w is -z, so depth is 0.1 / -z: 1 at the near distance and
  // approaching 0 far away.
  const fw::Mat4 clip_from_view = fw::Mat4::from_cols({1.0f, 0, 0, 0}, {0, 1.7777778f, 0, 0}, {0, 0, 0, -1.0f}, {0, 0, 0.1f, 0});
  // Scales logarithmic depth to slices: ln(depth) * factors.x - factors.y is 0 at depth 0.1 and 23
  // at 200. The far and near values, and the 23 from 24 slices, are repeated in the z-slice case.
  const float z = 23.0f / std::log(200.0f / 0.1f);
  const fw::Vec2 factors{z, z * std::log(0.1f)};
  // Table rows: a sphere around the camera plane, one wholly in front, and one whose centre is
  // nearer than the near plane.
  cases.push_back(make("calculate_sphere_cluster_bounds", 0, {{0, 0, 0.5f, 1}, {0, 0, -5, 2}, {3, -1, -0.05f, 0.5f}}, sphere_row,
                       [=](Vec4 v) {
                         const AabbU b = calculate_sphere_cluster_bounds({v.x, v.y, v.z}, v.w, view_from_world, clip_from_view,
                                                                         {1, 1, 1}, {16, 9, 24}, factors, false);
                         // Packs the smallest and largest index into one lane as min + 100 * max:
                         // 3 and 7 give 703. With 16, 9 and 24 clusters the indices stay below
                         // 100, so the pair can be told apart and is exact in a float, hence
                         // tolerance 0.
                         return Vec4{static_cast<float>(b.min.x + 100 * b.max.x), static_cast<float>(b.min.y + 100 * b.max.y),
                                     static_cast<float>(b.min.z + 100 * b.max.z), 0};
                       }));
  cases.push_back(make("cluster_space_object_aabb", 2e-6f, {{0, 0, 0.5f, 1}}, sphere_row, [=](Vec4 v) {
    const Aabb b = cluster_space_object_aabb({v.x, v.y, v.z}, v.w, view_from_world, clip_from_view, {1, 1, 1});
    return Vec4{b.min.x, b.max.y, b.min.z, b.max.z};
  }));
  cases.push_back(make("compute_view_from_world_scale", 2e-6f, {{-1, 1, 1, 0}},
                       [](std::mt19937& rng) { return Vec4{uniform(rng, -4, 4), uniform(rng, 0.1f, 4), uniform(rng, 0.1f, 4), 0}; },
                       [](Vec4 v) {
                         // Columns with lengths |x|, y and z whose axes are swapped, so the rows
                         // have lengths |x|, z and y. Measuring rows instead of columns would
                         // therefore give a different answer. The first lane also goes negative,
                         // and the translation (1, 2, 3) must not count.
                         const fw::Mat4 m = fw::Mat4::from_cols({v.x, 0, 0, 0}, {0, 0, v.y, 0}, {0, v.z, 0, 0}, {1, 2, 3, 1});
                         const fw::Vec3 s = compute_view_from_world_scale(m);
                         return Vec4{s.x, s.y, s.z, 0};
                       }));
}

// The cluster buffers the lookup kernels bind (mirrored in the check): word
// i of each 4096-word buffer is i * 2654435761 + 12345, except the uniform
// form's cluster 0, whose word has every bit set. The storage form reads
// the same words as pairs of vectors and as an id list.
std::uint32_t cluster_word(std::uint32_t i) { return i == 0 ? 0xFFFFFFFFu : i * 2654435761u + 12345u; }

void add_cluster_lookup_cases(std::vector<ReferenceCase>& cases) {
  // Static, so the lambdas below can read it without capturing it. Each call refills it with the
  // same values.
  static std::array<std::uint32_t, 4096> words;
  for (std::uint32_t i = 0; i < 4096; ++i) words[i] = cluster_word(i);
  // x selects a cluster, y an id in the uniform form and z an id in the storage form. 16384 is
  // four times 4096, so y covers four ids per word.
  const auto index_row = [](std::mt19937& rng) {
    return Vec4{static_cast<float>(rng() % 4096), static_cast<float>(rng() % 16384), static_cast<float>(rng() % 4096), 0};
  };
  cases.push_back(make("cluster ranges and ids (uniform)", 0, {{0, 0, 0, 0}, {0, 5, 0, 0}, {4095, 16383, 0, 0}}, index_row,
                       [](Vec4 v) {
                         // Offsets are running sums and could grow large, so lanes two and three
                         // report differences between neighbouring offsets, which are counts.
                         const auto r = unpack_clusterable_object_index_ranges_uniform(words, static_cast<std::uint32_t>(v.x));
                         const std::uint32_t id = get_clusterable_object_id_uniform(words, static_cast<std::uint32_t>(v.y));
                         return Vec4{static_cast<float>(r.first_point_light_index_offset),
                                     static_cast<float>(r.first_spot_light_index_offset - r.first_point_light_index_offset),
                                     static_cast<float>(r.last_clusterable_object_index_offset - r.first_spot_light_index_offset),
                                     static_cast<float>(id + 1000u * (r.last_clusterable_object_index_offset - r.first_rect_light_index_offset))};
                       }));
  // Storage form: counts are the words' low bytes so the sums stay exact in f32.
  cases.push_back(make("cluster ranges and ids (storage)", 0, {{0, 0, 0, 0}}, index_row, [](Vec4 v) {
    // A copy, so the uniform case's words stay untouched by the mask.
    std::vector<std::uint32_t> small(words.begin(), words.end());
    for (std::uint32_t& w : small) w &= 0xFFu;
    // Integer division maps 0 to 4095 onto clusters 0 to 511, so the eight words of the last
    // cluster still lie inside the 4096.
    const auto c = static_cast<std::uint32_t>(v.x) / 8;  // 8 words per cluster
    const auto r = unpack_clusterable_object_index_ranges_storage(small, c);
    return Vec4{static_cast<float>(r.first_rect_light_index_offset), static_cast<float>(r.first_decal_offset),
                static_cast<float>(r.last_clusterable_object_index_offset),
                static_cast<float>(get_clusterable_object_id_storage(small, static_cast<std::uint32_t>(v.z)))};
  }));
  // The table depths are nearer than the near distance 0.1, beyond the far distance 200, and in
  // between, so the first and last slices are tested for clamping.
  cases.push_back(make("view_z_to_z_slice and fragment_cluster_index", 0, {{-0.05f, 0, 0, 0}, {-5000, 1, 0, 0}, {-1, 0.5f, 0, 0}},
                       [](std::mt19937& rng) { return Vec4{-uniform(rng, 0.01f, 400), uniform(rng, 0, 1), uniform(rng, 0, 1), 0}; },
                       [](Vec4 v) {
                         const float z = 23.0f / std::log(200.0f / 0.1f);
                         const std::uint32_t persp = view_z_to_z_slice({z, z * std::log(0.1f)}, 24, v.x, false);
                         const std::uint32_t ortho = view_z_to_z_slice({-0.1f, 24.0f / (0.1f - 200.0f)}, 24, v.x, true);
                         // A lane value of 1 gives tile 16, one past the last column. The table's
                         // second row has it.
                         const fw::UVec3 p{wgsl_u32(v.y * 16.0f), wgsl_u32(v.z * 9.0f), persp};
                         return Vec4{static_cast<float>(persp), static_cast<float>(ortho),
                                     static_cast<float>(fragment_cluster_index(p, {16, 9, 24, 16 * 9 * 24})), 0};
                       }));
}

// The grids and cascades the shadow-lookup kernels read from the lights
// uniform (mirrored in the check): transmission node k = (k * 37 % 64) / 64
// over the region x, z in [-8, 8]; irradiance node k = (k / 64, 1 - k / 64,
// 0.5, (k % 8) / 8) over the same region; two cascades of a light looking
// down -y over x, z in [-20, 20], far bounds 10 and 20.
PrimaryDirectionalTransmissionGrid check_transmission() {
  PrimaryDirectionalTransmissionGrid g;
  // The region starts at (-8, -8), and 1/16 is the inverse of its width, so a position maps to 0-1
  // as (x + 8) / 16.
  g.region = {-8.0f, -8.0f, 1.0f / 16.0f, 0.0f};
  for (std::uint32_t e = 0; e < 64; ++e) {
    // Node k is (k * 37 mod 64) / 64; node 5 is 185 mod 64 = 57, so 0.890625. As 37 is odd, 64
    // nodes in a row take 64 different values, and neighbours differ enough to expose a wrong
    // index. Multiples of 1/64 are exact in a float.
    auto node = [&](std::uint32_t c) { return static_cast<float>((e * 4 + c) * 37 % 64) / 64.0f; };
    g.samples[e] = {node(0), node(1), node(2), node(3)};
  }
  return g;
}
DiffuseIrradianceGridValues check_irradiance() {
  DiffuseIrradianceGridValues g;
  g.region = {-8.0f, -8.0f, 1.0f / 16.0f, 0.0f};
  for (std::uint32_t k = 0; k < 64; ++k) {
    const float f = static_cast<float>(k) / 64.0f;
    // Node 9 is (0.140625, 0.859375, 0.5, 0.125). The first lane identifies the node, and the
    // constant third lane should come out of any weighted mean as 0.5.
    g.samples[k] = {f, 1.0f - f, 0.5f, static_cast<float>(k % 8) / 8.0f};
  }
  return g;
}
DirectionalShadowLight check_cascades() {
  DirectionalShadowLight l;
  l.num_cascades = 2;
  l.cascades_overlap_proportion = 0.2f;
  for (std::uint32_t i = 0; i < 2; ++i) {
    // Maps world x to x / 20, world z to -z / 20 and height y to depth 0.01 * y + 0.5. The edges
    // at -20 and 20 thus become -1 and 1, and heights from -50 to 50 stay inside depth 0 to 1.
    l.cascades[i].clip_from_world = {{{0.05f, 0, 0, 0}, {0, 0, 0.01f, 0}, {0, -0.05f, 0, 0}, {0, 0, 0.5f, 1}}};
    l.cascades[i].texel_size = 0.1f;
    // The cascades share one matrix and differ by far bound alone, 10 and 20, so the cascade index
    // depends on distance and nothing else.
    l.cascades[i].far_bound = 10.0f * static_cast<float>(i + 1);
  }
  return l;
}

void add_shadow_lookup_cases(std::vector<ReferenceCase>& cases) {
  const auto grid_row = [](std::mt19937& rng) {
    return Vec4{uniform(rng, -10, 10), uniform(rng, -1, 20), uniform(rng, -10, 10), uniform(rng, 0, 1)};
  };
  // Table rows: the region's middle, its corner, a light close to the horizon, a position outside
  // the region, and an ordinary point.
  cases.push_back(make("primary_directional_transmission", 1e-5f,
                       {{0, 0, 0, 1}, {-8, 0, -8, 1}, {0, 0, 0, 0.02f}, {20, 0, 0, 1}, {1, 2, 1, 0.7f}}, grid_row,
                       [](Vec4 v) {
                         // The y part is at least 0.02, so the direction points above the horizon
                         // in every row.
                         const Vec3 L = normalize({0.3f, 0.02f + v.w, -0.2f});
                         const PrimaryDirectionalTransmissionGrid g = check_transmission();
                         return Vec4{primary_directional_transmission(g, 0, {v.x, v.y, v.z}, L),
                                     primary_directional_transmission(g, 1, {v.x, v.y, v.z}, L), 0, 0};
                       }));
  cases.push_back(make("sample_diffuse_irradiance", 1e-5f, {{0, 0, 0, 0}, {0, 18, 0, 0}, {-8, 0, 0, 0}, {1.5f, 3, -2.25f, 0}},
                       grid_row, [](Vec4 v) { return sample_diffuse_irradiance(check_irradiance(), {v.x, v.y, v.z}); }));
  // The distances 10, 9.99 and 20 sit on and just under the far bounds, where choosing < or <=
  // changes the cascade.
  cases.push_back(make("get_cascade_index and world_to_directional_light_local", 1e-6f,
                       {{10, 0.5f, 0, 0.5f}, {9.99f, 0, 0, 0}, {20, 1, 0, 1}, {5, 1.1f, 0, 0.5f}},
                       [](std::mt19937& rng) { return Vec4{uniform(rng, 0, 25), uniform(rng, -0.1f, 1.1f), uniform(rng, -60, 60), uniform(rng, -0.1f, 1.1f)}; },
                       [](Vec4 v) {
                         const DirectionalShadowLight l = check_cascades();
                         // Lanes of 0 to 1 become -20 to 20. Random rows run from -0.1 to 1.1, so
                         // up to 4 units outside on each side, and heights reach 60, beyond the
                         // depth range.
                         const Vec4 local = world_to_directional_light_local(l, 0, {v.y * 40.0f - 20.0f, v.z, v.w * 40.0f - 20.0f, 1.0f});
                         return Vec4{static_cast<float>(get_cascade_index(l, -v.x)), local.x, local.z, local.w};
                       }));
}

void add_lightmap_probe_cases(std::vector<ReferenceCase>& cases) {
  // Two function values share a lane as a + 10 * b, which fits eight functions into four lanes. An
  // error in either one shifts the sum.
  cases.push_back(make("lightmap weights", 1e-6f, {{0, 0, 0, 0}, {0.5f, 0, 0, 0}, {1, 0, 0, 0}},
                       [](std::mt19937& rng) { return Vec4{uniform(rng, 0, 1), 0, 0, 0}; },
                       [](Vec4 v) {
                         return Vec4{lightmap_w0(v.x) + 10.0f * lightmap_w3(v.x), lightmap_w1(v.x) + 10.0f * lightmap_w2(v.x),
                                     lightmap_g0(v.x) + 10.0f * lightmap_g1(v.x),
                                     lightmap_h0_approx(v.x) + 10.0f * lightmap_h1_approx(v.x)};
                       }));
  cases.push_back(make("transpose_affine_matrix", 0, {},
                       [](std::mt19937& rng) {
                         return Vec4{uniform(rng, -4, 4), uniform(rng, -4, 4), uniform(rng, -4, 4), uniform(rng, -4, 4)};
                       },
                       [](Vec4 v) {
                         const Mat4 m = transpose_affine_matrix({{v, {v.y, v.z, v.w, v.x}, {v.z, v.w, v.x, v.y}}});
                         return Vec4{m.c[0].y, m.c[3].x, m.c[3].w, m.c[1].z};
                       }));
}

// The fragment preparation: one world normal and a tangent per row (kernels
// mirror the rows), flags picked by the row's last lane.
constexpr std::uint32_t NORMAL_MAP_FLAG_ROWS[4] = {0, STANDARD_MATERIAL_FLAGS_FLIP_NORMAL_MAP_Y,
                                                   STANDARD_MATERIAL_FLAGS_TWO_COMPONENT_NORMAL_MAP,
                                                   STANDARD_MATERIAL_FLAGS_TWO_COMPONENT_NORMAL_MAP |
                                                       STANDARD_MATERIAL_FLAGS_FLIP_NORMAL_MAP_Y};
// Together with check_tangent() this gives a nearly perpendicular pair: before normalising, the
// dot product is 0.005.
Vec3 check_world_normal() { return normalize({0.2f, 1.0f, 0.1f}); }
// The sign goes into w and decides which way the bitangent points.
Vec4 check_tangent(float sign) {
  const Vec3 t = normalize({1.0f, -0.2f, 0.05f});
  return {t.x, t.y, t.z, sign};
}

void add_fragment_cases(std::vector<ReferenceCase>& cases) {
  // Hides the function of the same name above within this scope and draws the same four values.
  const auto in01 = [](std::mt19937& rng) {
    return Vec4{uniform(rng, 0, 1), uniform(rng, 0, 1), uniform(rng, 0, 1), uniform(rng, 0, 1)};
  };
  // Texel rgb in 0-1 (two-component rows keep x, y inside the unit disk);
  // w picks flags (x4), double-sided back face (w >= 0.5 of its quarter) and
  // the tangent sign.
  cases.push_back(make("apply_normal_mapping", 2e-6f,
                       {{0.5f, 0.5f, 1, 0}, {0.75f, 0.5f, 0.5f, 0.3f}, {0.5f, 0.75f, 0.5f, 0.55f}, {0.6f, 0.6f, 0, 0.8f}},
                       [](std::mt19937& rng) {
                         // x and y stay between 0.2 and 0.8, so after mapping to -1..1 they are at
                         // most 0.6. The sum of squares is then at most 0.72, and a z rebuilt as
                         // sqrt(1 - x * x - y * y) stays real.
                         return Vec4{uniform(rng, 0.2f, 0.8f), uniform(rng, 0.2f, 0.8f), uniform(rng, 0.55f, 1), uniform(rng, 0, 1)};
                       },
                       [](Vec4 v) {
                         // w = 0.9 gives 3.6: flag row 3 and, with a fraction of 0.6, a back face.
                         // w = 0.55 gives 2.2: row 2, front face. The modulo keeps the index in
                         // range should w reach exactly 1.
                         const auto q = static_cast<std::uint32_t>(v.w * 4.0f) % 4u;
                         const bool back = std::fmod(v.w * 4.0f, 1.0f) >= 0.5f;
                         const Mat3 tbn = calculate_tbn_mikktspace(check_world_normal(), check_tangent(v.x > 0.5f ? 1.0f : -1.0f));
                         return v3(apply_normal_mapping(NORMAL_MAP_FLAG_ROWS[q], tbn, true, !back, {v.x, v.y, v.z}));
                       }));
  cases.push_back(make("surface side and tbn", 2e-6f, {{0, 0, 0, 0}, {1, 1, 1, 1}}, in01, [](Vec4 v) {
    // Lanes serve twice here: v.x sets the determinant flag and the tangent's y, and v.y sets the
    // facing and the tangent's sign. The normal (v.z, 1, v.w) is handed over without normalising.
    const std::uint32_t mesh_flags = v.x > 0.5f ? MESH_FLAGS_SIGN_DETERMINANT_MODEL_3X3_BIT : 0u;
    const bool front = winding_corrected_front_facing(mesh_flags, v.y > 0.5f);
    const Vec3 n = prepare_world_normal({v.z, 1.0f, v.w}, v.w > 0.5f, front, false);
    const Mat3 tbn = calculate_tbn_mikktspace({v.z, 1.0f, v.w}, {1.0f, v.x, 0.0f, v.y > 0.5f ? 1.0f : -1.0f});
    return Vec4{front ? 1.0f : 0.0f, n.y, tbn.c[1].x, tbn.c[1].z};
  }));
  cases.push_back(make("calculate_F0", 1e-6f, {{0, 0, 0, 0}, {1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 0}}, in01, [](Vec4 v) {
    const Vec3 f = calculate_F0({v.x, v.y, v.z}, v.w, {v.z, v.x, v.y});
    return Vec4{f.x, f.y, f.z, calculate_F0_dielectric({v.w, v.w, v.w}).x};
  }));
  // Alpha is sharpened around the cutoff 0.5. The second and fourth table rows have v.z = 0 with
  // alpha below and exactly at that cutoff, where a width of zero is the delicate input.
  cases.push_back(make("parallax fade, steps and alpha sharpening", 2e-6f,
                       {{13, 0.3f, 0.0078f, 1}, {29, 1, 0, 0.4f}, {5, 0.1f, 0.0234f, 0}, {21, 1, 0, 0.5f}},
                       [](std::mt19937& rng) {
                         return Vec4{uniform(rng, 0, 40), uniform(rng, 0, 1), uniform(rng, 0, 0.04f), uniform(rng, 0, 1)};
                       },
                       [](Vec4 v) {
                         return Vec4{parallax_fade(v.x, v.y, v.z), static_cast<float>(parallax_steps(5, v.w)),
                                     static_cast<float>(parallax_steps(8, v.w)), sharpen_alpha(v.w, 0.5f, v.z)};
                       }));
  // Occlusion starts at 0.0001 in the random rows, and roughness at the floor 0.007921.
  cases.push_back(make("specular_occlusion_from_ao", 2e-6f, {{0.5f, 1, 0, 0}, {0.5f, 0, 1, 0}, {0.2f, 0.5f, 1, 0}},
                       [](std::mt19937& rng) { return Vec4{uniform(rng, 0.0001f, 1), uniform(rng, 0, 1), uniform(rng, 0.007921f, 1), 0}; },
                       [](Vec4 v) { return Vec4{specular_occlusion_from_ao(v.x, v.y, v.z), 0, 0, 0}; }));
  // Rotation angle v.x * 2 pi; the bent normal of a fragment with that
  // frame, anisotropy v.y and roughness v.z, seen from a direction set by v.w.
  const auto frame_of = [](Vec4 v) {
    // A lane of 0.25 is a quarter turn, so the rotation passed on is (0, 1) within rounding.
    const float a = v.x * 6.2831855f;
    const Mat3 tbn = calculate_tbn_mikktspace(check_world_normal(), check_tangent(1.0f));
    return anisotropy_frame(tbn, check_world_normal(), {std::cos(a), std::sin(a)});
  };
  cases.push_back(make("anisotropy_frame", 2e-5f, {{0, 0, 0, 0}, {0.25f, 0, 0, 0}}, in01, [=](Vec4 v) {
    const AnisotropyFrame f = frame_of(v);
    return Vec4{f.T.x, f.T.z, f.B.x, f.B.z};
  }));
  cases.push_back(make("bend_normal_for_anisotropy", 2e-4f, {{0, 0, 0.5f, 0.5f}, {0.3f, 1, 0.1f, 0.2f}, {0.7f, 0, 1, 1}}, in01,
                       [=](Vec4 v) {
                         LightingInput in;
                         in.V = normalize({v.w - 0.5f, 1.0f, 0.3f});
                         in.layers[LAYER_BASE].N = check_world_normal();
                         // The same roughness floor as in the table of the microfacet case.
                         in.layers[LAYER_BASE].roughness = std::max(v.z, 0.007921f);
                         in.anisotropy = v.y;
                         in.Ba = v.x < 0.05f ? Vec3{0, 0, 0} : frame_of(v).B;  // no tangents: no frame
                         // Changes its argument in place, rewriting the base layer's normal and
                         // reflection, so both are read after the call.
                         bend_normal_for_anisotropy(in);
                         const Vec3 n = in.layers[LAYER_BASE].N, r = in.layers[LAYER_BASE].R;
                         return Vec4{n.x, n.z, r.x, r.y};
                       }));
  cases.push_back(make("premultiply_alpha (premultiplied blend)", 1e-6f, {{0.8f, 0.4f, 0.2f, 0.5f}}, in01, [](Vec4 v) {
    const std::uint32_t flags = v.x > 0.5f ? ALPHA_MODE_ADD : ALPHA_MODE_PREMULTIPLIED;
    return premultiply_alpha(flags, v, PremultiplyBlend::PremultipliedAlpha);
  }));
  cases.push_back(make("transmission refraction and roughness", 2e-6f,
                       {{0.5f, 0, 0, 0}, {0.99f, 0.5f, 1, 0}, {0.5f, 0.25f, 0.2f, 1}},
                       [](std::mt19937& rng) { return Vec4{uniform(rng, 0, 1), uniform(rng, 0, 1), uniform(rng, 0, 1), uniform(rng, 0, 1)}; },
                       [](Vec4 v) {
                         // ior 0.5-2.5; the view from straight on to grazing.
                         const float ior = 0.5f + 2.0f * v.y;
                         const Vec3 V = normalize({v.x, 1.0f - v.x, 0.2f * v.w});
                         const Vec3 t = transmission_refract(normalize({0.1f, 1.0f, 0.0f}), V, ior);
                         return Vec4{t.x, t.y, t.z, ior_corrected_roughness(v.z, ior)};
                       }));
  cases.push_back(make("transmission taps and firefly clamp", 2e-5f, {{0, 0, 0, 0}, {31, 0.25f, 1, 1}},
                       [](std::mt19937& rng) {
                         return Vec4{static_cast<float>(rng() % 32), uniform(rng, 0, 1), uniform(rng, 0, 3), uniform(rng, 0, 4)};
                       },
                       [](Vec4 v) {
                         // The tap index is a whole number from 0 to 31, and the cast relies on
                         // that.
                         const Vec2 o = transmission_tap_offset(static_cast<std::uint32_t>(v.x), 4, v.y, 1.5f);
                         const Vec3 c = transmission_firefly_clamp({v.z * 3.0f, v.w, v.z * v.w}, v.y * 4.0f);
                         return Vec4{o.x, o.y, c.x, c.z};
                       }));
  cases.push_back(make("ray march clipping and step count", 2e-5f, {{0.5f, 0.5f, 0.5f, 0.5f}, {0, 0, 0, 0}},
                       [](std::mt19937& rng) {
                         return Vec4{uniform(rng, -0.9f, 0.9f), uniform(rng, -0.9f, 0.9f), uniform(rng, 0.05f, 0.95f), uniform(rng, 0, 1)};
                       },
                       [](Vec4 v) {
                         // The march functions fill and change one record, so the order counts:
                         // create it, set the start, then clip toward the direction, and read the
                         // end point last.
                         DepthRayMarch m = depth_ray_march_new_from_depth({64, 64});
                         m.ray_start_cs = {v.x, v.y, v.z};
                         depth_ray_march_to_cs_dir_impl(m, {v.w - 0.5f, 0.3f, -0.2f * v.w, 0.1f}, v.w > 0.5f);
                         return Vec4{m.ray_end_cs.x, m.ray_end_cs.y, m.ray_end_cs.z,
                                     static_cast<float>(depth_ray_march_step_count(static_cast<std::uint32_t>(v.w * 20.0f), v.x * 30.0f))};
                       }));
  // The reflection settings of the kernel: the defaults with an edge ramp.
  const auto ssr_check_settings = [] {
    // Moves one end of the edge fade from its default 0 to 0.1. With the other end still at 0, the
    // fade becomes a ramp over the outer tenth of the screen.
    ScreenSpaceReflectionsSettingsValues s;
    s.edge_fadeout_fully_active = 0.1f;
    return s;
  };
  cases.push_back(make("reflection fades and noise seed", 2e-6f, {{0.1f, 0.05f, 0.5f, 0}, {0.45f, 0.5f, 0.01f, 1}},
                       in01, [=](Vec4 v) {
                         const std::uint32_t seed = ssr_noise_seed(static_cast<std::uint32_t>(v.x * 4096.0f),
                                                                   static_cast<std::uint32_t>(v.y * 4096.0f),
                                                                   static_cast<std::uint32_t>(v.w * 1000.0f));
                         // Multiplying by 0.7 spreads the roughness over the default window of
                         // 0.08 to 0.55 and beyond both ends. The table values give 0.07, just
                         // below the window, and 0.315, before the upper fade starts at 0.35.
                         return Vec4{ssr_roughness_fade(v.x * 0.7f, ssr_check_settings()),
                                     ssr_edge_fade({v.y, v.z}, ssr_check_settings()), lo(seed), hi(seed)};
                       }));
  cases.push_back(make("sample_specular_brdf", 5e-4f, {{0.5f, 0.5f, 0.5f, 0.5f}}, in01, [](Vec4 v) {
    // z is at least 0.3 before normalising, so the view lies above the surface, whose normal is
    // (0, 0, 1).
    const Vec3 wo = normalize({v.x - 0.5f, v.y - 0.5f, 0.3f + v.z});
    // Roughness is kept at 0.05 or more. F0 has three different channels, so returning x and z of
    // the weight shows whether colour is applied per channel.
    const BrdfSample b = sample_specular_brdf(wo, std::max(v.w, 0.05f), {0.04f, 0.5f, 0.9f}, {v.y, v.z}, {0, 0, 1});
    return Vec4{b.wi.x, b.wi.z, b.value_over_pdf.x, b.value_over_pdf.z};
  }));
  cases.push_back(make("forward_decal_projection", 2e-5f, {{0.5f, 0.5f, 0.5f, 0.5f}, {0, 0, 0, 1}}, in01, [](Vec4 v) {
    const Vec3 V = normalize({v.x - 0.5f, 0.2f + v.y, v.z - 0.5f});
    const Vec3 n = normalize({0.1f, 1.0f, -0.2f});
    // The scene depth lies 0 to 3 units behind the decal's -5, set by v.w, and the fade distance
    // is 0.5 or more, so it cannot be zero.
    const ForwardDecalInformation d = forward_decal_projection({v.x, 0.0f, v.z, 1.0f}, {v.y, v.w}, n, {1.0f, 0.0f, 0.1f, 1.0f}, V,
                                                               -5.0f, -5.0f - 3.0f * v.w, 0.5f + v.x);
    return Vec4{d.world_position.x, d.uv.x, d.uv.y, d.alpha};
  }));
  cases.push_back(make("premultiply_alpha (multiply blend)", 1e-6f, {{0.8f, 0.4f, 0.2f, 0.5f}}, in01,
                       [](Vec4 v) { return premultiply_alpha(ALPHA_MODE_MULTIPLY, v, PremultiplyBlend::Multiply); }));
}


// The fog record of the fog kernels (mirrored in the check): base colour
// (0.8, 0.7, 0.6, base_alpha), directional colour (1, 0.9, 0.5,
// directional_alpha), exponent 8; the lit colour is (0.2, 0.4, 0.6, 0.7).
FogParams check_fog(std::uint32_t mode, Vec3 be, Vec3 bi, float base_alpha, float directional_alpha) {
  // Which numbers `be` holds depends on the mode: start and end distance for the linear law, the
  // density in x for the two exponential laws, and extinction per channel for the atmospheric law,
  // which also takes in-scattering from `bi`.
  FogParams f;
  f.base_color = {0.8f, 0.7f, 0.6f, base_alpha};
  f.directional_light_color = {1.0f, 0.9f, 0.5f, directional_alpha};
  f.be = be;
  f.directional_light_exponent = 8.0f;
  f.bi = bi;
  f.mode = mode;
  return f;
}
constexpr Vec4 FOG_CHECK_INPUT{0.2f, 0.4f, 0.6f, 0.7f};

// The laws' rows: distance 0, before start, at and beyond end, halfway,
// density 0, the squared law on both sides of distance x density = 1,
// extinction only, in-scattering only, a fog alpha of 0; then random rows.
void add_fog_cases(std::vector<ReferenceCase>& cases) {
  // Lanes are start, end, distance and fog alpha. The row (20, 80, 50) is halfway, since (50 - 20)
  // / 60 = 0.5.
  cases.push_back(make("linear_fog", 1e-5f,
                       {{0, 10, 0, 1}, {20, 80, 10, 1}, {20, 80, 50, 1}, {20, 80, 80, 1}, {20, 80, 100, 1}, {20, 80, 100, 0}},
                       [](std::mt19937& rng) {
                         const float start = uniform(rng, 0, 50);
                         // The end lies at least 1 beyond the start, so the division by their
                         // difference cannot be by zero.
                         return Vec4{start, start + uniform(rng, 1, 150), uniform(rng, 0, 250), uniform(rng, 0, 1)};
                       },
                       [](Vec4 v) {
                         return linear_fog(check_fog(FOG_MODE_LINEAR, {v.x, v.y, 0}, {}, v.w, 0), FOG_CHECK_INPUT, v.z, {});
                       }));
  const auto density_rows = [](std::mt19937& rng) {
    return Vec4{uniform(rng, 0, 0.2f), uniform(rng, 0, 250), uniform(rng, 0, 1), 0};
  };
  // Density times distance is 0 in the first two table rows, by either factor, then 0.5 and 2. The
  // last row has an alpha of 0, for which the fog must leave the colour alone.
  cases.push_back(make("exponential_fog", 1e-5f, {{0, 100, 1, 0}, {0.05f, 0, 1, 0}, {0.01f, 50, 1, 0}, {0.01f, 200, 1, 0}, {0.05f, 100, 0, 0}},
                       density_rows, [](Vec4 v) {
                         return exponential_fog(check_fog(FOG_MODE_EXPONENTIAL, {v.x, 0, 0}, {}, v.z, 0), FOG_CHECK_INPUT, v.y, {});
                       }));
  cases.push_back(make("exponential_squared_fog", 1e-5f,
                       {{0, 100, 1, 0}, {0.05f, 0, 1, 0}, {0.01f, 50, 1, 0}, {0.01f, 200, 1, 0}, {0.05f, 100, 0, 0}},
                       density_rows, [](Vec4 v) {
                         return exponential_squared_fog(check_fog(FOG_MODE_EXPONENTIAL_SQUARED, {v.x, 0, 0}, {}, v.z, 0),
                                                        FOG_CHECK_INPUT, v.y, {});
                       }));
  cases.push_back(make("atmospheric_fog", 1e-5f,
                       {{0, 0, 100, 1}, {0.05f, 0, 100, 1}, {0, 0.05f, 100, 1}, {0.05f, 0.05f, 0, 1}, {0.05f, 0.05f, 100, 0}},
                       [](std::mt19937& rng) {
                         return Vec4{uniform(rng, 0, 0.1f), uniform(rng, 0, 0.1f), uniform(rng, 0, 250), uniform(rng, 0, 1)};
                       },
                       [](Vec4 v) {
                         // Both coefficients are spread unevenly over the channels and in opposite
                         // orders, so exchanging extinction with in-scattering, or red with blue,
                         // changes the result.
                         const FogParams f = check_fog(FOG_MODE_ATMOSPHERIC, {v.x, v.x * 0.5f, v.x * 0.25f},
                                                       {v.y * 0.25f, v.y * 0.5f, v.y}, v.w, 0);
                         return atmospheric_fog(f, FOG_CHECK_INPUT, v.z, {});
                       }));
  // The directional alpha runs from -0.5 to 1, so zero, negative and positive values are all
  // tried.
  cases.push_back(make("scattering_adjusted_fog_color", 1e-6f, {{1, 1, 1, 0}, {0.5f, 0.2f, 0.1f, 0.5f}, {2, 2, 2, -0.25f}},
                       [](std::mt19937& rng) {
                         return Vec4{uniform(rng, 0, 4), uniform(rng, 0, 4), uniform(rng, 0, 4), uniform(rng, -0.5f, 1)};
                       },
                       [](Vec4 v) {
                         return scattering_adjusted_fog_color(check_fog(FOG_MODE_LINEAR, {}, {}, 0.9f, v.w), {v.x, v.y, v.z});
                       }));
  // Each law with a tinted fog colour: mode, distance, scattering scale,
  // directional alpha.
  cases.push_back(make("fog laws with in-scattering", 1e-5f, {{1, 60, 1, 1}, {2, 60, 1, 1}, {3, 60, 1, 1}, {4, 60, 1, 1}, {4, 60, 1, 0}},
                       [](std::mt19937& rng) {
                         return Vec4{static_cast<float>(1 + rng() % 4), uniform(rng, 0, 250), uniform(rng, 0, 3), uniform(rng, 0, 1)};
                       },
                       [](Vec4 v) {
                         const auto mode = static_cast<std::uint32_t>(v.x);
                         const Vec3 s{v.z, v.z * 0.8f, v.z * 0.6f};
                         // The mode arrives as a float from 1 to 4 and is cast back. Three laws
                         // have labels and the atmospheric one is the default branch, so a fifth
                         // mode would fall in there without notice.
                         switch (mode) {
                           case FOG_MODE_LINEAR:
                             return linear_fog(check_fog(mode, {10, 120, 0}, {}, 1, v.w), FOG_CHECK_INPUT, v.y, s);
                           case FOG_MODE_EXPONENTIAL:
                             return exponential_fog(check_fog(mode, {0.02f, 0, 0}, {}, 1, v.w), FOG_CHECK_INPUT, v.y, s);
                           case FOG_MODE_EXPONENTIAL_SQUARED:
                             return exponential_squared_fog(check_fog(mode, {0.01f, 0, 0}, {}, 1, v.w), FOG_CHECK_INPUT, v.y, s);
                           default:
                             return atmospheric_fog(check_fog(mode, {0.02f, 0.015f, 0.01f}, {0.01f, 0.015f, 0.02f}, 1, v.w),
                                                    FOG_CHECK_INPUT, v.y, s);
                         }
                       }));
}

// The volumetric fog's box of the check (mirrored there): -2..2 x -1..1 x
// -3..3 as six inward planes, and the four ray origins a row picks by w.
const std::array<Vec4, 6> FOG_CHECK_PLANES{{{1, 0, 0, 2}, {-1, 0, 0, 2}, {0, 1, 0, 1}, {0, -1, 0, 1}, {0, 0, 1, 3}, {0, 0, -1, 3}}};
// A plane (n, d) has its inside where n . p + d >= 0, so (1, 0, 0, 2) means x >= -2. Origins 0 and
// 3 are in the box, origin 1 lies beyond its x side and origin 2 above it.
const std::array<Vec3, 4> FOG_CHECK_ORIGINS{{{0, 0, 0}, {-5, 0.2f, 0.3f}, {0, 3, 0}, {1.5f, -0.5f, 2}}};

// The phase at g = 0 (isotropic), forward and back; blends of no, negative
// and full coverage; rays from inside, along an axis through the box,
// parallel to planes outside (a miss) and inside (ignored), pointing away.
void add_volumetric_fog_cases(std::vector<ReferenceCase>& cases) {
  // The asymmetry stays within 0.95 of zero, because the denominator approaches 0 as it nears 1 in
  // the forward direction.
  cases.push_back(make("henyey_greenstein", 1e-5f, {{0.3f, 0, 0, 0}, {1, 0.8f, 0, 0}, {-1, 0.8f, 0, 0}, {0.5f, -0.6f, 0, 0}},
                       [](std::mt19937& rng) { return Vec4{uniform(rng, -1, 1), uniform(rng, -0.95f, 0.95f), 0, 0}; },
                       [](Vec4 v) { return Vec4{henyey_greenstein(v.x, v.y), 0, 0, 0}; }));
  // Coverage of 0 and -0.25 are the rows where dividing by it would fail or flip the sign. Random
  // rows start at 0.01, so such inputs come from the table alone.
  cases.push_back(make("fog blend_output", 1e-6f, {{0.5f, 0.2f, 0.1f, 0}, {0.5f, 0.2f, 0.1f, -0.25f}, {0.5f, 0.2f, 0.1f, 1}, {0.02f, 0.03f, 0.04f, 0.1f}},
                       [](std::mt19937& rng) {
                         return Vec4{uniform(rng, 0, 2), uniform(rng, 0, 2), uniform(rng, 0, 2), uniform(rng, 0.01f, 1)};
                       },
                       [](Vec4 v) {
                         FogMarch m;
                         m.light = {v.x, v.y, v.z};
                         m.coverage = v.w;
                         return fog_blend_output(m);
                       }));
  cases.push_back(make("clip_ray_to_planes", 1e-5f,
                       {{1, 0, 0, 0}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 0, 0, 2}, {0, -1, 0, 2}, {0, 0, 1, 3}, {-1, 0.5f, 0.25f, 1}},
                       [](std::mt19937& rng) {
                         return v3(unit(rng), static_cast<float>(rng() % 4));
                       },
                       [](Vec4 v) {
                         // From origin 1, (-5, 0.2, 0.3), the direction (1, 0, 0) enters at t = 3
                         // and leaves at t = 7. From origin 2, (0, 3, 0), going straight down
                         // enters at 2 and leaves at 4, while going along x stays above the box
                         // and misses.
                         const Vec2 t = clip_ray_to_planes(FOG_CHECK_PLANES, FOG_CHECK_ORIGINS[static_cast<std::size_t>(v.w)], {v.x, v.y, v.z});
                         return Vec4{t.x, t.y, 0, 0};
                       }));
}

}  // namespace

// The random-number functions run from a state given as two halves; each
// case draws several numbers in a row, so the state's advance is checked too.
static void add_random_cases(std::vector<ReferenceCase>& cases) {
  // States with no bits, all bits, the top bit alone and an ordinary number.
  const std::vector<Vec4> states = {halves(0), halves(0xFFFFFFFFu), halves(0x80000000u), halves(12345u)};
  cases.push_back(make("rand_u and rand_range_u", 0, states, random_halves, [](Vec4 v) {
    // The state is passed by reference and moves on with each draw, so the order of the calls is
    // part of the expected result. The last lane shows the upper half of the final state.
    std::uint32_t s = joined(v.x, v.y);
    const std::uint32_t a = rand_u(s);
    const std::uint32_t r = rand_range_u(1000u, s);
    return Vec4{lo(a), hi(a), static_cast<float>(r), hi(s)};
  }));
  cases.push_back(make("rand_f, rand_vec2f and sample_disk", 1e-5f, states, random_halves, [](Vec4 v) {
    std::uint32_t s = joined(v.x, v.y);
    const float f = rand_f(s);
    // Two more numbers from the same state after rand_f, and the disk sample takes its own after
    // these. Swapping two lines would change the later lanes.
    const Vec2 p = rand_vec2f(s);
    const Vec2 d = sample_disk(2.0f, s);
    return Vec4{f, p.x, p.y, d.x + d.y};
  }));
  cases.push_back(make("hemisphere samples", 1e-4f, states, random_halves, [](Vec4 v) {
    std::uint32_t s = joined(v.x, v.y);
    const Vec3 n = normalize({0.3f, -0.5f, 0.8f});
    const Vec3 c = sample_cosine_hemisphere(n, s);
    const Vec3 u = sample_uniform_hemisphere(n, s);
    return Vec4{c.x, c.z, u.y, u.z};
  }));
}

// The ambient-occlusion programs' pure functions.
void add_ssao_cases(std::vector<ReferenceCase>& cases) {
  cases.push_back(make("ssao weighted_average", 1e-6f, {{0.5f, 0.5f, 0.5f, 0.5f}, {0.1f, 0.9f, 0.9f, 0.9f}},
                       [](std::mt19937& rng) {
                         return Vec4{uniform(rng, 0, 1), uniform(rng, 0, 1), uniform(rng, 0, 1), uniform(rng, 0, 1)};
                       },
                       [](Vec4 v) { return Vec4{ssao_weighted_average(v.x, v.y, v.z, v.w), 0, 0, 0}; }));
  // The first table row has occlusion 0 and the second occlusion 1, the two ends of the range,
  // with different albedo per channel.
  cases.push_back(make("ssao_multibounce", 1e-6f, {{0, 0.5f, 0.5f, 0.5f}, {1, 1, 0, 0.3f}},
                       [](std::mt19937& rng) {
                         return Vec4{uniform(rng, 0, 1), uniform(rng, 0, 1), uniform(rng, 0, 1), uniform(rng, 0, 1)};
                       },
                       [](Vec4 v) {
                         const Vec3 m = ssao_multibounce(v.x, {v.y, v.z, v.w});
                         return Vec4{m.x, m.y, m.z, 0};
                       }));
  // (low, high, sectors, starting mask): the mask's two halves. A range of
  // all 32 sectors is left to the GPU tests: the CPU interpreter's
  // insertBits sets nothing for a count of 32.
  cases.push_back(make("ssao update_sectors", 0, {{0, 0.9f, 32, 0}, {1, 1, 32, 5}, {0.2f, 0.5f, 6, 1}},
                       [](std::mt19937& rng) {
                         // Sorting the two draws makes low <= high. The factor 0.96 keeps the
                         // upper end below 0.96 * 32 = 30.72 sectors, so the range stays short of
                         // all 32. The sector count comes out as a whole number from 2 to 32.
                         const float a = uniform(rng, 0, 1), b = uniform(rng, 0, 1);
                         return Vec4{std::min(a, b) * 0.96f, std::max(a, b) * 0.96f, std::floor(uniform(rng, 2, 33)),
                                     std::floor(uniform(rng, 0, 256))};
                       },
                       [](Vec4 v) {
                         const std::uint32_t m = ssao_update_sectors(v.x, v.y, v.z, static_cast<std::uint32_t>(v.w));
                         return Vec4{float(m & 0xFFFFu), float(m >> 16), 0, 0};
                       }));
}

// Appends the cases in a fixed order. Because each case seeds itself from its name, that order
// affects where a case stands in the vector but not its rows.
std::vector<ReferenceCase> pbr_reference_cases() {
  std::vector<ReferenceCase> cases;
  add_random_cases(cases);
  cases.push_back(make(
      "interleaved_gradient_noise", 2e-3f, {{0, 0, 0, 0}, {13.5f, 7.25f, 63, 0}, {1919, 1079, 200, 0}},
      [](std::mt19937& rng) { return Vec4{uniform(rng, 0, 2048), uniform(rng, 0, 2048), std::floor(uniform(rng, 0, 1000)), 0}; },
      [](Vec4 v) {
        const auto frame = static_cast<std::uint32_t>(v.z);
        // Evaluates the frame and the one 64 later, so a row also covers how the frame number
        // wraps.
        return Vec4{interleaved_gradient_noise({v.x, v.y}, frame), interleaved_gradient_noise({v.x, v.y}, frame + 64u), 0, 0};
      },
      kRandomInputs, true));
  cases.push_back(make(
      "hammersley_2d", 1e-6f, {{0, 1, 0, 0}, {1, 4, 0, 0}, {255, 256, 0, 0}},
      [](std::mt19937& rng) {
        // The count is drawn first and the index below it. Both stay under 65536 and are exact as
        // floats.
        const float n = std::floor(uniform(rng, 1, 65536));
        return Vec4{std::floor(uniform(rng, 0, n)), n, 0, 0};
      },
      [](Vec4 v) {
        const Vec2 h = hammersley_2d(static_cast<std::uint32_t>(v.x), static_cast<std::uint32_t>(v.y));
        return Vec4{h.x, h.y, 0, 0};
      }));
  // The first two table rows are the square's centre, where both coordinates are 0 and their ratio
  // is undefined.
  cases.push_back(make(
      "square_to_disk", 1e-5f, {{0, 0, 1, 0}, {0, 0, 2.5f, 0}, {1, 1, 1, 0}, {-1, 0.5f, 3, 0}},
      [](std::mt19937& rng) { return Vec4{uniform(rng, -1, 1), uniform(rng, -1, 1), uniform(rng, 0.1f, 10), 0}; },
      [](Vec4 v) {
        const Vec2 d = square_to_disk({v.x, v.y}, v.z);
        return Vec4{d.x, d.y, 0, 0};
      }));
  cases.push_back(make(
      "cube direction and uv", 1e-5f, {{0.5f, 0.5f, 0, 0}, {0.1f, 0.9f, 3, 0}, {0.99f, 0.01f, 5, 0}},
      [](std::mt19937& rng) {
        // Stays 0.001 away from the edges, since on an edge two faces fit equally well and
        // rounding could pick the other one on the way back.
        return Vec4{uniform(rng, 0.001f, 0.999f), uniform(rng, 0.001f, 0.999f), static_cast<float>(rng() % 6), 0};
      },
      [](Vec4 v) {
        const CubeUV back = dir_to_cube_uv(sample_cube_dir({v.x, v.y}, static_cast<std::uint32_t>(v.z)));
        return Vec4{back.uv.x, back.uv.y, static_cast<float>(back.face), sample_cube_dir({v.x, v.y}, static_cast<std::uint32_t>(v.z)).x};
      }));
  // In the corner rows, (1, 1, 1) and (-1, 1, -1), all axes are equally long, so both sides must
  // break the tie in the same way. (0, -2, 0) shows that the direction need not have length 1.
  cases.push_back(make(
      "dir_to_cube_uv", 1e-5f, {{1, 1, 1, 0}, {-1, 1, -1, 0}, {0, -2, 0, 0}, {0.3f, 0.2f, -0.9f, 0}},
      [](std::mt19937& rng) { return v3(unit(rng)); },
      [](Vec4 v) {
        const CubeUV c = dir_to_cube_uv({v.x, v.y, v.z});
        return Vec4{c.uv.x, c.uv.y, static_cast<float>(c.face), 0};
      }));
  cases.push_back(make(
      "porter_duff_over", 1e-6f, {{1, 0, 0, 0.5f}, {0, 0, 0, 0}, {1, 1, 1, 1}},
      [](std::mt19937& rng) { return Vec4{uniform(rng, 0, 1), uniform(rng, 0, 1), uniform(rng, 0, 1), uniform(rng, 0, 1)}; },
      [](Vec4 v) { return porter_duff_over(v, {v.w, v.z, v.y, v.x}); }));
  // The table rows are the viewport's two opposite corners, for uv (0, 0) and (1, 1).
  cases.push_back(make(
      "coords_to_viewport_uv", 1e-6f, {{10, 20, 0, 0}, {650, 380, 0, 0}},
      [](std::mt19937& rng) { return Vec4{uniform(rng, 0, 700), uniform(rng, 0, 400), 0, 0}; },
      [](Vec4 v) {
        const Vec2 uv = coords_to_viewport_uv({v.x, v.y}, {10, 20, 640, 360});
        return Vec4{uv.x, uv.y, 0, 0};
      }));
  // 65408 is the largest value the format holds, 511 * 128, and 1e9 lies far above it. 1.999 is a
  // rounding trap: 1.999 * 256 is 511.7, which rounds to 512, one more than nine bits hold, so the
  // exponent has to go up.
  cases.push_back(make(
      "vec3_to_rgb9e5_", 0,
      {{1, 0, 0, 0}, {1.999f, 0, 0, 0}, {65408, 0, 0, 0}, {1e9f, 2, 0, 0}, {-1, -0.5f, -65408, 0}, {0, 0, 0, 0},
       {0.5f, 0.25f, 0.125f, 0}},
      [](std::mt19937& rng) {
        // A random scale from 2^-20 to 2^17 covers tiny values and ones past the maximum. The
        // first channel can also be slightly negative.
        const float top = std::exp2(uniform(rng, -20, 17));
        return Vec4{top * uniform(rng, -0.1f, 1), top * uniform(rng, 0, 1), top * uniform(rng, 0, 1), 0};
      },
      [](Vec4 v) { return halves(vec3_to_rgb9e5_({v.x, v.y, v.z})); }));
  // The third table word has exponent 16 and a first mantissa of 256, which decodes to 256 * 2^(16
  // - 24) = 1. Every word is a valid input, so random ones need no filter.
  cases.push_back(make("rgb9e5_to_vec3_", 0, {halves(0), halves(0xFFFFFFFFu), halves(16u << 27 | 256u)}, random_halves,
                       [](Vec4 v) { return v3(rgb9e5_to_vec3_(joined(v.x, v.y))); }));
  // log2 of 0.75 rounds down to -1, not toward 0. In the same row all 32 bits are set, so taking
  // 11 bits from bit 5 gives 2047.
  cases.push_back(make(
      "floor_log2_ and extract_bits", 0, {{1, 0, 0, 0}, {0.75f, 0xFFFF, 0xFFFF, 0}, {65408, 0x1234, 0xABCD, 0}},
      [](std::mt19937& rng) {
        const Vec4 h = random_halves(rng);
        return Vec4{std::exp2(uniform(rng, -30, 30)), h.x, h.y, 0};
      },
      [](Vec4 v) {
        return Vec4{static_cast<float>(floor_log2_(v.x)), static_cast<float>(extract_bits(joined(v.y, v.z), 5u, 11u)), 0, 0};
      }));
  // The table has values outside 0-1 and 0.5 / 255, halfway between two bytes. Random lanes are
  // exact multiples of 1 / 255, well away from such ties, so the packed words can be compared with
  // tolerance 0.
  cases.push_back(make(
      "pack_unorm4x8_", 0, {{0, 1, 0.5f, 2}, {-1, 0.5f / 255.0f, 0, 0}},
      [](std::mt19937& rng) {
        auto byte = [&] { return static_cast<float>(rng() % 256) / 255.0f; };
        return Vec4{byte(), byte(), byte(), byte()};
      },
      [](Vec4 v) { return halves(pack_unorm4x8_(v)); }));
  cases.push_back(make("unpack_unorm4x8_", 1e-7f, {halves(0), halves(0xFF80FF00u)}, random_halves,
                       [](Vec4 v) { return unpack_unorm4x8_(joined(v.x, v.y)); }));
  cases.push_back(make(
      "pack_24bit_normal_and_flags", 0, {{0, 1, 0x1AB, 0}, {0.5f, 0.25f, 0, 0}},
      [](std::mt19937& rng) {
        // Multiples of 1 / 4095, the steps of a 12-bit component, so rounding cannot tip over. The
        // flags go up to 1023, more than the 8 bits left beside a 24-bit normal, and 0x1AB in the
        // table is such a value.
        auto step = [&] { return static_cast<float>(rng() % 4096) / 4095.0f; };
        return Vec4{step(), step(), static_cast<float>(rng() % 1024), 0};
      },
      [](Vec4 v) { return halves(pack_24bit_normal_and_flags({v.x, v.y}, static_cast<std::uint32_t>(v.z))); }));
  cases.push_back(make("unpack_24bit_normal and unpack_flags", 1e-7f, {halves(0xABFFF000u)}, random_halves, [](Vec4 v) {
    const std::uint32_t w = joined(v.x, v.y);
    const Vec2 n = unpack_24bit_normal(w);
    return Vec4{n.x, n.y, static_cast<float>(unpack_flags(w)), 0};
  }));
  // A row carries two words, the mesh flags in x and y and the material flags in z and w. The
  // flags are packed and then unpacked, so bits that packing drops must be missing from the result
  // too.
  cases.push_back(make("deferred flags", 0, {halves(1u << 29, (1u << 5) | (1u << 8)), halves(0, 0)},
                       [](std::mt19937& rng) { return halves(any_u32(rng), any_u32(rng)); },
                       [](Vec4 v) {
                         const std::uint32_t d = deferred_flags_from_mesh_material_flags(joined(v.x, v.y), joined(v.z, v.w));
                         const FlagPair back = mesh_material_flags_from_deferred_flags(d);
                         return Vec4{static_cast<float>(d), static_cast<float>(back.material), hi(back.mesh), 0};
                       }));
  std::vector<Vec4> material_rows, input_rows;
  // The row number is the input, and material_row() and input_row() choose the fields by it. The
  // bounds 12 and 11 have to follow their switches, or rows would go unchecked.
  for (int r = 0; r < 12; ++r) material_rows.push_back({static_cast<float>(r), 0, 0, 0});
  for (int r = 0; r < 11; ++r) input_rows.push_back({static_cast<float>(r), 0, 0, 0});
  // With 0 random rows the generator is not called and the table is the whole case.
  cases.push_back(make("standard_material_new", 0, material_rows, [](std::mt19937&) { return Vec4{}; },
                       [](Vec4 v) { return material_row(static_cast<int>(v.x)); }, 0));
  cases.push_back(make("pbr_input_new", 0, input_rows, [](std::mt19937&) { return Vec4{}; },
                       [](Vec4 v) { return input_row(static_cast<int>(v.x)); }, 0));
  add_view_cases(cases);
  add_deferred_cases(cases);
  add_lighting_cases(cases);
  add_cluster_cases(cases);
  add_cluster_lookup_cases(cases);
  add_shadow_lookup_cases(cases);
  add_lightmap_probe_cases(cases);
  add_fragment_cases(cases);
  add_light_probe_cases(cases);
  add_fog_cases(cases);
  add_volumetric_fog_cases(cases);
  add_ssao_cases(cases);
  return cases;
}

}  // namespace kelvo::lit_renderer::reference
