// The reference cases of the view conversions and the deferred functions' round trips.

#include "pbr_case_rows.hpp"

namespace kelvo::lit_renderer::reference::case_rows {

namespace {

// A camera at (1, 2, 3) turned 30 degrees about +y, with an infinite
// reversed-depth perspective (near 0.1); the previous frame stood 0.25 to
// the left with near 0.2, so every conversion tells the two apart.
// `previous_rest`: the previous frame's world_from_clip and view_from_clip,
// which no conversion reads but the record holds.
ViewTransforms check_view(Mat4* previous_rest = nullptr) {
  const float c = std::cos(0.5235988f), s = std::sin(0.5235988f);
  // Returns a rotation plus translation and its inverse, written out by hand. Each brace group is
  // a column, so the fourth holds the translation. The inverse transposes the rotation and rotates
  // the negated translation, which sends t itself to the view origin; a change to one matrix needs
  // the matching change in the other.
  auto rigid = [&](Vec3 t) {
    Mat4 world_from_view{{{c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {t.x, t.y, t.z, 1}}};
    Mat4 view_from_world{{{c, 0, s, 0}, {0, 1, 0, 0}, {-s, 0, c, 0},
                          {-(c * t.x - s * t.z), -t.y, -(s * t.x + c * t.z), 1}}};
    return std::pair{world_from_view, view_from_world};
  };
  // Reversed depth with a far plane at 1000, so that the orthographic
  // branch's [2][2] is not zero.
  auto perspective = [](float near) {
    const float f = 1.0f / std::tan(0.5f), aspect = 16.0f / 9.0f, far = 1000.0f;
    // Depth is (a * z + b) / -z, which is 1 at z = -near and 0 at z = -far. For near 0.1, a is
    // about 0.0001 and b about 0.10001.
    const float a = near / (far - near), b = near * far / (far - near);
    Mat4 clip_from_view{{{f / aspect, 0, 0, 0}, {0, f, 0, 0}, {0, 0, a, -1}, {0, 0, b, 0}}};
    // Closed-form inverse of the matrix above: view z comes back as -clip w, and the last two
    // columns combine to bring view w back to 1.
    Mat4 view_from_clip{{{aspect / f, 0, 0, 0}, {0, 1 / f, 0, 0}, {0, 0, 0, 1 / b}, {0, 0, -1, a / b}}};
    return std::pair{clip_from_view, view_from_clip};
  };
  ViewTransforms t;
  const auto [wfv, vfw] = rigid({1, 2, 3});
  const auto [cfv, vfc] = perspective(0.1f);
  // The initialisers are positional, so their order must follow the record's fields. The viewport
  // has a nonzero origin, so a conversion that forgets to subtract it gives a different answer.
  t.view = {mul(cfv, vfw), mul(wfv, vfc), wfv, vfw, cfv, vfc, {10, 20, 640, 360}};
  const auto [prev_wfv, prev_vfw] = rigid({0.75f, 2, 3});
  const auto [prev_cfv, prev_vfc] = perspective(0.2f);
  t.previous = {prev_vfw, mul(prev_cfv, prev_vfw), prev_cfv};
  // The pointer is optional, but when given it must lead to two matrices, since both slots are
  // written.
  if (previous_rest) {
    previous_rest[0] = mul(prev_wfv, prev_vfc);
    previous_rest[1] = prev_vfc;
  }
  return t;
}

// Appends one row per matrix column, four in total.
void put(std::vector<Vec4>& rows, const Mat4& m) { rows.insert(rows.end(), m.c, m.c + 4); }

constexpr float CHECK_EXPOSURE = 0.75f;

// The view uniform's first 30 rows as the shaders read them: seven matrices
// (the unjittered one equal to clip_from_world), (position, exposure), the
// viewport.
std::vector<Vec4> view_uniform_rows(const ViewTransforms& t) {
  std::vector<Vec4> rows;
  for (const Mat4* m : {&t.view.clip_from_world, &t.view.clip_from_world, &t.view.world_from_clip, &t.view.world_from_view,
                        &t.view.view_from_world, &t.view.clip_from_view, &t.view.view_from_clip}) {
    put(rows, *m);
  }
  // Repeats the camera position passed to rigid in check_view; deferred_check_view holds it too,
  // so the three must change together.
  rows.push_back({1, 2, 3, CHECK_EXPOSURE});
  rows.push_back(t.view.viewport);
  return rows;
}

// The previous frame's six matrices, in the record's order.
std::vector<Vec4> previous_view_rows() {
  Mat4 rest[2];
  // rest[0] receives world_from_clip and rest[1] view_from_clip; the list below relies on that
  // order.
  const ViewTransforms t = check_view(rest);
  std::vector<Vec4> rows;
  // The list type is spelled out because t is const and rest is not, so the pointers differ in
  // type and a bare brace list would not deduce.
  for (const Mat4* m : std::initializer_list<const Mat4*>{&t.previous.view_from_world, &t.previous.clip_from_world, &t.previous.clip_from_world,
                        &t.previous.clip_from_view, &rest[0], &rest[1]}) {
    put(rows, *m);
  }
  return rows;
}

// A world position in front of the check view (view z from -0.5 to -200).
Vec4 world_in_front(std::mt19937& rng) {
  // Drawing the exponent gives each doubling of distance an equal share, so near points are tested
  // as densely as far ones.
  const float z = -std::exp2(uniform(rng, -1, 7.6f));
  // Scaling by -z keeps the point in the frustum at any depth: the half-extents per unit of depth
  // are about 0.97 across and 0.55 up, beyond the 0.8 and 0.5 drawn here. Brace initialisation
  // fixes the order of the draws, so a given generator state gives the same point.
  const Vec3 view{uniform(rng, -0.8f, 0.8f) * -z, uniform(rng, -0.5f, 0.5f) * -z, z};
  return v3(check_view().position_view_to_world(view), 1);
}


// The check view as the deferred functions read it.
DeferredView deferred_check_view() {
  DeferredView v;
  v.transforms = check_view();
  v.world_position = {1, 2, 3};
  v.exposure = CHECK_EXPOSURE;
  // The check view has no jitter, so the unjittered matrices are plain copies, here and for the
  // previous frame.
  v.unjittered_clip_from_world = v.transforms.view.clip_from_world;
  v.previous_unjittered_clip_from_world = v.transforms.previous.clip_from_world;
  return v;
}

// One lit fragment spread over a row of four values in 0-1 (the kernels'
// check_input builds the same).
PbrInputValues check_input(Vec4 v) {
  // Each value feeds several fields in a different channel order, so a swapped channel shows up.
  // Row (0.25, 0.75, 0.1, 0.5) gives metallic 0.375, specular transmission 0.15, N (-0.5, 0.5,
  // -0.8) and material flags 1 << 8.
  PbrInputValues p = pbr_input_new();
  StandardMaterialValues& m = p.material;
  m.base_color = {v.x, v.y, v.z, 1};
  m.perceptual_roughness = v.w;
  m.metallic = v.y * 0.5f;
  m.reflectance = {v.z, v.x, v.y};
  p.diffuse_occlusion = {v.y, v.z, v.x};
  m.clearcoat = v.x;
  m.clearcoat_perceptual_roughness = v.w;
  m.emissive = {v.x * 4.0f, v.y * 4.0f, v.z * 4.0f, 1};
  p.lightmap_light = {v.z * 2.0f, v.y * 2.0f, v.x * 2.0f};
  m.specular_transmission = v.w * 0.3f;
  m.diffuse_transmission = v.x * 0.2f;
  p.N = {v.x * 2.0f - 1.0f, v.y * 2.0f - 1.0f, v.z * 2.0f - 1.0f};
  // The comparisons are strict, so a value of exactly 0.5 leaves the bit clear. The table row
  // (0.5, 0.5, 1, 0.25) therefore sets no flag in either word.
  p.flags = v.x > 0.5f ? 1u << 29 : 0u;
  m.flags = (v.w > 0.8f ? 1u << 5 : 0u) | (v.y > 0.5f ? 1u << 8 : 0u);
  return p;
}

// The pixel a row's round trip reads back at: inside the check viewport,
// depth 0.01 to 1.
Vec4 check_frag_coord(Vec4 v) { return {10 + v.x * 640, 20 + v.y * 360, 0.01f + v.z * 0.99f, 1}; }

}  // namespace

void add_view_cases(std::vector<ReferenceCase>& cases) {
  // The cases outlive this function, so their lambdas capture the view by value; a reference would
  // dangle once it returns.
  const ViewTransforms view = check_view();
  const auto same = [](Vec4 v) { return v; };
  const auto none = [](std::mt19937&) { return Vec4{}; };
  // Data rows: the check binds them as the two uniforms and reads them back.
  cases.push_back(make("view uniform", 0, view_uniform_rows(view), none, same, 0));
  cases.push_back(make("previous view uniform", 0, previous_view_rows(), none, same, 0));
  const auto anywhere = [](std::mt19937& rng) {
    return Vec4{uniform(rng, -50, 50), uniform(rng, -50, 50), uniform(rng, -50, 50), uniform(rng, -2, 2)};
  };
  cases.push_back(make("view positions and directions", 1e-5f, {{0, 0, 0, 0}, {0, 0, -1, 0}, {1, 2, 3, 1}}, anywhere,
                       [view](Vec4 v) {
                         const Vec3 p{v.x, v.y, v.z};
                         // Each output slot takes one component from a different conversion, so
                         // one row exercises four methods. The other cases here pack their results
                         // in the same way.
                         return Vec4{view.position_view_to_world(p).x, view.position_world_to_view(p).y,
                                     view.direction_view_to_world(p).z, view.direction_world_to_view(p).x};
                       }));
  cases.push_back(make("clip conversions", 1e-5f, {{0, 0, 1, 1}, {1, -1, 0.5f, 2}}, anywhere, [view](Vec4 v) {
    return Vec4{view.position_clip_to_world(v).x, view.position_clip_to_view(v).y, view.direction_clip_to_world(v).z,
                view.direction_clip_to_view(v).x};
  }));
  // The first fixed point lies one unit from the camera along world -z, which the 30 degree turn
  // makes a view z of about -0.866. The projection puts the negated view z in clip w.
  cases.push_back(make("to clip", 1e-5f, {{1, 2, 2, 0}, {0, 0, -1, 0}}, anywhere, [view](Vec4 v) {
    const Vec3 p{v.x, v.y, v.z};
    return Vec4{view.position_world_to_clip(p).w, view.position_view_to_clip(p).z, view.direction_world_to_clip(p).x,
                view.direction_view_to_clip(p).w};
  }));
  // Depths start at 0.01 because a depth of 0 maps to the far plane, 1000 units out, where a small
  // rounding error in depth moves the position a long way.
  cases.push_back(make(
      "ndc to world and view", 1e-4f, {{0, 0, 1, 0}, {-1, 1, 0.5f, 0}, {1, -1, 0.01f, 0}},
      [](std::mt19937& rng) { return Vec4{uniform(rng, -1, 1), uniform(rng, -1, 1), uniform(rng, 0.01f, 1), 0}; },
      [view](Vec4 v) {
        const Vec3 ndc{v.x, v.y, v.z};
        return Vec4{view.position_ndc_to_world(ndc).x, view.position_ndc_to_world(ndc).z, view.position_ndc_to_view(ndc).y,
                    view.position_ndc_to_view(ndc).z};
      }));
  // Points must lie in front of both cameras for the divide by w. The previous camera's shift
  // changes view z by +0.125, so the nearest point, at -0.5, is still at -0.375 there, beyond its
  // near distance of 0.2.
  cases.push_back(make("to ndc and the previous frame", 1e-4f, {v3(view.position_view_to_world({0, 0, -1}), 1)}, world_in_front, [view](Vec4 v) {
    const Vec3 p{v.x, v.y, v.z};
    return Vec4{view.position_world_to_ndc(p).x, view.position_view_to_ndc(view.position_world_to_view(p)).y,
                view.position_world_to_prev_view(p).x, view.position_world_to_prev_ndc(p).z};
  }));
  // The two inputs are independent: x is a depth to turn into view z, y a view z from -0.125 to
  // -1024 to turn into depth.
  const auto depths = [](std::mt19937& rng) {
    return Vec4{uniform(rng, 0.01f, 1), -std::exp2(uniform(rng, -3, 10)), 0, 0};
  };
  for (const auto& [name, projection] : {std::pair{"depth (perspective)", ViewProjection::Perspective},
                                         std::pair{"depth (orthographic)", ViewProjection::Orthographic},
                                         std::pair{"depth (other projections)", ViewProjection::Nonstandard}}) {
    // The projection tag alone changes between passes while the matrices stay those of the
    // perspective view. Each case keeps its own copy of t.
    ViewTransforms t = view;
    t.projection = projection;
    cases.push_back(make(name, 1e-5f, {{1, -0.1f, 0, 0}, {0.5f, -1, 0, 0}}, depths, [t](Vec4 v) {
      return Vec4{t.depth_ndc_to_view_z(v.x), t.view_z_to_depth_ndc(v.y), t.prev_view_z_to_depth_ndc(v.y),
                  t.perspective_camera_near()};
    }));
  }
  // The fixed rows are two opposite corners of the viewport and its centre, where ndc x and y are
  // 0. The random pixels also fall outside it, so values beyond the 0-1 uv range are covered.
  cases.push_back(make(
      "fragment coordinates", 1e-5f, {{10, 20, 0.5f, 1}, {650, 380, 1, 1}, {330, 200, 0, 1}},
      [](std::mt19937& rng) { return Vec4{uniform(rng, 0, 700), uniform(rng, 0, 400), uniform(rng, 0, 1), 1}; },
      [view](Vec4 v) {
        const Vec3 ndc = view.frag_coord_to_ndc(v);
        // Pixel to uv to ndc and back to pixel: the result should land on the pixel it started
        // from.
        const Vec2 back = view.ndc_to_frag_coord(render::shader_reference::uv_to_ndc(view.frag_coord_to_uv({v.x, v.y})));
        return Vec4{ndc.x, ndc.y, back.x, back.y};
      }));
}

void add_deferred_cases(std::vector<ReferenceCase>& cases) {
  const DeferredView view = deferred_check_view();
  // Table rows: lit and unlit, clearcoat ties, a normal along each axis.
  const std::vector<Vec4> table = {{0.25f, 0.75f, 0.1f, 0.5f}, {0.9f, 0.2f, 0.6f, 0.95f}, {1, 0, 0, 0}, {0, 1, 1, 1},
                                   {0.5f, 0.5f, 1, 0.25f}};
  // Each lambda copies what it uses, and round_trip copies gbuffer, so every case owns its whole
  // chain after this function returns.
  const auto gbuffer = [view](Vec4 v) { return deferred_gbuffer_from_pbr_input(view, check_input(v)); };
  const auto round_trip = [view, gbuffer](Vec4 v) {
    // The same row supplies both the surface that is packed and the pixel at which it is unpacked.
    return pbr_input_from_deferred_gbuffer(view, check_frag_coord(v), gbuffer(v));
  };
  // Byte-exact packing is held by the port's own tests; here the words are
  // compared decoded, one quantisation step apart at most.
  cases.push_back(make("deferred gbuffer colour", 0.0041f, table, unit_row, [gbuffer](Vec4 v) { return unpack_unorm4x8_(gbuffer(v)[0]); }));
  // check_input raises emissive to at most 4, where a step of the shared-exponent format is 1/64,
  // about 0.0156; 0.02 leaves room for one.
  cases.push_back(make("deferred gbuffer emissive", 0.02f, table, unit_row, [gbuffer](Vec4 v) { return v3(rgb9e5_to_vec3_(gbuffer(v)[1])); }));
  cases.push_back(make("deferred gbuffer properties", 0.0041f, table, unit_row, [gbuffer](Vec4 v) { return unpack_unorm4x8_(gbuffer(v)[2]); }));
  // Twenty-four bits over two components leave 12 each, a step of about 0.00024. The flags are
  // whole numbers, so a wrong one is off by at least 1 and cannot hide within the tolerance.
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
    return Vec4{hi(r.flags), static_cast<float>(r.material.flags), r.is_orthographic ? 1.0f : 0.0f, r.world_normal.y};
  }));
  // Covers both values of the last argument in one row: the full vector for false, and the x
  // component for true in the fourth slot.
  cases.push_back(make("calculate_view", 1e-5f, {{0, 0, 0, 1}, {1, 2, -7, 1}}, world_in_front, [view](Vec4 v) {
    return v3(calculate_view(view, v, false), calculate_view(view, v, true).x);
  }));
  cases.push_back(make("calculate_diffuse_color", 1e-6f, table, unit_row, [](Vec4 v) {
    return v3(calculate_diffuse_color({v.x, v.y, v.z}, v.w, v.x * 0.5f, v.y * 0.5f));
  }));
  cases.push_back(make("calculate_motion_vector", 1e-4f, {v3(view.transforms.position_view_to_world({0, 0, -1}), 1)},
                       world_in_front, [view](Vec4 v) {
                         // The offset keeps the motion from being just the camera's. It moves the
                         // point about 0.09 towards the previous camera, so the nearest one is
                         // still some 0.28 in front of it.
                         const Vec2 m = calculate_motion_vector(view, v, {v.x + 0.1f, v.y - 0.2f, v.z + 0.05f, 1});
                         return Vec4{m.x, m.y, 0, 0};
                       }));
  cases.push_back(make("deferred_output", 1e-4f, table, unit_row, [view](Vec4 v) {
    const Vec4 world = check_world(v);
    const PrepassVertexOutput in{normalize({v.z * 2 - 1, v.x * 2 - 1, 0.5f}), world,
                                 {world.x + 0.25f, world.y, world.z - 0.5f, 1}};
    const DeferredPrepassOutput out = deferred_output(view, in, check_input(v));
    // The words must equal those packed directly from the same input. The 100 added on a match
    // lets one float report both results: a pass id of 1 reads 101 when they agree and 1 when they
    // do not.
    const bool same = out.deferred == deferred_gbuffer_from_pbr_input(view, check_input(v));
    return Vec4{out.normal.x, out.motion_vector.x, out.motion_vector.y,
                static_cast<float>(out.deferred_lighting_pass_id) + (same ? 100.0f : 0.0f)};
  }));
}

}  // namespace kelvo::lit_renderer::reference::case_rows
