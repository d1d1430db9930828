/*
 * Pins the 64-bit key that a material is reduced to: culling and feature bits in the lower word,
 * the depth bias as a signed integer in the upper one. Each row changes a few fields of a default
 * material and compares the whole key, so an unexpected extra bit fails too.
 */
#include "kelvo/lit_renderer/material/standard_material_key.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kelvo/lit_renderer/material/standard_material_pipeline.hpp"

namespace kelvo::lit_renderer {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// The key records that a texture is set, so a handle with no image behind it is enough.
ImageHandle some_image() { return ImageHandle::from_uuid(fw::Uuid::from_u64_pair(3, 4)); }

TEST(StandardMaterialKey, feature_bits_and_depth_bias) {
  struct Case {
    const char* what;
    StandardMaterial material;
    StandardMaterialKey key;
  };
  auto with = [](auto change) {
    StandardMaterial m;
    change(m);
    return m;
  };
  // The two lowest bits hold culling: 0 none, 1 front, 2 back, hence 0x2 for the default. The bias
  // is cut toward zero and clamped to the int32 range: -1.9 becomes -1, stored as 0xFFFFFFFF, 3e9
  // becomes 0x7FFFFFFF, and NaN becomes 0.
  const Case cases[] = {
      {"default", StandardMaterial{}, 0x2},
      {"no culling", with([](auto& m) { m.cull_mode = std::nullopt; }), 0x0},
      {"front culling", with([](auto& m) { m.cull_mode = Face::Front; }), 0x1},
      {"normal map on uv1", with([](auto& m) {
         m.normal_map_texture = some_image();
         m.normal_map_channel = UvChannel::Uv1;
       }), 0x2 | 0x4 | 0x10000},
      {"relief", with([](auto& m) { m.parallax_mapping_method = ParallaxMappingMethod::relief(0); }), 0x2 | 0x8},
      {"factors", with([](auto& m) {
         m.diffuse_transmission = 0.1f;
         m.specular_transmission = 0.2f;
         m.clearcoat = 0.3f;
         m.anisotropy_strength = 0.4f;
       }), 0x2 | 0x10 | 0x20 | 0x40 | 0x100},
      {"NaN clearcoat", with([](auto& m) { m.clearcoat = NaN; }), 0x2},
      {"negative transmission", with([](auto& m) { m.specular_transmission = -1.0f; }), 0x2},
      {"uv1 channels", with([](auto& m) {
         m.base_color_channel = m.emissive_channel = m.metallic_roughness_channel = m.occlusion_channel = UvChannel::Uv1;
       }), 0x2 | 0x200 | 0x400 | 0x800 | 0x1000},
      {"bias 1.9", with([](auto& m) { m.depth_bias = 1.9f; }), 0x2 | (0x1ull << 32)},
      {"bias -1.9", with([](auto& m) { m.depth_bias = -1.9f; }), 0x2 | (0xFFFFFFFFull << 32)},
      {"bias 3e9", with([](auto& m) { m.depth_bias = 3.0e9f; }), 0x2 | (0x7FFFFFFFull << 32)},
      {"bias -3e9", with([](auto& m) { m.depth_bias = -3.0e9f; }), 0x2 | (0x80000000ull << 32)},
      {"bias NaN", with([](auto& m) { m.depth_bias = NaN; }), 0x2},
      {"sort bias stays out", with([](auto& m) { m.sort_bias = 5.0f; }), 0x2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(standard_material_key(c.material), c.key) << c.what;
    EXPECT_EQ(standard_material_key(c.material) & 0xFF800000ull, 0u) << c.what;  // bits 23-31 stay zero
  }
  EXPECT_EQ(key_depth_bias(standard_material_key(with([](auto& m) { m.depth_bias = -3.0e9f; }))),
            std::numeric_limits<std::int32_t>::min());
  // Floats just below 2^31 lie 128 apart, so this is 2147483648 - 128. The lower bound, -2^31, is
  // itself a float and needs no clamping.
  EXPECT_EQ(depth_bias_to_key_int(2147483520.0f), 2147483520);  // the largest f32 below 2^31 is kept
  EXPECT_EQ(depth_bias_to_key_int(-2147483648.0f), std::numeric_limits<std::int32_t>::min());
}

}  // namespace
}  // namespace kelvo::lit_renderer
