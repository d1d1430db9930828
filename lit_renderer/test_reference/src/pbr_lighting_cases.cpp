// The reference cases of the lighting kernels, the clusters and their lookups, the
// shadow lookups and the lightmap probes.

#include "pbr_case_rows.hpp"

namespace kelvo::lit_renderer::reference::case_rows {

namespace {

// The fragment the lighting kernels build from one row in 0-1 (mirrored in
// pbr_exec_check.mjs): position, a tilted normal, a fixed view, roughness
// from w; the clearcoat layer and the anisotropy frame when switched on.
LightingInput lighting_input(Vec4 v, bool clearcoat, bool anisotropic) {
  auto dot3 = [](Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
  // Mirrors V about N by reflecting the incoming direction -V: r = i - 2 (N.i) N. For V equal to
  // N, i is -N and d is -2, so the result is N again.
  auto reflect_view = [&](Vec3 V, Vec3 N) {
    const Vec3 i{-V.x, -V.y, -V.z};
    const float d = 2.0f * dot3(N, i);
    return Vec3{i.x - d * N.x, i.y - d * N.y, i.z - d * N.z};
  };
  LightingInput in;
  // Maps x and z from 0-1 to -1..1 and y to 0..0.5. The row (0.5, 0, 0.5, w) therefore lands
  // exactly on (0, 0, 0), where the punctual light sits.
  in.P = {v.x * 2.0f - 1.0f, v.y * 0.5f, v.z * 2.0f - 1.0f};
  in.V = normalize({0.3f, 1.0f, 0.2f});
  // The y part stays 1 before normalising, so the vector cannot have zero length; w only swings
  // the x part between -0.5 and 0.5.
  const Vec3 N = normalize({v.w - 0.5f, 1.0f, 0.25f});
  // The cosine against V is kept at 0.0001 or more. Rows in 0-1 stay far from that floor: at w = 0
  // the normalised dot product is still about 0.74. The layer holds w both as given and remapped,
  // so the two values must come from the same number.
  in.layers[LAYER_BASE] = {N, reflect_view(in.V, N), std::max(dot3(N, in.V), 0.0001f), v.w,
                           perceptualRoughnessToRoughness(v.w)};
  in.diffuse_color = {0.6f, 0.5f, 0.4f};
  // The y lane drives both height and metalness, so the two change together from row to row.
  in.metallic = v.y;
  in.F0_dielectric = {0.04f, 0.04f, 0.04f};
  in.F0_metallic = {0.9f, 0.6f, 0.3f};
  in.F_ab = {0.8f, 0.1f};
  in.clearcoat = clearcoat;
  in.anisotropic = anisotropic;
  // With the switch off, the clearcoat layer and its strength keep what LightingInput starts with,
  // so both sides must agree on those defaults.
  if (clearcoat) {
    // The coat's normal leans with x and the base normal with w, so the two layers have their own
    // normals and reflections and a mix-up of the layers changes the result.
    const Vec3 Nc = normalize({0.1f, 1.0f, v.x - 0.5f});
    in.layers[LAYER_CLEARCOAT] = {Nc, reflect_view(in.V, Nc), std::max(dot3(Nc, in.V), 0.0001f), 0.3f,
                                  perceptualRoughnessToRoughness(0.3f)};
    in.clearcoat_strength = 0.7f;
  }
  if (anisotropic) {
    in.anisotropy = v.z;
    // The tangent follows x alone and is not made perpendicular to N. The bitangent is the plain
    // cross product N x Ta, not normalised again, so its length is 1 only where Ta and N are
    // perpendicular. At x = w = 0.5, Ta is (1, 0, 0) and Ba is about (0, 0.243, -0.970). The
    // mirrored kernel has to leave the length alone too.
    in.Ta = normalize({1.0f, 0.0f, 0.5f - v.x});
    in.Ba = {N.y * in.Ta.z - N.z * in.Ta.y, N.z * in.Ta.x - N.x * in.Ta.z, N.x * in.Ta.y - N.y * in.Ta.x};
  }
  return in;
}

// The clustered lights the lighting kernels bind (mirrored in the check):
// a sphere light, a spot light pointing down and tilted, and a punctual
// light at the origin, where a table row puts the fragment.
PunctualLight check_light(int i) {
  PunctualLight l;
  // An index other than 0 or 1 gives the punctual light.
  if (i == 0) {
    l.position_radius = {0.2f, 1.5f, -0.3f, 0.25f};
    // The last lane is one over the squared range: 1/25 is a range of 5, and the other two lights
    // have 6 and 2. Fragments stay within x, z -1..1 and y 0..0.5, at most about 2.3 from this
    // light and 1.5 from the one at the origin, so rows in 0-1 stay inside the ranges.
    l.color_inverse_square_range = {3.0f, 2.0f, 1.0f, 1.0f / 25.0f};
  } else if (i == 1) {
    l.light_custom_data = {0.1f, 0.05f, 2.0f, -1.0f};
    l.position_radius = {0.0f, 2.5f, 0.0f, 0.1f};
    l.color_inverse_square_range = {1.0f, 1.5f, 2.0f, 1.0f / 36.0f};
    // This is the one light that sets a flag; the negative y is what makes it point down.
    l.flags = POINT_LIGHT_FLAGS_SPOT_LIGHT_Y_NEGATIVE;
  } else {
    l.light_custom_data = {0.0f, 0.0f, 1.0f, 0.0f};
    // Position and radius are exactly zero, so a fragment at the origin has distance 0 and a light
    // vector without direction. The kernels must give the same finite answer there.
    l.position_radius = {0.0f, 0.0f, 0.0f, 0.0f};
    l.color_inverse_square_range = {1.0f, 1.0f, 1.0f, 1.0f / 4.0f};
  }
  return l;
}

// The direction is (0.2, 1, 0) already normalised (1 / sqrt(1.04) = 0.9805807), written out so
// that no rounding of a normalise enters before the kernel runs.
const DirectionalLightColor CHECK_SUN{{2.0f, 1.8f, 1.5f}, {0.19611613f, 0.9805807f, 0.0f}};

// The camera looks down -z, so z up to 5 puts some centres behind it and some spheres across the
// camera plane. The radius is never 0. The braces evaluate from left to right, which fixes the
// order of the draws for a given generator state.
Vec4 sphere_row(std::mt19937& rng) {
  return {uniform(rng, -20, 20), uniform(rng, -20, 20), uniform(rng, -150, 5), uniform(rng, 0.01f, 6)};
}



// The cluster buffers the lookup kernels bind (mirrored in the check): word
// i of each 4096-word buffer is i * 2654435761 + 12345, except the uniform
// form's cluster 0, whose word has every bit set. The storage form reads
// the same words as pairs of vectors and as an id list.
std::uint32_t cluster_word(std::uint32_t i) { return i == 0 ? 0xFFFFFFFFu : i * 2654435761u + 12345u; }


// The grids and cascades the shadow-lookup kernels read from the lights
// uniform (mirrored in the check): transmission node k = (k * 37 % 64) / 64
// over the region x, z in [-8, 8]; irradiance node k = (k / 64, 1 - k / 64,
// 0.5, (k % 8) / 8) over the same region; two cascades of a light looking
// down -y over x, z in [-20, 20], far bounds 10 and 20.
PrimaryDirectionalTransmissionGrid check_transmission() {
  PrimaryDirectionalTransmissionGrid g;
  // The region holds the low corner in x and z, then one over the side of 16. A point at x = 0 is
  // (0 + 8) / 16 = 0.5 of the way across.
  g.region = {-8.0f, -8.0f, 1.0f / 16.0f, 0.0f};
  for (std::uint32_t e = 0; e < 64; ++e) {
    // The product is taken before the remainder, and 37 is odd, so 64 nodes in a row get 64
    // different values: nodes 0 to 3 hold 0, 37/64, 10/64 and 47/64. Sampling a wrong node then
    // tends to show. Multiples of 1/64 are exact in f32.
    auto node = [&](std::uint32_t c) { return static_cast<float>((e * 4 + c) * 37 % 64) / 64.0f; };
    // Four nodes share one vector, so the 64 vectors carry 256 nodes.
    g.samples[e] = {node(0), node(1), node(2), node(3)};
  }
  return g;
}
DiffuseIrradianceGridValues check_irradiance() {
  DiffuseIrradianceGridValues g;
  g.region = {-8.0f, -8.0f, 1.0f / 16.0f, 0.0f};
  for (std::uint32_t k = 0; k < 64; ++k) {
    const float f = static_cast<float>(k) / 64.0f;
    // The first two lanes add to 1 and the third is the same at each node, so interpolation
    // weights that do not add to 1 become visible. Node 9 holds (0.140625, 0.859375, 0.5, 0.125).
    g.samples[k] = {f, 1.0f - f, 0.5f, static_cast<float>(k % 8) / 8.0f};
  }
  return g;
}
DirectionalShadowLight check_cascades() {
  DirectionalShadowLight l;
  l.num_cascades = 2;
  l.cascades_overlap_proportion = 0.2f;
  for (std::uint32_t i = 0; i < 2; ++i) {
    // The braces list columns: clip x = 0.05 x, clip y = -0.05 z, depth = 0.01 y + 0.5 and w = 1.
    // World x = 20 gives clip 1, and heights -50 to 50 give depths 0 to 1. Both cascades share
    // this matrix, so a projected position alone does not tell which cascade was read.
    l.cascades[i].clip_from_world = {{{0.05f, 0, 0, 0}, {0, 0, 0.01f, 0}, {0, -0.05f, 0, 0}, {0, 0, 0.5f, 1}}};
    l.cascades[i].texel_size = 0.1f;
    l.cascades[i].far_bound = 10.0f * static_cast<float>(i + 1);
  }
  return l;
}

}  // namespace

// Each case hands make a name, a tolerance, fixed rows for the edges, a generator for random rows
// and the function that turns a row into four lanes. Cases are appended, so those already in the
// vector stay.
void add_lighting_cases(std::vector<ReferenceCase>& cases) {
  // x is a squared distance and y an inverse squared range, so 0.25 is a range of 2. The rows sit
  // at distance 0, exactly on the range (4 x 0.25 = 1), beyond it (9 x 0.25 = 2.25) and very close
  // to the light.
  cases.push_back(make("range attenuation", 1e-6f, {{0, 0.25f, 0, 0}, {4, 0.25f, 0, 0}, {9, 0.25f, 0, 0}, {0.00005f, 1, 0, 0}},
                       [](std::mt19937& rng) { return Vec4{uniform(rng, 0, 12), uniform(rng, 0, 1), 0, 0}; },
                       [](Vec4 v) { return Vec4{getRangeFalloff(v.x, v.y), getDistanceAttenuation(v.x, v.y), 0, 0}; }));
  // The first row is the sharpest lobe seen head on, where the GGX distribution peaks at 1 / (pi
  // r^2), about 5073 for r = 0.007921. The random third lane starts at 0.0001, the same floor the
  // lighting input puts on its view cosine.
  cases.push_back(make("isotropic microfacet terms", 2e-6f, {{0.007921f, 1, 1, 1}, {1, 0, 0.5f, 0.5f}, {0.25f, 0.5f, 0.0001f, 0}},
                       [](std::mt19937& rng) {
                         return Vec4{perceptualRoughnessToRoughness(uniform(rng, 0, 1)), uniform(rng, 0, 1),
                                     uniform(rng, 0.0001f, 1), uniform(rng, 0, 1)};
                       },
                       [](Vec4 v) {
                         // The argument orders differ: V_SmithGGXCorrelated takes the roughness
                         // first and G_Smith takes it last.
                         return Vec4{D_GGX(v.x, v.y), V_SmithGGXCorrelated(v.x, v.z, v.w), G_Smith(v.z, v.w, v.x),
                                     V_Kelemen(v.y)};
                       }));
  // The fixed row has equal roughness along both axes, the isotropic limit. The direction cosines
  // are free numbers here and need not belong to a real frame.
  cases.push_back(make("anisotropic microfacet terms", 2e-6f, {{0.3f, 0.3f, 1, 0}},
                       [](std::mt19937& rng) {
                         return Vec4{uniform(rng, 0.01f, 1), uniform(rng, 0.01f, 1), uniform(rng, 0.1f, 1), uniform(rng, 0, 0.9f)};
                       },
                       [](Vec4 v) {
                         return Vec4{D_GGX_anisotropic(v.x, v.y, v.z, v.w, 0.3f),
                                     V_GGX_anisotropic(v.x, v.y, v.z, v.w, 0.2f, 0.1f, 0.3f, 0.4f), 0, 0};
                       }));
  // The rows cover F0 = 0, a grazing cosine of 0 where Schlick's curve reaches its F90 value, and
  // a cosine of 1 where it returns F0. The scalar form uses an F90 of 1 and the vector form 0.5,
  // so the two cannot stand in for each other.
  cases.push_back(make("fresnel and F_Schlick", 2e-6f, {{0, 0, 0, 0.3f}, {0.04f, 0.04f, 0.04f, 0}, {1, 1, 1, 1}}, in01,
                       [](Vec4 v) {
                         const Vec3 f = fresnel({v.x, v.y, v.z}, v.w);
                         return Vec4{f.x, f.y, F_Schlick(v.x, 1.0f, v.w), F_Schlick_vec({v.x, v.y, v.z}, 0.5f, v.w).z};
                       }));
  cases.push_back(make("roughness remapping and EnvBRDFApprox", 1e-6f, {{0, 0, 0, 0}, {1, 1, 1, 1}}, in01, [](Vec4 v) {
    const Vec3 e = EnvBRDFApprox({v.x, v.y, v.z}, {v.z, v.w});
    // The factor 1.5 carries the roughness past 1, for instance x = 0.8 gives 1.2, so input above
    // the normal range is compared as well.
    return Vec4{perceptualRoughnessToRoughness(v.x * 1.5f), specular_fix_remap(v.y), e.x, e.y};
  }));
  cases.push_back(make("specular_multiscatter", 2e-6f, {}, in01, [](Vec4 v) {
    // The four lanes are reused in rotated order to fill ten inputs. The pair near the end stays
    // in 0.1-0.9 and 0-0.1, so its first value is never 0 and its sum does not exceed 1.
    const Vec3 r = specular_multiscatter(v.x * 10.0f, v.y, {v.z, v.w, v.x}, {v.w, v.x, v.y}, {v.z * 0.8f + 0.1f, v.w * 0.1f}, 1.5f);
    return Vec4{r.x, r.y, r.z, 0};
  }));
  cases.push_back(make("derive_lighting_input", 2e-6f, {},
                       [](std::mt19937& rng) {
                         // Draws again while x, y, z lie close to the centre of the cube, because
                         // the case normalises their offset from 0.5 and a zero vector has no
                         // direction. (0.5, 0.5, 0.55) has a sum of 0.05 and is rejected; about
                         // one draw in 750 is. A row can thus consume more than four random
                         // numbers.
                         for (;;) {
                           const Vec4 v = in01(rng);
                           if (std::abs(v.x - 0.5f) + std::abs(v.y - 0.5f) + std::abs(v.z - 0.5f) > 0.1f) return v;
                         }
                       },
                       [](Vec4 v) {
                         // The second and third vectors keep a positive dot product (0.57 before
                         // normalising at w = 0), so a half vector between them cannot collapse to
                         // zero.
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
  // The second lane of the fixed row is a random number of exactly 0, the end of its interval.
  // Both directions keep a positive z.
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
  // Three forms times three light types give nine cases. Anisotropy is tested only together with
  // clearcoat, and the suffix keeps the names apart.
  for (int form = 0; form < 3; ++form) {
    const bool clearcoat = form >= 1, anisotropic = form == 2;
    const std::string suffix = form == 0 ? "" : form == 1 ? " (clearcoat)" : " (clearcoat, anisotropy)";
    // The switches are captured by value, so the function does not depend on the loop's locals.
    // The fourth lane carries one channel of the light at the origin, since the first three are
    // taken by the sphere light.
    cases.push_back(make("point_light" + suffix, LIGHT_TOLERANCE, light_rows, in01, [=](Vec4 v) {
      const LightingInput in = lighting_input(v, clearcoat, anisotropic);
      const Vec3 a = point_light(check_light(0), in, true);
      return Vec4{a.x, a.y, a.z, point_light(check_light(2), in, true).x};
    }));
    cases.push_back(make("spot_light" + suffix, LIGHT_TOLERANCE, light_rows, in01, [=](Vec4 v) {
      const LightingInput in = lighting_input(v, clearcoat, anisotropic);
      const Vec3 a = spot_light(check_light(1), in, true);
      // The last argument is false here and true in the call before, so both of its values are
      // covered within one row.
      return Vec4{a.x, a.y, a.z, spot_light(check_light(2), in, false).y};
    }));
    cases.push_back(make("directional_light" + suffix, LIGHT_TOLERANCE, light_rows, in01, [=](Vec4 v) {
      const LightingInput in = lighting_input(v, clearcoat, anisotropic);
      const Vec3 a = directional_light(CHECK_SUN, in, true);
      // The same sun runs with the switch on and off; the first and fourth lanes differ only by
      // what that switch controls.
      return Vec4{a.x, a.y, a.z, directional_light(CHECK_SUN, in, false).x};
    }));
  }
}

// A perspective camera at the origin looking down -z (near 0.1, reversed
// infinite depth), 16 x 9 x 24 clusters up to 200.
void add_cluster_cases(std::vector<ReferenceCase>& cases) {
  const fw::Mat4 view_from_world = fw::Mat4::IDENTITY;
  // The columns give clip w = -z and clip z = 0.1, so depth is 0.1 / -z: 1 at the near distance
  // 0.1, 0.01 at distance 10, falling towards 0. 1.7777778 is the 16:9 aspect.
  const fw::Mat4 clip_from_view = fw::Mat4::from_cols({1.0f, 0, 0, 0}, {0, 1.7777778f, 0, 0}, {0, 0, 0, -1.0f}, {0, 0, 0.1f, 0});
  // With these factors log(distance) x factor - offset runs from 0 at 0.1 to 23 at 200; the
  // geometric middle, about 4.47, gives 11.5. The slice lookup case repeats the same numbers, so
  // change both together.
  const float z = 23.0f / std::log(200.0f / 0.1f);
  const fw::Vec2 factors{z, z * std::log(0.1f)};
  cases.push_back(make("calculate_sphere_cluster_bounds", 0, {{0, 0, 0.5f, 1}, {0, 0, -5, 2}, {3, -1, -0.05f, 0.5f}}, sphere_row,
                       [=](Vec4 v) {
                         const AabbU b = calculate_sphere_cluster_bounds({v.x, v.y, v.z}, v.w, view_from_world, clip_from_view,
                                                                         {1, 1, 1}, {16, 9, 24}, factors, false);
                         // Packs two indices into one lane as min + 100 max. The 16 x 9 x 24 grid
                         // keeps them below 100, so 7 and 8 become 807, which f32 holds exactly.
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
                         // The second and third axes are swapped, so the column lengths are |x|, y
                         // and z while the determinant is -x y z. The fixed row with x = -1 has a
                         // positive determinant, and random x brings both signs. The translation
                         // must not affect the scale.
                         const fw::Mat4 m = fw::Mat4::from_cols({v.x, 0, 0, 0}, {0, 0, v.y, 0}, {0, v.z, 0, 0}, {1, 2, 3, 1});
                         const fw::Vec3 s = compute_view_from_world_scale(m);
                         return Vec4{s.x, s.y, s.z, 0};
                       }));
}

void add_cluster_lookup_cases(std::vector<ReferenceCase>& cases) {
  // Static storage lets the functions below read the words without capturing them and keeps the
  // words alive after this call returns.
  static std::array<std::uint32_t, 4096> words;
  for (std::uint32_t i = 0; i < 4096; ++i) words[i] = cluster_word(i);
  const auto index_row = [](std::mt19937& rng) {
    // A cluster index, an id index that counts four ids per word (4 x 4096 = 16384) and an id
    // index that counts one per word. All are below 2^24 and so exact as floats.
    return Vec4{static_cast<float>(rng() % 4096), static_cast<float>(rng() % 16384), static_cast<float>(rng() % 4096), 0};
  };
  cases.push_back(make("cluster ranges and ids (uniform)", 0, {{0, 0, 0, 0}, {0, 5, 0, 0}, {4095, 16383, 0, 0}}, index_row,
                       [](Vec4 v) {
                         const auto r = unpack_clusterable_object_index_ranges_uniform(words, static_cast<std::uint32_t>(v.x));
                         const std::uint32_t id = get_clusterable_object_id_uniform(words, static_cast<std::uint32_t>(v.y));
                         // The lanes hold counts, the differences between neighbouring offsets,
                         // rather than the offsets. The last lane adds 1000 times a count to an id
                         // of 8 bits; with the id under 256, the two stay readable.
                         return Vec4{static_cast<float>(r.first_point_light_index_offset),
                                     static_cast<float>(r.first_spot_light_index_offset - r.first_point_light_index_offset),
                                     static_cast<float>(r.last_clusterable_object_index_offset - r.first_spot_light_index_offset),
                                     static_cast<float>(id + 1000u * (r.last_clusterable_object_index_offset - r.first_rect_light_index_offset))};
                       }));
  // Storage form: counts are the words' low bytes so the sums stay exact in f32.
  cases.push_back(make("cluster ranges and ids (storage)", 0, {{0, 0, 0, 0}}, index_row, [](Vec4 v) {
    // Works on a copy, because the uniform case reads the shared words unmasked.
    std::vector<std::uint32_t> small(words.begin(), words.end());
    for (std::uint32_t& w : small) w &= 0xFFu;
    // 4096 words at 8 per cluster leave 512 clusters, so x from 0 to 4095 becomes an index from 0
    // to 511.
    const auto c = static_cast<std::uint32_t>(v.x) / 8;  // 8 words per cluster
    const auto r = unpack_clusterable_object_index_ranges_storage(small, c);
    return Vec4{static_cast<float>(r.first_rect_light_index_offset), static_cast<float>(r.first_decal_offset),
                static_cast<float>(r.last_clusterable_object_index_offset),
                static_cast<float>(get_clusterable_object_id_storage(small, static_cast<std::uint32_t>(v.z)))};
  }));
  cases.push_back(make("view_z_to_z_slice and fragment_cluster_index", 0, {{-0.05f, 0, 0, 0}, {-5000, 1, 0, 0}, {-1, 0.5f, 0, 0}},
                       [](std::mt19937& rng) { return Vec4{-uniform(rng, 0.01f, 400), uniform(rng, 0, 1), uniform(rng, 0, 1), 0}; },
                       [](Vec4 v) {
                         const float z = 23.0f / std::log(200.0f / 0.1f);
                         const std::uint32_t persp = view_z_to_z_slice({z, z * std::log(0.1f)}, 24, v.x, false);
                         // The orthographic factors spread 24 even slices from 0.1 to 200: at z =
                         // -100, 99.9 x 24 / 199.9 is about 11.99, which truncates to slice 11.
                         const std::uint32_t ortho = view_z_to_z_slice({-0.1f, 24.0f / (0.1f - 200.0f)}, 24, v.x, true);
                         // Half of the screen gives column 8 and row 4, since 4.5 is truncated.
                         // The fixed row with y = 1 gives column 16, one past the last, so the
                         // index also meets an input off the grid.
                         const fw::UVec3 p{wgsl_u32(v.y * 16.0f), wgsl_u32(v.z * 9.0f), persp};
                         return Vec4{static_cast<float>(persp), static_cast<float>(ortho),
                                     static_cast<float>(fragment_cluster_index(p, {16, 9, 24, 16 * 9 * 24})), 0};
                       }));
}

void add_shadow_lookup_cases(std::vector<ReferenceCase>& cases) {
  const auto grid_row = [](std::mt19937& rng) {
    // x and z reach 10 while the grids end at 8, so random rows also fall outside the region.
    return Vec4{uniform(rng, -10, 10), uniform(rng, -1, 20), uniform(rng, -10, 10), uniform(rng, 0, 1)};
  };
  cases.push_back(make("primary_directional_transmission", 1e-5f,
                       {{0, 0, 0, 1}, {-8, 0, -8, 1}, {0, 0, 0, 0.02f}, {20, 0, 0, 1}, {1, 2, 1, 0.7f}}, grid_row,
                       [](Vec4 v) {
                         // The light's y part is at least 0.02 before normalising, so it stays
                         // above the horizon. The row with w = 0.02 gives a very low light, with a
                         // y of about 0.11.
                         const Vec3 L = normalize({0.3f, 0.02f + v.w, -0.2f});
                         const PrimaryDirectionalTransmissionGrid g = check_transmission();
                         return Vec4{primary_directional_transmission(g, 0, {v.x, v.y, v.z}, L),
                                     primary_directional_transmission(g, 1, {v.x, v.y, v.z}, L), 0, 0};
                       }));
  cases.push_back(make("sample_diffuse_irradiance", 1e-5f, {{0, 0, 0, 0}, {0, 18, 0, 0}, {-8, 0, 0, 0}, {1.5f, 3, -2.25f, 0}},
                       grid_row, [](Vec4 v) { return sample_diffuse_irradiance(check_irradiance(), {v.x, v.y, v.z}); }));
  cases.push_back(make("get_cascade_index and world_to_directional_light_local", 1e-6f,
                       {{10, 0.5f, 0, 0.5f}, {9.99f, 0, 0, 0}, {20, 1, 0, 1}, {5, 1.1f, 0, 0.5f}},
                       [](std::mt19937& rng) { return Vec4{uniform(rng, 0, 25), uniform(rng, -0.1f, 1.1f), uniform(rng, -60, 60), uniform(rng, -0.1f, 1.1f)}; },
                       [](Vec4 v) {
                         const DirectionalShadowLight l = check_cascades();
                         // Maps 0-1 to -20..20; the generator's -0.1 to 1.1 reaches -24..24, just
                         // off the map. Heights to 60 either way give depths from -0.1 to 1.1,
                         // past both ends.
                         const Vec4 local = world_to_directional_light_local(l, 0, {v.y * 40.0f - 20.0f, v.z, v.w * 40.0f - 20.0f, 1.0f});
                         // The view z is negative in front of the camera, hence the minus sign.
                         // The rows at exactly 10 and at 9.99 show on which side a far bound
                         // counts, and 20 is the end of the last cascade.
                         return Vec4{static_cast<float>(get_cascade_index(l, -v.x)), local.x, local.z, local.w};
                       }));
}

void add_lightmap_probe_cases(std::vector<ReferenceCase>& cases) {
  cases.push_back(make("lightmap weights", 1e-6f, {{0, 0, 0, 0}, {0.5f, 0, 0, 0}, {1, 0, 0, 0}},
                       [](std::mt19937& rng) { return Vec4{uniform(rng, 0, 1), 0, 0, 0}; },
                       [](Vec4 v) {
                         // Two functions share a lane, the second scaled by ten, so eight results
                         // fit one row. An error in the second one counts tenfold against the
                         // tolerance.
                         return Vec4{lightmap_w0(v.x) + 10.0f * lightmap_w3(v.x), lightmap_w1(v.x) + 10.0f * lightmap_w2(v.x),
                                     lightmap_g0(v.x) + 10.0f * lightmap_g1(v.x),
                                     lightmap_h0_approx(v.x) + 10.0f * lightmap_h1_approx(v.x)};
                       }));
  cases.push_back(make("transpose_affine_matrix", 0, {},
                       [](std::mt19937& rng) {
                         return Vec4{uniform(rng, -4, 4), uniform(rng, -4, 4), uniform(rng, -4, 4), uniform(rng, -4, 4)};
                       },
                       [](Vec4 v) {
                         // The three rows are the same four numbers, each rotated one step
                         // further. The call only moves values, hence the tolerance of 0. For v =
                         // (1, 2, 3, 4) the lanes are 2, 4, 1, 4, where the 1 is the corner that
                         // completes the affine matrix.
                         const Mat4 m = transpose_affine_matrix({{v, {v.y, v.z, v.w, v.x}, {v.z, v.w, v.x, v.y}}});
                         return Vec4{m.c[0].y, m.c[3].x, m.c[3].w, m.c[1].z};
                       }));
}

}  // namespace kelvo::lit_renderer::reference::case_rows
