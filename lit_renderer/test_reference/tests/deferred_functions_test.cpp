/*
 * Packs material inputs into G-buffer words and unpacks them again, with a hand-built camera
 * supplying exposure and the transforms. The first test pins the bit layout of the words, the
 * second checks which inputs survive the trip and how precisely, and the third covers the
 * remaining prepass outputs. Expected values come from the quantisation steps, so a change to the
 * packing has to be matched in the tables here.
 */
#include "kelvo/lit_renderer/reference/deferred_functions.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "kelvo/lit_renderer/reference/gbuffer_packing.hpp"

namespace kelvo::lit_renderer::reference {
namespace {

constexpr float NEAR = 0.1f;

// A camera at (0, 0, 5) looking down -z (infinite reversed-depth
// perspective, 800 x 600 viewport at the origin), exposure 0.5; the
// previous frame stood 1 to the right.
DeferredView camera() {
  // The matrices are written out column by column, inverses included, so a change to one must be
  // carried into its inverse and into the combined matrices.
  DeferredView v;
  ViewMatrices& m = v.transforms.view;
  m.world_from_view = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 5, 1}}};
  m.view_from_world = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, -5, 1}}};
  // Clip w is the distance in front of the camera and clip z is NEAR, so depth is NEAR / distance:
  // 0.1 at distance 1, falling towards 0 far away.
  m.clip_from_view = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, -1}, {0, 0, NEAR, 0}}};
  m.view_from_clip = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 1 / NEAR}, {0, 0, -1, 0}}};
  m.clip_from_world = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, -1}, {0, 0, NEAR, 5}}};
  m.world_from_clip = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 5 / NEAR, 1 / NEAR}, {0, 0, -1, 0}}};
  m.viewport = {0, 0, 800, 600};
  v.world_position = {0, 0, 5};
  v.exposure = 0.5f;
  // Equal to the jittered matrix, so this view has no jitter.
  v.unjittered_clip_from_world = m.clip_from_world;
  v.previous_unjittered_clip_from_world = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, -1}, {-1, 0, NEAR, 5}}};
  return v;
}

// Byte 0 is the lowest; i must stay within 0 to 3.
std::uint32_t byte(std::uint32_t word, int i) { return (word >> (8 * i)) & 0xFFu; }

// Each case changes one fresh default input, so a failing row points to a single field or rule.
TEST(DeferredReference, gbuffer_words_hold_their_fields) {
  struct Case {
    const char* what;
    void (*change)(PbrInputValues&);
    std::uint32_t clearcoat_nibbles;  // b word bits 24-31
    std::uint32_t colour_bytes;       // r word bits 0-23
    Vec3 emissive;                    // decoded g word
  };
  // Default base colour white: gamma bytes 255; emissive black.
  const Case cases[] = {
      {"default", [](PbrInputValues&) {}, 0x00, 0xFFFFFF, {0, 0, 0}},
      {"clearcoat 0.5 stores 8", [](PbrInputValues& p) { p.material.clearcoat = 0.5f; }, 0x08, 0xFFFFFF, {0, 0, 0}},
      {"clearcoat 0.1 rounds 1.5 to 2", [](PbrInputValues& p) { p.material.clearcoat = 0.1f; }, 0x02, 0xFFFFFF, {0, 0, 0}},
      {"clearcoat roughness 0.7 clamps to 15",
       [](PbrInputValues& p) { p.material.clearcoat_perceptual_roughness = 0.7f; }, 0xF0, 0xFFFFFF, {0, 0, 0}},
      {"clearcoat roughness 0.25 rounds 7.5 to 8",
       [](PbrInputValues& p) { p.material.clearcoat_perceptual_roughness = 0.25f; }, 0x80, 0xFFFFFF, {0, 0, 0}},
      {"lit: gamma colour, emissive rgb only",
       [](PbrInputValues& p) {
         // Red is stored in the lowest byte: 0.25 to the power 1 / 2.2 is about 0.533, byte 0x88,
         // while 0 and 1 stay 0x00 and 0xFF.
         p.material.base_color = {0.25f, 0, 1, 0.5f};
         p.material.emissive = {2, 0.5f, 0, 7};
       },
       0x00, 0xFF0088, {2, 0.5f, 0}},
      {"unlit: no colour, the colour as emission",
       [](PbrInputValues& p) {
         // Same inputs as the lit case, but the base colour takes the emissive word and the
         // material's own emission is dropped.
         p.material.base_color = {0.25f, 0, 1, 0.5f};
         p.material.emissive = {2, 0.5f, 0, 7};
         p.material.flags |= STANDARD_MATERIAL_FLAGS_UNLIT_BIT;
       },
       0x00, 0x000000, {0.25f, 0, 1}},
      {"lightmap light times the diffuse colour times exposure",
       [](PbrInputValues& p) {
         // Half metallic leaves a diffuse colour of (0.5, 0.25, 0.125). Times the light that is
         // (2, 1, 1), and exposure 0.5 halves it to (1, 0.5, 0.5).
         p.material.base_color = {1, 0.5f, 0.25f, 1};
         p.material.metallic = 0.5f;
         p.lightmap_light = {4, 4, 8};
       },
       0x00, 0x88BAFF, {1, 0.5f, 0.5f}},
  };
  const DeferredView view = camera();
  for (const Case& c : cases) {
    PbrInputValues in = pbr_input_new();
    c.change(in);
    const GBufferPixel g = deferred_gbuffer_from_pbr_input(view, in);
    // Clearcoat is the low nibble in steps of 1/15. Its roughness is the high nibble in steps of
    // 1/30, so values above 0.5 cannot be held.
    EXPECT_EQ(g[2] >> 24, c.clearcoat_nibbles) << c.what;
    EXPECT_EQ(g[0] & 0xFFFFFFu, c.colour_bytes) << c.what;
    EXPECT_EQ(byte(g[0], 3), 128u) << c.what;  // roughness 0.5 rounds up
    const Vec3 e = rgb9e5_to_vec3_(g[1]);
    // The expected values fit the shared-exponent format exactly, which allows this tight
    // comparison.
    EXPECT_FLOAT_EQ(e.x, c.emissive.x) << c.what;
    EXPECT_FLOAT_EQ(e.y, c.emissive.y) << c.what;
    EXPECT_FLOAT_EQ(e.z, c.emissive.z) << c.what;
  }
  // Reflectance and occlusion keep their Rec. 709 luminance.
  PbrInputValues in = pbr_input_new();
  // Pure red and pure blue make the stored luminance equal to a single weight, so swapped channels
  // would show.
  in.material.reflectance = {1, 0, 0};
  in.diffuse_occlusion = {0, 0, 1};
  in.material.metallic = 1;
  const GBufferPixel g = deferred_gbuffer_from_pbr_input(view, in);
  EXPECT_EQ(byte(g[2], 0), 54u);   // 0.2126 * 255 + 0.5
  EXPECT_EQ(byte(g[2], 1), 255u);
  EXPECT_EQ(byte(g[2], 2), 18u);   // 0.0722 * 255 + 0.5
}

TEST(DeferredReference, round_trips_keep_what_the_gbuffer_holds) {
  const DeferredView view = camera();
  // The pixel at the viewport's centre, depth 0.01: on the axis, 10 in front.
  const Vec4 frag_coord{400, 300, 0.01f, 1};
  struct Case {
    const char* what;
    bool unlit;
    std::uint32_t mesh_flags, material_flags;
  };
  const Case cases[] = {
      {"lit, every other flag bit set", false, 0xFFFFFFFFu & ~(1u << 29), ~(1u << 5) & ~(1u << 8)},
      {"lit, shadow receiver and fog", false, 1u << 29, 1u << 8},
      {"unlit", true, 1u << 29, (1u << 5) | (1u << 8) | 0x7},
  };
  for (const Case& c : cases) {
    PbrInputValues in = pbr_input_new();
    in.flags = c.mesh_flags;
    in.material.flags = c.material_flags;
    in.material.base_color = {0.5f, 0.25f, 1, 1};
    in.material.emissive = {3, 0, 0.5f, 1};
    in.material.clearcoat = 0.5f;
    in.material.clearcoat_perceptual_roughness = 0.7f;
    // Deliberately not unit length: it comes back as (0, 0.6, 0.8).
    in.N = {0, 3, 4};
    const PbrInputValues out = pbr_input_from_deferred_gbuffer(view, frag_coord, deferred_gbuffer_from_pbr_input(view, in));
    // Bit 29 is the only mesh flag that survives, and bits 5 and 8 are the only material flags.
    EXPECT_EQ(out.flags, c.mesh_flags & (1u << 29)) << c.what;
    EXPECT_EQ(out.material.flags, c.material_flags & ((1u << 5) | (1u << 8))) << c.what;
    if (c.unlit) {
      // The unlit colour travels in the emissive word, while the lit colour goes through gamma
      // bytes and needs the wider tolerance below.
      EXPECT_NEAR(out.material.base_color.x, 0.5f, 1e-3f) << c.what;
      EXPECT_NEAR(out.material.base_color.y, 0.25f, 1e-3f) << c.what;
      EXPECT_EQ(out.material.emissive.x, 0.0f) << c.what;
      EXPECT_EQ(out.material.emissive.w, 0.0f) << c.what;
    } else {
      EXPECT_NEAR(out.material.base_color.x, 0.5f, 5e-3f) << c.what;
      EXPECT_NEAR(out.material.emissive.x, 3.0f, 1e-2f) << c.what;
      EXPECT_EQ(out.material.emissive.w, 0.0f) << c.what;
    }
    EXPECT_EQ(out.material.base_color.w, 1.0f) << c.what;
    // 0.5 is stored as 8 of 15. The roughness of 0.7 was clamped to 15, which reads back as 15 /
    // 30.
    EXPECT_FLOAT_EQ(out.material.clearcoat, 8.0f / 15.0f) << c.what;
    EXPECT_FLOAT_EQ(out.material.clearcoat_perceptual_roughness, 0.5f) << c.what;
    EXPECT_NEAR(out.N.y, 0.6f, 2e-3f) << c.what;
    EXPECT_NEAR(out.N.z, 0.8f, 2e-3f) << c.what;
    // One normal is stored, so the clearcoat and world normals are both filled from it.
    EXPECT_EQ(out.clearcoat_N.z, out.N.z) << c.what;
    EXPECT_EQ(out.world_normal.y, out.N.y) << c.what;
    // Depth 0.01 means a distance of 0.1 / 0.01 = 10, and the camera stands at z = 5.
    EXPECT_NEAR(out.world_position.z, -5.0f, 1e-3f) << c.what;
    EXPECT_NEAR(out.V.z, 1.0f, 1e-6f) << c.what;
    EXPECT_FALSE(out.is_orthographic) << c.what;
    // Not stored: the defaults.
    EXPECT_EQ(out.specular_occlusion, 1.0f) << c.what;
    EXPECT_EQ(out.material.ior, 1.5f) << c.what;
    EXPECT_EQ(out.material.specular_transmission, 0.0f) << c.what;
  }
  // An orthographic view looks along its forward axis everywhere.
  DeferredView ortho = view;
  // A 1 in this corner marks the projection as orthographic; the perspective matrix has 0 there.
  ortho.transforms.view.clip_from_view.c[3].w = 1;
  // V is expected from the z row of clip_from_world, set here to the unit vector (0.6, 0, 0.8).
  // The other matrices keep their perspective values, so only V and the orthographic flag are
  // checked.
  ortho.transforms.view.clip_from_world.c[0].z = 0.6f;
  ortho.transforms.view.clip_from_world.c[1].z = 0;
  ortho.transforms.view.clip_from_world.c[2].z = 0.8f;
  const PbrInputValues out = pbr_input_from_deferred_gbuffer(ortho, frag_coord, deferred_gbuffer_from_pbr_input(ortho, pbr_input_new()));
  EXPECT_TRUE(out.is_orthographic);
  EXPECT_FLOAT_EQ(out.V.x, 0.6f);
  EXPECT_FLOAT_EQ(out.V.z, 0.8f);
}

TEST(DeferredReference, prepass_output_takes_the_vertex_normal_and_the_motion) {
  const DeferredView view = camera();
  PbrInputValues in = pbr_input_new();
  in.N = {1, 0, 0};  // normal-mapped
  in.material.deferred_lighting_pass_id = 3;
  // A point 10 in front, still; the camera moved 1 to the right.
  const PrepassVertexOutput v{{0, 0, -1}, {0, 0, -5, 1}, {0, 0, -5, 1}};
  const DeferredPrepassOutput out = deferred_output(view, v, in);
  // Normals are stored as n * 0.5 + 0.5, so the vertex normal (0, 0, -1) gives (0.5, 0.5, 0). The
  // mapped normal would give x = 1.
  EXPECT_EQ(out.normal.x, 0.5f);
  EXPECT_EQ(out.normal.z, 0.0f);
  EXPECT_EQ(out.normal.w, 1.0f);
  // The packed words still come from the full input, mapped normal included.
  EXPECT_EQ(out.deferred, deferred_gbuffer_from_pbr_input(view, in));
  EXPECT_EQ(out.deferred_lighting_pass_id, 3u);
  // Previous clip x = (0 - 1) / 10: the point moved right on screen by 0.05 in uv.
  EXPECT_FLOAT_EQ(out.motion_vector.x, 0.05f);
  EXPECT_EQ(out.motion_vector.y, 0.0f);
  const Vec3 d = calculate_diffuse_color({1, 1, 1}, 0.5f, 0.5f, 0.5f);
  // The three factors each remove half: 0.5 * 0.5 * 0.5.
  EXPECT_EQ(d.x, 0.125f);
}

}  // namespace
}  // namespace kelvo::lit_renderer::reference
