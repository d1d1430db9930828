/*
 * Describes the GPU-side records of the mesh renderer field by field and checks their sizes
 * against the table MESH_GPU_RECORD_SIZES. describe fills a LayoutSet with scalar, vector, matrix
 * and array types and the named records built from them. mesh_gpu_layouts owns the one set of the
 * process, fills it on the first call, compares the sizes and then hands out the same const
 * reference. Field order is part of the data format, so moving a field here changes the layout
 * even where the total size stays equal.
 */
#include "kelvo/lit_renderer/mesh/mesh_gpu_layouts.hpp"

#include <string>

#include "fw/core/fatal.hpp"

namespace kelvo::lit_renderer {

namespace {

using gpu_core::layout::LayoutSet;

// The type handles come from the set itself and are reused by the records below, so a new field
// type has to be made from the same set before the record that uses it.
void describe(LayoutSet& set) {
  const auto* f = set.f32();
  const auto* u = set.u32();
  const auto* i = set.i32();
  const auto* vec3 = set.vec(3, f);
  const auto* vec4 = set.vec(4, f);
  const auto* mat4 = set.mat(4, 4, f);
  // The array lengths are fixed: 256 matrices of 64 bytes make 16384 bytes, and the 64 vec4 of the
  // next record hold 256 single weights in 1024 bytes.
  set.record("SkinnedMesh", {{"data", set.array(mat4, 256)}});
  set.record("MorphWeights", {{"weights", set.array(vec4, 64)}});
  set.record("MorphDescriptor", {{"current_weights_offset", u},
                                 {"prev_weights_offset", u},
                                 {"targets_offset", u},
                                 {"vertex_count", u},
                                 {"weight_count", u}});
  // By the usual shader layout rules a vec3 takes 12 bytes but aligns to 16, so the scalar after
  // it fills the gap. Three such pairs give 3 * 16 = 48 bytes.
  set.record("MorphAttributes",
             {{"position", vec3}, {"pad_a", f}, {"normal", vec3}, {"pad_b", f}, {"tangent", vec3}, {"pad_c", f}});
  set.record("Fog", {{"base_color", vec4},
                     {"directional_light_color", vec4},
                     {"be", vec3},
                     {"directional_light_exponent", f},
                     {"bi", vec3},
                     {"mode", u}});
  // The handle is kept because LightProbes embeds this record in two arrays of eight, so it has to
  // be described first.
  const auto* probe = set.record("LightProbe", {{"light_from_world_transposed", set.mat(3, 4, f)},
                                                {"falloff", vec3},
                                                {"bounding_sphere_radius", f},
                                                {"parallax_correction_bounds", vec3},
                                                {"intensity", f},
                                                {"world_position", vec3},
                                                {"cubemap_index", i},
                                                {"flags", u}});
  set.record("LightProbes", {{"reflection_probes", set.array(probe, 8)},
                             {"irradiance_volumes", set.array(probe, 8)},
                             {"reflection_probe_count", i},
                             {"irradiance_volume_count", i},
                             {"view_cubemap_index", i},
                             {"smallest_specular_mip_level_for_view", u},
                             {"view_rotation", vec4},
                             {"intensity_for_view", f},
                             {"view_environment_map_affects_lightmapped_mesh_diffuse", u}});
  set.record("ScreenSpaceReflectionsSettings", {{"min_perceptual_roughness", f},
                                                {"min_perceptual_roughness_fully_active", f},
                                                {"max_perceptual_roughness_starts_to_fade", f},
                                                {"max_perceptual_roughness", f},
                                                {"edge_fadeout_fully_active", f},
                                                {"edge_fadeout_no_longer_active", f},
                                                {"thickness", f},
                                                {"linear_steps", u},
                                                {"linear_march_exponent", f},
                                                {"bisection_steps", u},
                                                {"use_secant", u}});
  set.record("ContactShadowsSettings", {{"linear_steps", u}, {"thickness", f}, {"length", f}});
  set.record("EnvironmentMapUniform", {{"transform", mat4}});
  set.record("OrderIndependentTransparencySettings",
             {{"sorted_fragment_max_count", u}, {"fragments_per_pixel_average", f}, {"alpha_threshold", f}});
  set.record("OitFragmentNode", {{"color", u}, {"depth_alpha", u}, {"next", u}});
  // The matrix ends at byte 64 and the four indices at 80, which is where a vec3 may start. The
  // radius closes that row at 96, and tag with its three pads rounds the record up to 112 bytes.
  set.record("ClusteredDecal", {{"local_from_world", mat4},
                                {"base_color_texture_index", i},
                                {"normal_map_texture_index", i},
                                {"metallic_roughness_texture_index", i},
                                {"emissive_texture_index", i},
                                {"world_position", vec3},
                                {"bounding_sphere_radius", f},
                                {"tag", u},
                                {"pad_a", u},
                                {"pad_b", u},
                                {"pad_c", u}});
}

}  // namespace

// The reference stays valid until static destruction at program exit.
const gpu_core::layout::LayoutSet& mesh_gpu_layouts() {
  static LayoutSet set;
  // A function-local static runs its initialiser once, even when several threads arrive together.
  // It comes after set, so the lambda works on a constructed object, and later calls skip both the
  // description and the check.
  [[maybe_unused]] static const bool described = [] {
    describe(set);
    // Just the total size is compared. Two swapped fields of the same type pass unnoticed, so the
    // order has to be kept by hand.
    for (const auto& [name, size] : MESH_GPU_RECORD_SIZES) {
      if (gpu_core::layout::size_of(set.find(name)) != size) {
        fw::fatal("mesh GPU record " + std::string(name) + " changed size");
      }
    }
    return true;
  }();
  return set;
}

}  // namespace kelvo::lit_renderer
