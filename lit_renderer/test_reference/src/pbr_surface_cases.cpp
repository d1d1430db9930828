// The reference cases of the fragment preparation, fog, volumetric fog, the random
// numbers and ambient occlusion.

#include "pbr_case_rows.hpp"

namespace kelvo::lit_renderer::reference::case_rows {

namespace {

// The fragment preparation: one world normal and a tangent per row (kernels
// mirror the rows), flags picked by the row's last lane.
constexpr std::uint32_t NORMAL_MAP_FLAG_ROWS[4] = {0, STANDARD_MATERIAL_FLAGS_FLIP_NORMAL_MAP_Y,
                                                   STANDARD_MATERIAL_FLAGS_TWO_COMPONENT_NORMAL_MAP,
                                                   STANDARD_MATERIAL_FLAGS_TWO_COMPONENT_NORMAL_MAP |
                                                       STANDARD_MATERIAL_FLAGS_FLIP_NORMAL_MAP_Y};
// Fixed for the whole file, so the rows vary the texel, the angle or the view and not the surface
// itself.
Vec3 check_world_normal() { return normalize({0.2f, 1.0f, 0.1f}); }
Vec4 check_tangent(float sign) {
  // Before normalising, its dot product with the world normal is 0.2 - 0.2 + 0.005, so the two are
  // nearly but not exactly perpendicular. The w lane carries the handedness of the bitangent.
  const Vec3 t = normalize({1.0f, -0.2f, 0.05f});
  return {t.x, t.y, t.z, sign};
}



// The fog record of the fog kernels (mirrored in the check): base colour
// (0.8, 0.7, 0.6, base_alpha), directional colour (1, 0.9, 0.5,
// directional_alpha), exponent 8; the lit colour is (0.2, 0.4, 0.6, 0.7).
FogParams check_fog(std::uint32_t mode, Vec3 be, Vec3 bi, float base_alpha, float directional_alpha) {
  FogParams f;
  f.base_color = {0.8f, 0.7f, 0.6f, base_alpha};
  f.directional_light_color = {1.0f, 0.9f, 0.5f, directional_alpha};
  // What be holds depends on the mode: start and end for the linear law, the density in x for the
  // two exponential laws, and extinction per channel for the atmospheric law, which is also the
  // one that fills bi.
  f.be = be;
  f.directional_light_exponent = 8.0f;
  f.bi = bi;
  f.mode = mode;
  return f;
}
constexpr Vec4 FOG_CHECK_INPUT{0.2f, 0.4f, 0.6f, 0.7f};


// The volumetric fog's box of the check (mirrored there): -2..2 x -1..1 x
// -3..3 as six inward planes, and the four ray origins a row picks by w.
const std::array<Vec4, 6> FOG_CHECK_PLANES{{{1, 0, 0, 2}, {-1, 0, 0, 2}, {0, 1, 0, 1}, {0, -1, 0, 1}, {0, 0, 1, 3}, {0, 0, -1, 3}}};
// With planes stored as (n, d), a point is inside where n.p + d is not negative; x = -5 gives -3
// on the first plane. The origins are the centre, a point left of the box, one above it and one
// inside but off centre.
const std::array<Vec3, 4> FOG_CHECK_ORIGINS{{{0, 0, 0}, {-5, 0.2f, 0.3f}, {0, 3, 0}, {1.5f, -0.5f, 2}}};

}  // namespace

void add_fragment_cases(std::vector<ReferenceCase>& cases) {
  const auto in01 = [](std::mt19937& rng) {
    return Vec4{uniform(rng, 0, 1), uniform(rng, 0, 1), uniform(rng, 0, 1), uniform(rng, 0, 1)};
  };
  // Texel rgb in 0-1 (two-component rows keep x, y inside the unit disk);
  // w picks flags (x4), double-sided back face (w >= 0.5 of its quarter) and
  // the tangent sign.
  cases.push_back(make("apply_normal_mapping", 2e-6f,
                       {{0.5f, 0.5f, 1, 0}, {0.75f, 0.5f, 0.5f, 0.3f}, {0.5f, 0.75f, 0.5f, 0.55f}, {0.6f, 0.6f, 0, 0.8f}},
                       [](std::mt19937& rng) {
                         // Two-component maps rebuild z from x and y, so x and y stay in 0.2-0.8:
                         // decoded to -0.6..0.6, their squares add to at most 0.72 and the root
                         // stays real. z from 0.55 up decodes to 0.1 or more, so the normal points
                         // outward.
                         return Vec4{uniform(rng, 0.2f, 0.8f), uniform(rng, 0.2f, 0.8f), uniform(rng, 0.55f, 1), uniform(rng, 0, 1)};
                       },
                       [](Vec4 v) {
                         // w = 0.3 becomes 1.2 and picks entry 1. The remainder brings w = 1,
                         // which becomes 4, back to entry 0 and keeps the index inside the table.
                         const auto q = static_cast<std::uint32_t>(v.w * 4.0f) % 4u;
                         // The fraction left within the quarter chooses the side. The fixed rows
                         // have fractions 0 or 0.2 and are front faces, so back faces come from
                         // the random rows.
                         const bool back = std::fmod(v.w * 4.0f, 1.0f) >= 0.5f;
                         // The handedness follows x, with exactly 0.5 counting as -1.
                         const Mat3 tbn = calculate_tbn_mikktspace(check_world_normal(), check_tangent(v.x > 0.5f ? 1.0f : -1.0f));
                         return v3(apply_normal_mapping(NORMAL_MAP_FLAG_ROWS[q], tbn, true, !back, {v.x, v.y, v.z}));
                       }));
  // The two fixed rows put the three thresholds on opposite sides.
  cases.push_back(make("surface side and tbn", 2e-6f, {{0, 0, 0, 0}, {1, 1, 1, 1}}, in01, [](Vec4 v) {
    const std::uint32_t mesh_flags = v.x > 0.5f ? MESH_FLAGS_SIGN_DETERMINANT_MODEL_3X3_BIT : 0u;
    const bool front = winding_corrected_front_facing(mesh_flags, v.y > 0.5f);
    // The normal goes in without unit length, with its y part fixed at 1, so a normalise or a flip
    // of the side changes n.y. The w lane sets the x-z tilt and the double-sided switch at once.
    const Vec3 n = prepare_world_normal({v.z, 1.0f, v.w}, v.w > 0.5f, front, false);
    // x bends the tangent and y picks its sign, while both also steer the facing test; the
    // bitangent column is what the last two lanes report.
    const Mat3 tbn = calculate_tbn_mikktspace({v.z, 1.0f, v.w}, {1.0f, v.x, 0.0f, v.y > 0.5f ? 1.0f : -1.0f});
    return Vec4{front ? 1.0f : 0.0f, n.y, tbn.c[1].x, tbn.c[1].z};
  }));
  cases.push_back(make("calculate_F0", 1e-6f, {{0, 0, 0, 0}, {1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 0}}, in01, [](Vec4 v) {
    // w is the metallic value: at 0 the dielectric part remains and at 1 the base colour takes
    // over. The reflectance lanes are rotated against the colour lanes, so an exchange of the two
    // inputs shows.
    const Vec3 f = calculate_F0({v.x, v.y, v.z}, v.w, {v.z, v.x, v.y});
    return Vec4{f.x, f.y, f.z, calculate_F0_dielectric({v.w, v.w, v.w}).x};
  }));
  cases.push_back(make("parallax fade, steps and alpha sharpening", 2e-6f,
                       {{13, 0.3f, 0.0078f, 1}, {29, 1, 0, 0.4f}, {5, 0.1f, 0.0234f, 0}, {21, 1, 0, 0.5f}},
                       [](std::mt19937& rng) {
                         return Vec4{uniform(rng, 0, 40), uniform(rng, 0, 1), uniform(rng, 0, 0.04f), uniform(rng, 0, 1)};
                       },
                       [](Vec4 v) {
                         // z is the third argument of both the fade and the alpha sharpening, so
                         // the two fixed rows with z = 0 test a zero there for both. w = 0.5 puts
                         // the alpha exactly on the threshold of 0.5. The step count is taken for
                         // limits 5 and 8 with the same w.
                         return Vec4{parallax_fade(v.x, v.y, v.z), static_cast<float>(parallax_steps(5, v.w)),
                                     static_cast<float>(parallax_steps(8, v.w)), sharpen_alpha(v.w, 0.5f, v.z)};
                       }));
  // The first two rows take the occlusion input to its ends, 1 and 0. The first also uses
  // roughness 0, below the 0.007921 where the random rows begin.
  cases.push_back(make("specular_occlusion_from_ao", 2e-6f, {{0.5f, 1, 0, 0}, {0.5f, 0, 1, 0}, {0.2f, 0.5f, 1, 0}},
                       [](std::mt19937& rng) { return Vec4{uniform(rng, 0.0001f, 1), uniform(rng, 0, 1), uniform(rng, 0.007921f, 1), 0}; },
                       [](Vec4 v) { return Vec4{specular_occlusion_from_ao(v.x, v.y, v.z), 0, 0, 0}; }));
  // Rotation angle v.x * 2 pi; the bent normal of a fragment with that
  // frame, anisotropy v.y and roughness v.z, seen from a direction set by v.w.
  const auto frame_of = [](Vec4 v) {
    const float a = v.x * 6.2831855f;
    const Mat3 tbn = calculate_tbn_mikktspace(check_world_normal(), check_tangent(1.0f));
    // Cosine and sine of one angle keep the rotation a unit vector, so the frame is turned and not
    // scaled.
    return anisotropy_frame(tbn, check_world_normal(), {std::cos(a), std::sin(a)});
  };
  // x = 0.25 is a quarter turn, where the cosine is only nearly 0 in f32; that residue needs a
  // wider tolerance than the plain frame cases.
  cases.push_back(make("anisotropy_frame", 2e-5f, {{0, 0, 0, 0}, {0.25f, 0, 0, 0}}, in01, [=](Vec4 v) {
    const AnisotropyFrame f = frame_of(v);
    return Vec4{f.T.x, f.T.z, f.B.x, f.B.z};
  }));
  cases.push_back(make("bend_normal_for_anisotropy", 2e-4f, {{0, 0, 0.5f, 0.5f}, {0.3f, 1, 0.1f, 0.2f}, {0.7f, 0, 1, 1}}, in01,
                       [=](Vec4 v) {
                         LightingInput in;
                         in.V = normalize({v.w - 0.5f, 1.0f, 0.3f});
                         in.layers[LAYER_BASE].N = check_world_normal();
                         // Keeps the roughness at or above the lowest value the other roughness
                         // rows use; v.z = 0 would otherwise reach the function as a perfect
                         // mirror.
                         in.layers[LAYER_BASE].roughness = std::max(v.z, 0.007921f);
                         in.anisotropy = v.y;
                         // About one random row in twenty falls under 0.05, as does the first
                         // fixed row, so the zero bitangent is tested repeatedly and not once.
                         in.Ba = v.x < 0.05f ? Vec3{0, 0, 0} : frame_of(v).B;  // no tangents: no frame
                         bend_normal_for_anisotropy(in);
                         // R is read only after the call because this case does not set it; the
                         // function works on the input in place, so both vectors are taken from
                         // the changed layer.
                         const Vec3 n = in.layers[LAYER_BASE].N, r = in.layers[LAYER_BASE].R;
                         return Vec4{n.x, n.z, r.x, r.y};
                       }));
  cases.push_back(make("premultiply_alpha (premultiplied blend)", 1e-6f, {{0.8f, 0.4f, 0.2f, 0.5f}}, in01, [](Vec4 v) {
    // The red channel doubles as the selector: rows with red above 0.5, such as the fixed one, use
    // additive blending and the rest use the premultiplied mode.
    const std::uint32_t flags = v.x > 0.5f ? ALPHA_MODE_ADD : ALPHA_MODE_PREMULTIPLIED;
    return premultiply_alpha(flags, v, PremultiplyBlend::PremultipliedAlpha);
  }));
  cases.push_back(make("transmission refraction and roughness", 2e-6f,
                       {{0.5f, 0, 0, 0}, {0.99f, 0.5f, 1, 0}, {0.5f, 0.25f, 0.2f, 1}},
                       [](std::mt19937& rng) { return Vec4{uniform(rng, 0, 1), uniform(rng, 0, 1), uniform(rng, 0, 1), uniform(rng, 0, 1)}; },
                       [](Vec4 v) {
                         // ior 0.5-2.5; the view from straight on to grazing.
                         const float ior = 0.5f + 2.0f * v.y;
                         // The dot product with the tilted normal stays positive for x in 0-1:
                         // before normalising it is 1 - 0.9 x, thus 0.109 at x = 0.99, almost
                         // grazing.
                         const Vec3 V = normalize({v.x, 1.0f - v.x, 0.2f * v.w});
                         // Row three has an index of 1, where refraction leaves the direction
                         // alone. Row one has 0.5, which allows total internal reflection: the
                         // cosine is about 0.774, its squared sine 0.401, and four times that
                         // exceeds 1, so no refracted ray exists and both sides must agree on what
                         // stands in for it.
                         const Vec3 t = transmission_refract(normalize({0.1f, 1.0f, 0.0f}), V, ior);
                         return Vec4{t.x, t.y, t.z, ior_corrected_roughness(v.z, ior)};
                       }));
  cases.push_back(make("transmission taps and firefly clamp", 2e-5f, {{0, 0, 0, 0}, {31, 0.25f, 1, 1}},
                       [](std::mt19937& rng) {
                         return Vec4{static_cast<float>(rng() % 32), uniform(rng, 0, 1), uniform(rng, 0, 3), uniform(rng, 0, 4)};
                       },
                       [](Vec4 v) {
                         // The index runs from 0 to 31 while the second argument stays 4, so
                         // indices past that number are included.
                         const Vec2 o = transmission_tap_offset(static_cast<std::uint32_t>(v.x), 4, v.y, 1.5f);
                         // Channels reach 9 at z = 3 while the second argument ends at 4, so
                         // random rows lie on both sides of it. The first fixed row has both the
                         // colour and that argument at 0.
                         const Vec3 c = transmission_firefly_clamp({v.z * 3.0f, v.w, v.z * v.w}, v.y * 4.0f);
                         return Vec4{o.x, o.y, c.x, c.z};
                       }));
  cases.push_back(make("ray march clipping and step count", 2e-5f, {{0.5f, 0.5f, 0.5f, 0.5f}, {0, 0, 0, 0}},
                       [](std::mt19937& rng) {
                         return Vec4{uniform(rng, -0.9f, 0.9f), uniform(rng, -0.9f, 0.9f), uniform(rng, 0.05f, 0.95f), uniform(rng, 0, 1)};
                       },
                       [](Vec4 v) {
                         DepthRayMarch m = depth_ray_march_new_from_depth({64, 64});
                         // The start must be set before the next call, which derives the end of
                         // the ray from it. The random depth stays in 0.05-0.95, inside the clip
                         // range.
                         m.ray_start_cs = {v.x, v.y, v.z};
                         // The y part is a constant 0.3, so the direction is never zero. At w =
                         // 0.5 the x part is exactly 0, a ray parallel to the side planes, and the
                         // last argument is still false there.
                         depth_ray_march_to_cs_dir_impl(m, {v.w - 0.5f, 0.3f, -0.2f * v.w, 0.1f}, v.w > 0.5f);
                         // The step count gets whole numbers from 0 to 20 and a length that is
                         // negative for negative x, so zero steps and lengths below 0 are
                         // included.
                         return Vec4{m.ray_end_cs.x, m.ray_end_cs.y, m.ray_end_cs.z,
                                     static_cast<float>(depth_ray_march_step_count(static_cast<std::uint32_t>(v.w * 20.0f), v.x * 30.0f))};
                       }));
  // The reflection settings of the kernel: the defaults with an edge ramp.
  const auto ssr_check_settings = [] {
    // Starts from the default settings and changes one field, so a changed default also changes
    // these results.
    ScreenSpaceReflectionsSettingsValues s;
    s.edge_fadeout_fully_active = 0.1f;
    return s;
  };
  cases.push_back(make("reflection fades and noise seed", 2e-6f, {{0.1f, 0.05f, 0.5f, 0}, {0.45f, 0.5f, 0.01f, 1}},
                       in01, [=](Vec4 v) {
                         // The inputs are cut to whole numbers before they are mixed into the
                         // seed, so two close rows can share one. The 32-bit seed goes out as two
                         // halves because f32 holds whole numbers exactly only up to 2^24.
                         const std::uint32_t seed = ssr_noise_seed(static_cast<std::uint32_t>(v.x * 4096.0f),
                                                                   static_cast<std::uint32_t>(v.y * 4096.0f),
                                                                   static_cast<std::uint32_t>(v.w * 1000.0f));
                         return Vec4{ssr_roughness_fade(v.x * 0.7f, ssr_check_settings()),
                                     ssr_edge_fade({v.y, v.z}, ssr_check_settings()), lo(seed), hi(seed)};
                       }));
  cases.push_back(make("sample_specular_brdf", 5e-4f, {{0.5f, 0.5f, 0.5f, 0.5f}}, in01, [](Vec4 v) {
    // z is at least 0.3 before normalising, so the direction lies above the surface whose normal
    // is (0, 0, 1).
    const Vec3 wo = normalize({v.x - 0.5f, v.y - 0.5f, 0.3f + v.z});
    // The roughness is held at 0.05 or more, and y and z serve again as the two random numbers.
    // The three reflectances differ, so a swapped channel shows in the weights.
    const BrdfSample b = sample_specular_brdf(wo, std::max(v.w, 0.05f), {0.04f, 0.5f, 0.9f}, {v.y, v.z}, {0, 0, 1});
    return Vec4{b.wi.x, b.wi.z, b.value_over_pdf.x, b.value_over_pdf.z};
  }));
  cases.push_back(make("forward_decal_projection", 2e-5f, {{0.5f, 0.5f, 0.5f, 0.5f}, {0, 0, 0, 1}}, in01, [](Vec4 v) {
    // The view's y part is at least 0.2, so the ray meets the decal from above and cannot run
    // parallel to it at y = 0.
    const Vec3 V = normalize({v.x - 0.5f, 0.2f + v.y, v.z - 0.5f});
    const Vec3 n = normalize({0.1f, 1.0f, -0.2f});
    // The two depths differ by 3 w: w = 0 lays the decal right on the surface, while the row with
    // w = 1 has a gap of 3 against a fade distance of 0.5.
    const ForwardDecalInformation d = forward_decal_projection({v.x, 0.0f, v.z, 1.0f}, {v.y, v.w}, n, {1.0f, 0.0f, 0.1f, 1.0f}, V,
                                                               -5.0f, -5.0f - 3.0f * v.w, 0.5f + v.x);
    return Vec4{d.world_position.x, d.uv.x, d.uv.y, d.alpha};
  }));
  cases.push_back(make("premultiply_alpha (multiply blend)", 1e-6f, {{0.8f, 0.4f, 0.2f, 0.5f}}, in01,
                       [](Vec4 v) { return premultiply_alpha(ALPHA_MODE_MULTIPLY, v, PremultiplyBlend::Multiply); }));
}

// The laws' rows: distance 0, before start, at and beyond end, halfway,
// density 0, the squared law on both sides of distance x density = 1,
// extinction only, in-scattering only, a fog alpha of 0; then random rows.
void add_fog_cases(std::vector<ReferenceCase>& cases) {
  // A row holds start, end, distance and fog alpha. Halfway, (80 - 50) / (80 - 20) = 0.5, so the
  // result lies midway between the lit colour and the fog colour.
  cases.push_back(make("linear_fog", 1e-5f,
                       {{0, 10, 0, 1}, {20, 80, 10, 1}, {20, 80, 50, 1}, {20, 80, 80, 1}, {20, 80, 100, 1}, {20, 80, 100, 0}},
                       [](std::mt19937& rng) {
                         // The end is drawn relative to the start and at least 1 beyond it, so the
                         // law does not divide by zero.
                         const float start = uniform(rng, 0, 50);
                         return Vec4{start, start + uniform(rng, 1, 150), uniform(rng, 0, 250), uniform(rng, 0, 1)};
                       },
                       [](Vec4 v) {
                         // Both the directional alpha and the scattering are 0, which leaves the
                         // plain fog colour; the in-scattering has its own cases further down.
                         return linear_fog(check_fog(FOG_MODE_LINEAR, {v.x, v.y, 0}, {}, v.w, 0), FOG_CHECK_INPUT, v.z, {});
                       }));
  const auto density_rows = [](std::mt19937& rng) {
    // Density times distance reaches 50, where the exponential is practically 0, so the random
    // rows go from clear air to solid fog.
    return Vec4{uniform(rng, 0, 0.2f), uniform(rng, 0, 250), uniform(rng, 0, 1), 0};
  };
  // 0.01 x 50 = 0.5 leaves about 61 percent of the lit colour and 0.01 x 200 = 2 about 14 percent.
  cases.push_back(make("exponential_fog", 1e-5f, {{0, 100, 1, 0}, {0.05f, 0, 1, 0}, {0.01f, 50, 1, 0}, {0.01f, 200, 1, 0}, {0.05f, 100, 0, 0}},
                       density_rows, [](Vec4 v) {
                         return exponential_fog(check_fog(FOG_MODE_EXPONENTIAL, {v.x, 0, 0}, {}, v.z, 0), FOG_CHECK_INPUT, v.y, {});
                       }));
  // Uses the same rows as the exponential law, but the product is squared: 0.5 becomes 0.25 and
  // leaves about 78 percent, 2 becomes 4 and leaves about 2 percent. Below a product of 1 this fog
  // is thinner, above it thicker.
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
                         // Extinction falls from red to blue and in-scattering rises, so a swapped
                         // channel or an exchange of the two shows. For 0.05 they are (0.05,
                         // 0.025, 0.0125) and (0.0125, 0.025, 0.05).
                         const FogParams f = check_fog(FOG_MODE_ATMOSPHERIC, {v.x, v.x * 0.5f, v.x * 0.25f},
                                                       {v.y * 0.25f, v.y * 0.5f, v.y}, v.w, 0);
                         return atmospheric_fog(f, FOG_CHECK_INPUT, v.z, {});
                       }));
  // w is the directional alpha. The fixed rows put it at 0, above 0 and at -0.25, since a
  // directional colour can only count where its alpha is positive.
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
                         // The mode is drawn as a number from 1 to 4, which has to match the
                         // values of the FOG_MODE constants the switch below compares with.
                         return Vec4{static_cast<float>(1 + rng() % 4), uniform(rng, 0, 250), uniform(rng, 0, 3), uniform(rng, 0, 1)};
                       },
                       [](Vec4 v) {
                         const auto mode = static_cast<std::uint32_t>(v.x);
                         const Vec3 s{v.z, v.z * 0.8f, v.z * 0.6f};
                         // The default branch is the atmospheric law, so a mode that matches none
                         // of the three labels ends up there instead of failing.
                         switch (mode) {
                           case FOG_MODE_LINEAR:
                             // At distance 60 the linear law leaves (120 - 60) / 110, about 0.55.
                             // The densities of the next two are chosen so that fog and lit colour
                             // both still count at 60: products of 1.2 and 0.6.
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

// The phase at g = 0 (isotropic), forward and back; blends of no, negative
// and full coverage; rays from inside, along an axis through the box,
// parallel to planes outside (a miss) and inside (ignored), pointing away.
void add_volumetric_fog_cases(std::vector<ReferenceCase>& cases) {
  // With g = 0 the phase is 1 / (4 pi), about 0.0796, whatever the angle. With g = 0.8 it is about
  // 3.58 forward and 0.0049 back. The random g stops at 0.95 because at 1 the forward value
  // becomes 0 / 0.
  cases.push_back(make("henyey_greenstein", 1e-5f, {{0.3f, 0, 0, 0}, {1, 0.8f, 0, 0}, {-1, 0.8f, 0, 0}, {0.5f, -0.6f, 0, 0}},
                       [](std::mt19937& rng) { return Vec4{uniform(rng, -1, 1), uniform(rng, -0.95f, 0.95f), 0, 0}; },
                       [](Vec4 v) { return Vec4{henyey_greenstein(v.x, v.y), 0, 0, 0}; }));
  cases.push_back(make("fog blend_output", 1e-6f, {{0.5f, 0.2f, 0.1f, 0}, {0.5f, 0.2f, 0.1f, -0.25f}, {0.5f, 0.2f, 0.1f, 1}, {0.02f, 0.03f, 0.04f, 0.1f}},
                       [](std::mt19937& rng) {
                         // Random coverage starts at 0.01, so zero and negative coverage are
                         // tested by the fixed rows alone.
                         return Vec4{uniform(rng, 0, 2), uniform(rng, 0, 2), uniform(rng, 0, 2), uniform(rng, 0.01f, 1)};
                       },
                       [](Vec4 v) {
                         // Only the light and the coverage are set; the rest of the march keeps
                         // its initial values.
                         FogMarch m;
                         m.light = {v.x, v.y, v.z};
                         m.coverage = v.w;
                         return fog_blend_output(m);
                       }));
  // The second row starts at x = -5 along +x, so it enters at t = 3 and leaves at t = 7. The fifth
  // falls from y = 3 and is inside between 2 and 4. The third and fourth run parallel to planes
  // they lie outside of.
  cases.push_back(make("clip_ray_to_planes", 1e-5f,
                       {{1, 0, 0, 0}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 0, 0, 2}, {0, -1, 0, 2}, {0, 0, 1, 3}, {-1, 0.5f, 0.25f, 1}},
                       [](std::mt19937& rng) {
                         return v3(unit(rng), static_cast<float>(rng() % 4));
                       },
                       [](Vec4 v) {
                         // w is a whole number from 0 to 3, so the cast gives a valid origin
                         // index. Rows with other values would read outside the array.
                         const Vec2 t = clip_ray_to_planes(FOG_CHECK_PLANES, FOG_CHECK_ORIGINS[static_cast<std::size_t>(v.w)], {v.x, v.y, v.z});
                         return Vec4{t.x, t.y, 0, 0};
                       }));
}

// The random-number functions run from a state given as two halves; each
// case draws several numbers in a row, so the state's advance is checked too.
void add_random_cases(std::vector<ReferenceCase>& cases) {
  // The states are no bits, every bit, the top bit alone and an ordinary number. They are split in
  // halves because a float lane cannot hold 32 arbitrary bits exactly.
  const std::vector<Vec4> states = {halves(0), halves(0xFFFFFFFFu), halves(0x80000000u), halves(12345u)};
  cases.push_back(make("rand_u and rand_range_u", 0, states, random_halves, [](Vec4 v) {
    // The draws below take this one state and move it on, so their order is part of the test. Each
    // stands in its own statement to fix that order.
    std::uint32_t s = joined(v.x, v.y);
    const std::uint32_t a = rand_u(s);
    const std::uint32_t r = rand_range_u(1000u, s);
    // The drawn value fills two lanes and the range result stays exact under 1000; the last lane
    // shows the high half of the state after both draws.
    return Vec4{lo(a), hi(a), static_cast<float>(r), hi(s)};
  }));
  cases.push_back(make("rand_f, rand_vec2f and sample_disk", 1e-5f, states, random_halves, [](Vec4 v) {
    std::uint32_t s = joined(v.x, v.y);
    const float f = rand_f(s);
    const Vec2 p = rand_vec2f(s);
    const Vec2 d = sample_disk(2.0f, s);
    // The two disk coordinates are added to fit one lane, so exchanging them goes unseen here.
    return Vec4{f, p.x, p.y, d.x + d.y};
  }));
  cases.push_back(make("hemisphere samples", 1e-4f, states, random_halves, [](Vec4 v) {
    std::uint32_t s = joined(v.x, v.y);
    const Vec3 n = normalize({0.3f, -0.5f, 0.8f});
    // The cosine sample is drawn first and the uniform one continues from the state it leaves, so
    // a different number of draws in the first would also change the second.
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
  // The rows take the visibility to 0 and 1; the second combines full visibility with colour
  // channels at 1, 0 and 0.3.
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
                         // Sorting the two draws makes the low end the smaller one. The factor
                         // 0.96 keeps the range short of the full circle of sectors: 32 x 0.96 =
                         // 30.72, so even the widest range with 32 sectors does not cover them
                         // all. The sector count is a whole number from 2 to 32.
                         const float a = uniform(rng, 0, 1), b = uniform(rng, 0, 1);
                         return Vec4{std::min(a, b) * 0.96f, std::max(a, b) * 0.96f, std::floor(uniform(rng, 2, 33)),
                                     std::floor(uniform(rng, 0, 256))};
                       },
                       [](Vec4 v) {
                         const std::uint32_t m = ssao_update_sectors(v.x, v.y, v.z, static_cast<std::uint32_t>(v.w));
                         // Each half of the mask has 16 bits and converts to float exactly, which
                         // is what permits a tolerance of 0.
                         return Vec4{float(m & 0xFFFFu), float(m >> 16), 0, 0};
                       }));
}

}  // namespace kelvo::lit_renderer::reference::case_rows
