/*
 * Builds reference cases as rows of Vec4 inputs with the expected Vec4 outputs. A list passes make
 * a table of fixed rows, a generator for random ones and the function under test; the other
 * helpers convert values to and from the four floats a row can carry.
 */
#pragma once
// What the lit renderer's reference case lists share: the row builders every
// list maps its inputs with, and the lists themselves, which
// `pbr_reference_cases` joins in order.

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

namespace kelvo::lit_renderer::reference::case_rows {

using render::shader_reference::kRandomInputs;
using render::shader_reference::ReferenceCase;

// A float holds integers exactly only up to 2^24, so a 32-bit word travels through a row as two
// 16-bit halves.
inline float lo(std::uint32_t v) { return static_cast<float>(v & 0xFFFFu); }
inline float hi(std::uint32_t v) { return static_cast<float>(v >> 16u); }
// Undoes lo and hi. Both inputs must be whole numbers from 0 to 65535; a larger low half would
// spill into the high bits.
inline std::uint32_t joined(float l, float h) { return static_cast<std::uint32_t>(l) | (static_cast<std::uint32_t>(h) << 16u); }
inline Vec4 halves(std::uint32_t a, std::uint32_t b = 0) { return {lo(a), hi(a), lo(b), hi(b)}; }

// One case: table rows, then random rows from `gen`, each mapped by `f`.
inline ReferenceCase make(std::string name, float tolerance, std::vector<Vec4> table,
                          const std::function<Vec4(std::mt19937&)>& gen, const std::function<Vec4(Vec4)>& f, int random = kRandomInputs, bool circular = false) {
  ReferenceCase c;
  c.name = std::move(name);
  c.tolerance = tolerance;
  c.circular = circular;
  // Seeding from the name gives a case the same random rows on each run with the same standard
  // library, independent of the other cases. Renaming a case changes its rows.
  std::mt19937 rng(static_cast<std::uint32_t>(std::hash<std::string>{}(c.name) & 0xFFFFFFFFu));
  c.inputs = std::move(table);
  for (int i = 0; i < random; ++i) c.inputs.push_back(gen(rng));
  // Runs after both kinds of input are in place, so expected[i] belongs to inputs[i], table rows
  // first.
  for (const Vec4& v : c.inputs) c.expected.push_back(f(v));
  return c;
}

inline float uniform(std::mt19937& rng, float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); }
inline std::uint32_t any_u32(std::mt19937& rng) { return static_cast<std::uint32_t>(rng()); }
// Draws one word only, so z and w are 0.
inline Vec4 random_halves(std::mt19937& rng) { return halves(any_u32(rng)); }
inline Vec3 unit(std::mt19937& rng) {
  for (;;) {
    // The braces fix the evaluation order from left to right, so x, y and z take the same draws
    // with any compiler.
    const Vec3 v{uniform(rng, -1, 1), uniform(rng, -1, 1), uniform(rng, -1, 1)};
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // Rejecting points outside the unit ball keeps the directions uniform, as the cube's corners
    // would otherwise be favoured. Very short vectors are rejected too, because normalizing them
    // magnifies rounding error.
    if (l > 0.05f && l <= 1.0f) return {v.x / l, v.y / l, v.z / l};
  }
}
inline Vec4 v3(Vec3 v, float w = 0) { return {v.x, v.y, v.z, w}; }

// Spreads the default material over numbered rows, four floats at a time, so that one case can
// check its fields. The row numbers are a contract with whoever consumes the rows: moving a field
// changes what a given row compares.
inline Vec4 material_row(int row) {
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
    case 9: return {m.anisotropy_strength, m.anisotropy_rotation.x, m.anisotropy_rotation.y, static_cast<float>(m.flags)};
    // The flags go through a float, which is exact only while they need no more than 24
    // significant bits.
    case 10: return {m.alpha_cutoff, m.parallax_depth_scale, m.max_parallax_layer_count, m.lightmap_exposure};
    // Any row number outside 0 to 10 gives this last row, so an out-of-range request is not
    // reported.
    default:
      return {static_cast<float>(m.max_relief_mapping_search_steps), static_cast<float>(m.deferred_lighting_pass_id), 0,
              0};
  }
}

// Does the same for the default lighting input. Spare w components carry scalars, with booleans as
// 1 or 0, and rows past 9 show the base colour of the nested material.
inline Vec4 input_row(int row) {
  const PbrInputValues p = pbr_input_new();
  switch (row) {
    case 0: return v3(p.diffuse_occlusion, p.specular_occlusion);
    case 1: return p.frag_coord;
    case 2: return p.world_position;
    case 3: return v3(p.world_normal, p.is_orthographic ? 1.0f : 0.0f);
    case 4: return v3(p.N, p.anisotropy_strength);
    case 5: return v3(p.V, static_cast<float>(p.flags));
    case 6: return v3(p.lightmap_light, p.directional_shadow_factor);
    case 7: return v3(p.clearcoat_N);
    case 8: return v3(p.anisotropy_T);
    case 9: return v3(p.anisotropy_B);
    default: return p.material.base_color;
  }
}

inline Mat4 mul(const Mat4& a, const Mat4& b) {
  Mat4 out;
  // Transforms each column of b by a, so the product applies b first and then a.
  for (int i = 0; i < 4; ++i) out.c[i] = render::shader_reference::mat4_mul(a, b.c[i]);
  return out;
}

// A world point the prepass output moves between frames.
inline Vec4 check_world(Vec4 v) { return {v.x * 4 - 2, v.y * 4 - 2, -3 - v.z * 10, 1}; }
inline Vec4 unit_row(std::mt19937& rng) { return {uniform(rng, 0, 1), uniform(rng, 0, 1), uniform(rng, 0, 1), uniform(rng, 0, 1)}; }
inline Vec4 in01(std::mt19937& rng) { return {uniform(rng, 0, 1), uniform(rng, 0, 1), uniform(rng, 0, 1), uniform(rng, 0, 1)}; }

// Each of these takes the shared vector by reference, so one list can follow another in the same
// vector.
void add_view_cases(std::vector<ReferenceCase>& cases);
void add_deferred_cases(std::vector<ReferenceCase>& cases);
void add_lighting_cases(std::vector<ReferenceCase>& cases);
void add_cluster_cases(std::vector<ReferenceCase>& cases);
void add_cluster_lookup_cases(std::vector<ReferenceCase>& cases);
void add_shadow_lookup_cases(std::vector<ReferenceCase>& cases);
void add_lightmap_probe_cases(std::vector<ReferenceCase>& cases);
void add_fragment_cases(std::vector<ReferenceCase>& cases);
void add_fog_cases(std::vector<ReferenceCase>& cases);
void add_volumetric_fog_cases(std::vector<ReferenceCase>& cases);
void add_random_cases(std::vector<ReferenceCase>& cases);
void add_ssao_cases(std::vector<ReferenceCase>& cases);

}  // namespace kelvo::lit_renderer::reference::case_rows
