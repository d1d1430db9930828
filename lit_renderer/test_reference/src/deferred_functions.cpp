/*
 * Packs shaded-surface inputs into a four-word G-buffer pixel and rebuilds them for deferred
 * lighting. The words hold base color with roughness, emissive light, material properties, and the
 * normal with flags. Packing and unpacking must agree on every scale, bit position and on the
 * unlit convention, so a change to one side needs its mirror in the other. Position is not stored:
 * it is recovered from the fragment coordinate and the view. The prepass output bundles the pixel
 * with a normal, a motion vector and the lighting pass id.
 */
#include "kelvo/lit_renderer/reference/deferred_functions.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/lit_renderer/reference/gbuffer_packing.hpp"
#include "kelvo/render/shader_reference/functions.hpp"
#include "vec_ops.hpp"
#include "wgsl_conversions.hpp"

namespace kelvo::lit_renderer::reference {

namespace sr = render::shader_reference;

namespace {

float luminance_709(Vec3 v) { return v.x * 0.2126f + v.y * 0.7152f + v.z * 0.0722f; }
float saturate(float v) { return std::clamp(v, 0.0f, 1.0f); }
// WGSL's round: to the nearest integer, ties to even.
float wgsl_round(float v) { return std::nearbyint(v); }
Vec3 pow3(Vec3 v, float e) { return {std::pow(v.x, e), std::pow(v.y, e), std::pow(v.z, e)}; }
Vec3 rgb(Vec4 v) { return {v.x, v.y, v.z}; }

}  // namespace

Vec3 calculate_view(const DeferredView& view, Vec4 world_position, bool is_orthographic) {
  if (is_orthographic) {
    // Parallel view rays share one direction, so it comes from the z row of clip_from_world and
    // ignores the fragment's position.
    const Mat4& m = view.transforms.view.clip_from_world;
    return normalize({m.c[0].z, m.c[1].z, m.c[2].z});
  }
  return normalize({view.world_position.x - world_position.x, view.world_position.y - world_position.y,
                    view.world_position.z - world_position.z});
}

// Each factor removes energy that does not scatter diffusely: base 0.8 with metallic 0.25 and no
// transmission leaves 0.6, and a full metal leaves zero.
Vec3 calculate_diffuse_color(Vec3 base_color, float metallic, float specular_transmission, float diffuse_transmission) {
  const float a = 1.0f - metallic, b = 1.0f - specular_transmission, c = 1.0f - diffuse_transmission;
  return {base_color.x * a * b * c, base_color.y * a * b * c, base_color.z * a * b * c};
}

Vec2 calculate_motion_vector(const DeferredView& view, Vec4 world_position, Vec4 previous_world_position) {
  const Vec4 c = sr::mat4_mul(view.unjittered_clip_from_world, world_position);
  const Vec4 p = sr::mat4_mul(view.previous_unjittered_clip_from_world, previous_world_position);
  // NDC spans 2 units where UV spans 1, hence the halving, and y points the other way. A move from
  // NDC x 0.2 to 0.6 gives 0.2. Unjittered matrices keep camera jitter out of the motion.
  return {(c.x / c.w - p.x / p.w) * 0.5f, (c.y / c.w - p.y / p.w) * -0.5f};
}

GBufferPixel deferred_gbuffer_from_pbr_input(const DeferredView& view, const PbrInputValues& in) {
  const StandardMaterialValues& m = in.material;
  // Colored occlusion and reflectance shrink to one luminance each, so their tint does not survive
  // the round trip.
  const float diffuse_occlusion = luminance_709(in.diffuse_occlusion);
  const float reflectance = luminance_709(m.reflectance);
  const std::uint32_t clearcoat = wgsl_u32(wgsl_round(saturate(m.clearcoat) * 15.0f));
  const std::uint32_t clearcoat_roughness =
      wgsl_u32(wgsl_round(std::clamp(m.clearcoat_perceptual_roughness, 0.0f, 0.5f) * 30.0f));
  // Clearcoat fills the low four bits and its roughness, limited to 0.5, the high four. Strength 1
  // and roughness 0.2 give 15 | (6 << 4) = 111; dividing by 255 lets the unorm packing restore
  // that same byte.
  const std::uint32_t props = pack_unorm4x8_(
      {reflectance, m.metallic, diffuse_occlusion, static_cast<float>(clearcoat | (clearcoat_roughness << 4u)) / 255.0f});
  const std::uint32_t flags = deferred_flags_from_mesh_material_flags(in.flags, m.flags);
  const Vec2 octahedral_normal = sr::octahedral_encode(normalize(in.N));
  Vec3 base_color_srgb{};
  Vec3 emissive = rgb(m.emissive);
  if ((m.flags & STANDARD_MATERIAL_FLAGS_UNLIT_BIT) != 0) {
    // An unlit surface sends its base color through the emissive word, and the color word stays
    // black. The reader tests the same flag to undo this.
    emissive = rgb(m.base_color);
  } else {
    base_color_srgb = pow3(rgb(m.base_color), 1.0f / 2.2f);
  }
  const Vec3 diffuse = calculate_diffuse_color(rgb(m.base_color), m.metallic, m.specular_transmission, m.diffuse_transmission);
  // Baked light has no slot of its own, so it is scaled by diffuse color and exposure and folded
  // into emissive.
  emissive = {emissive.x + in.lightmap_light.x * diffuse.x * view.exposure,
              emissive.y + in.lightmap_light.y * diffuse.y * view.exposure,
              emissive.z + in.lightmap_light.z * diffuse.z * view.exposure};
  return {pack_unorm4x8_({base_color_srgb.x, base_color_srgb.y, base_color_srgb.z, m.perceptual_roughness}),
          vec3_to_rgb9e5_(emissive), props, pack_24bit_normal_and_flags(octahedral_normal, flags)};
}

PbrInputValues pbr_input_from_deferred_gbuffer(const DeferredView& view, Vec4 frag_coord, const GBufferPixel& gbuffer) {
  // Inputs that the pixel does not carry, such as the transmission values, keep the defaults from
  // pbr_input_new.
  PbrInputValues pbr = pbr_input_new();
  StandardMaterialValues& m = pbr.material;
  // Flags are decoded first because the unlit bit decides how the color and emissive words are
  // read.
  const FlagPair flags = mesh_material_flags_from_deferred_flags(unpack_flags(gbuffer[3]));
  pbr.flags = flags.mesh;
  m.flags = flags.material;

  const Vec4 base_rough = unpack_unorm4x8_(gbuffer[0]);
  m.perceptual_roughness = base_rough.w;
  const Vec3 emissive = rgb9e5_to_vec3_(gbuffer[1]);
  if ((m.flags & STANDARD_MATERIAL_FLAGS_UNLIT_BIT) != 0) {
    m.base_color = {emissive.x, emissive.y, emissive.z, 1.0f};
    m.emissive = {0, 0, 0, 0};
  } else {
    // Undoes the 1/2.2 power applied when packing. Alpha is not stored, so it returns as 1.
    const Vec3 linear = pow3(rgb(base_rough), 2.2f);
    m.base_color = {linear.x, linear.y, linear.z, 1.0f};
    m.emissive = {emissive.x, emissive.y, emissive.z, 0.0f};
  }

  const Vec4 props = unpack_unorm4x8_(gbuffer[2]);
  m.reflectance = {props.x, props.x, props.x};
  // Rounding recovers the exact byte before the bits are split: 111 yields 15 / 15 = 1 and 6 / 30
  // = 0.2.
  const std::uint32_t clearcoat_byte = wgsl_u32(wgsl_round(props.w * 255.0f));
  m.clearcoat = static_cast<float>(clearcoat_byte & 0xFu) / 15.0f;
  m.clearcoat_perceptual_roughness = static_cast<float>(clearcoat_byte >> 4u) / 30.0f;
  m.metallic = props.y;
  pbr.diffuse_occlusion = {props.z, props.z, props.z};

  // One stored normal, the shading normal, serves as world_normal, N and clearcoat_N alike; any
  // difference between them is lost in packing.
  const Vec3 N = sr::octahedral_decode(unpack_24bit_normal(gbuffer[3]));
  const Vec3 p = view.transforms.position_ndc_to_world(view.transforms.frag_coord_to_ndc(frag_coord));
  const Vec4 world_position{p.x, p.y, p.z, 1.0f};
  // The last column's w is 1 for an orthographic projection and 0 for a perspective one.
  const bool is_orthographic = view.transforms.view.clip_from_view.c[3].w == 1.0f;
  pbr.frag_coord = frag_coord;
  pbr.world_normal = N;
  pbr.world_position = world_position;
  pbr.N = N;
  pbr.V = calculate_view(view, world_position, is_orthographic);
  pbr.clearcoat_N = N;
  pbr.is_orthographic = is_orthographic;
  return pbr;
}

DeferredPrepassOutput deferred_output(const DeferredView& view, const PrepassVertexOutput& in, const PbrInputValues& pbr_input) {
  DeferredPrepassOutput out;
  out.deferred = deferred_gbuffer_from_pbr_input(view, pbr_input);
  out.deferred_lighting_pass_id = pbr_input.material.deferred_lighting_pass_id;
  // This is the interpolated vertex normal moved from [-1, 1] to [0, 1], not the shading normal
  // kept in the G-buffer pixel.
  out.normal = {in.world_normal.x * 0.5f + 0.5f, in.world_normal.y * 0.5f + 0.5f, in.world_normal.z * 0.5f + 0.5f, 1.0f};
  out.motion_vector = calculate_motion_vector(view, in.world_position, in.previous_world_position);
  return out;
}

}  // namespace kelvo::lit_renderer::reference
