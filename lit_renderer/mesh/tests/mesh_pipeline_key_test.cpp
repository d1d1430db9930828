/*
 * Pins the bit layout of the mesh pipeline key and of the view layout key derived from it. The
 * mesh key packs flags and small fields such as the sample exponent, blend and target format; the
 * view key keeps a subset of the flags and turns them into a label. Many shifts are written here
 * as plain numbers, so moving a field breaks these tests even if its setter and getter still
 * agree.
 */
#include "kelvo/lit_renderer/mesh/mesh_pipeline_key.hpp"

#include <gtest/gtest.h>

namespace kelvo::lit_renderer {
namespace {

using K = MeshPipelineKey;
using V = MeshViewLayoutKey;

TEST(MeshPipelineKey, format_codes_run_both_ways_and_stop_at_23) {
  const fw::TextureFormat table[] = {
      fw::TextureFormat::R8Unorm,      fw::TextureFormat::R8Snorm,        fw::TextureFormat::Rg8Unorm,
      fw::TextureFormat::Rg8Snorm,     fw::TextureFormat::Rgba8Unorm,     fw::TextureFormat::Rgba8UnormSrgb,
      fw::TextureFormat::Rgba8Snorm,   fw::TextureFormat::Bgra8Unorm,     fw::TextureFormat::Bgra8UnormSrgb,
      fw::TextureFormat::R16Unorm,     fw::TextureFormat::R16Snorm,       fw::TextureFormat::R16Float,
      fw::TextureFormat::Rg16Float,    fw::TextureFormat::Rg16Unorm,      fw::TextureFormat::Rg16Snorm,
      fw::TextureFormat::Rgba16Float,  fw::TextureFormat::Rgba16Unorm,    fw::TextureFormat::Rgba16Snorm,
      fw::TextureFormat::R32Float,     fw::TextureFormat::Rg32Float,      fw::TextureFormat::Rgba32Float,
      fw::TextureFormat::Rgb10a2Unorm, fw::TextureFormat::Rg11b10Ufloat};
  // Checks both directions for each code, so the mapping is one to one; reordering the table would
  // change what a key's format field means.
  for (unsigned code = 0; code < 23; ++code) {
    EXPECT_EQ(mesh_target_format(code), table[code]) << code;
    EXPECT_EQ(mesh_target_format_code(table[code]), code) << code;
  }
  // A code past the table gives no format instead of a wrong one; 31 is the largest value that
  // five bits hold.
  for (unsigned code : {23u, 24u, 31u}) EXPECT_FALSE(mesh_target_format(code).has_value());
  EXPECT_FALSE(mesh_target_format_code(fw::TextureFormat::Depth32Float).has_value());
  EXPECT_FALSE(mesh_target_format_code(fw::TextureFormat::Rgba8Uint).has_value());
}

TEST(MeshPipelineKey, fields_sit_at_their_shifts) {
  // The field holds the base-2 logarithm of the sample count: 4 samples give 2, 1 gives 0, and 128
  // gives 7, the most that three bits hold.
  EXPECT_EQ(K::from_msaa_samples(4).bits, 2ull << 25);
  EXPECT_EQ(K::from_msaa_samples(1).bits, 0u);
  EXPECT_EQ(K::from_msaa_samples(128).msaa_exponent(), 7u);
  const K k{(3ull << 28) | (12ull << 31) | (2ull << 35) | (1ull << 37) | (3ull << 39) | (22ull << 41) |
            (2ull << 58) | (4ull << 60)};
  EXPECT_EQ(k.blend(), 3u);
  EXPECT_EQ(k.tonemap_method(), 12u);
  EXPECT_EQ(k.shadow_filter(), 2u);
  EXPECT_EQ(k.view_projection(), 1u);
  EXPECT_EQ(k.blur_taps_field(), 3u);
  EXPECT_EQ(k.color_target_format_code(), 22u);
  EXPECT_EQ(k.strip_index_format(), 2u);
  EXPECT_EQ(k.topology(), 4u);
  // 9 is 1001 in binary and its three low bits leave 1, so the fourth bit cannot spill into the
  // tonemap field.
  EXPECT_EQ(K{}.with_field(K::BLEND_SHIFT, K::BLEND_MASK, 9).blend(), 1u);  // masked to three bits
}

TEST(MeshViewLayoutKey, derives_each_flag_from_its_mesh_bit_only) {
  struct Row {
    std::uint64_t mesh;
    std::uint32_t view;
  };
  // The sample count itself is lost: exponents 1 and 3, for 2 and 8 samples, both give just
  // MULTISAMPLED.
  const Row rows[] = {
      {1ull << 25, V::MULTISAMPLED},          {3ull << 25, V::MULTISAMPLED},
      {K::DEPTH_PREPASS, V::DEPTH_PREPASS},   {K::NORMAL_PREPASS, V::NORMAL_PREPASS},
      {K::MOTION_VECTOR_PREPASS, V::MOTION_VECTOR_PREPASS},
      {K::DEFERRED_PREPASS, V::DEFERRED_PREPASS},
      {K::OIT_ENABLED, V::OIT_ENABLED},       {K::ATMOSPHERE, V::ATMOSPHERE},
      {K::TONEMAP_IN_SHADER, V::TONEMAP_IN_SHADER},
      {K::ENVIRONMENT_MAP, V::ENVIRONMENT_MAP},
      {K::SCREEN_SPACE_AMBIENT_OCCLUSION, V::SCREEN_SPACE_AMBIENT_OCCLUSION},
      {K::IRRADIANCE_VOLUME, V::IRRADIANCE_VOLUME},
      {K::SCREEN_SPACE_REFLECTIONS, V::SCREEN_SPACE_REFLECTIONS},
      {K::CONTACT_SHADOWS, V::CONTACT_SHADOWS}, {K::DISTANCE_FOG, V::DISTANCE_FOG},
      {K::VIEW_TRANSMISSION_TEXTURE, V::VIEW_TRANSMISSION_TEXTURE},
  };
  std::uint64_t all = 0;
  for (const Row& r : rows) {
    EXPECT_EQ(V::from_mesh_pipeline_key({r.mesh}).bits, r.view) << std::hex << r.mesh;
    all |= r.mesh;
  }
  // No other mesh bit reaches the view key: bits 7 and 15 never come out.
  const std::uint64_t rest = ~all & ~(7ull << 25);
  EXPECT_EQ(V::from_mesh_pipeline_key({rest}).bits, 0u);
  // Even with every mesh bit set, STBN and AREA_LIGHT_LUTS stay clear, so those two flags cannot
  // come from a mesh key.
  const std::uint32_t from_all = V::from_mesh_pipeline_key({~0ull}).bits;
  EXPECT_EQ(from_all, V::ALL & ~V::STBN & ~V::AREA_LIGHT_LUTS);
}

TEST(MeshViewLayoutKey, labels_name_the_flags_in_table_order) {
  EXPECT_EQ(V{}.label(), "mesh_view_layout:");
  EXPECT_EQ((V{V::DEPTH_PREPASS | V::MULTISAMPLED}).label(), "mesh_view_layout:multisampled,depth_prepass");
  // A bit with no name in the table is left out of the label, so two different keys can share one
  // label.
  EXPECT_EQ((V{V::AREA_LIGHT_LUTS | 0x80000000u}).label(), "mesh_view_layout:area_light_luts");
  EXPECT_EQ((V{V::ALL}).label(),
            "mesh_view_layout:multisampled,depth_prepass,normal_prepass,motion_vector_prepass,deferred_prepass,"
            "oit_enabled,atmosphere,stbn,tonemap_in_shader,environment_map,screen_space_ambient_occlusion,"
            "irradiance_volume,screen_space_reflections,contact_shadows,distance_fog,area_light_luts,"
            "view_transmission_texture");
}

}  // namespace
}  // namespace kelvo::lit_renderer
