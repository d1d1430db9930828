/*
 * Checks the 192-byte record that a material becomes on the GPU. A material and the formats of its
 * prepared textures are turned into a record struct, which is then appended to a shared byte
 * vector. The first test compares whole records word by word against a default table, the second
 * covers the flag word by itself, and the third covers values that are converted on the way.
 */
#include "kelvo/lit_renderer/material/standard_material_uniform.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "kelvo/lit_renderer/material/gpu_record_layouts.hpp"

namespace kelvo::lit_renderer {
namespace {

using Words = std::array<std::uint32_t, 48>;

// The default material's record, word by word (little-endian u32 / f32 bits).
constexpr Words DEFAULT_RECORD = {
    0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000,  //   0 base_color (1, 1, 1, 1)
    0x00000000, 0x00000000, 0x00000000, 0x00000000,  //  16 emissive (0, 0, 0), weight 0
    0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000,  //  32 attenuation_color (1, 1, 1, 1)
    0x3F800000, 0x00000000, 0x00000000, 0x00000000,  //  48 uv_transform column 0 (1, 0, 0) + pad
    0x00000000, 0x3F800000, 0x00000000, 0x00000000,  //  64 column 1 (0, 1, 0) + pad
    0x00000000, 0x00000000, 0x3F800000, 0x00000000,  //  80 column 2 (0, 0, 1) + pad
    0x3F000000, 0x3F000000, 0x3F000000, 0x3F000000,  //  96 reflectance (0.5, 0.5, 0.5), roughness 0.5
    0x00000000, 0x00000000, 0x00000000, 0x00000000,  // 112 metallic, diffuse, specular, thickness
    0x3FC00000, 0x7F800000, 0x00000000, 0x3F000000,  // 128 ior 1.5, attenuation inf, clearcoat 0, its roughness 0.5
    0x00000000, 0x00000000, 0x3F800000, 0x00000000,  // 144 anisotropy 0, pad, rotation (1, 0)
    0x00000100, 0x3F000000, 0x3DCCCCCD, 0x41800000,  // 160 flags fog, cutoff 0.5, depth scale 0.1, 16 layers
    0x3F800000, 0x00000000, 0x00000001, 0x00000000,  // 176 lightmap 1, relief steps 0, pass 1, pad
};

// Serialises one material behind eight bytes of other data and returns the record as 48 words. The
// returned offset must be 8, the old end of the vector, and the vector must grow by exactly 192.
// Padding is copied along, so the padding words must hold zero too. The words are read in the
// machine's byte order, and the expected values assume little-endian.
Words record_words(const StandardMaterial& m, const PreparedTextureFormats& formats = {}) {
  std::vector<std::byte> shared(8, std::byte{0x5A});  // something already in the buffer
  const std::size_t at = append_gpu_standard_material(gpu_standard_material(m, formats), shared);
  EXPECT_EQ(at, 8u);
  EXPECT_EQ(shared.size(), 8u + 192u);
  Words w{};
  std::memcpy(w.data(), shared.data() + at, 192);
  return w;
}

TEST(StandardMaterialRecord, six_materials_against_their_bytes) {
  struct Case {
    const char* what;
    StandardMaterial material;
    PreparedTextureFormats formats;
    // Lists just the words that differ from the default record. Word 40 is byte 160, the flags,
    // and word 41 the alpha cutoff.
    std::vector<std::pair<std::size_t, std::uint32_t>> changed_words;  // (byte offset / 4, word)
  };
  auto with = [](auto change) {
    StandardMaterial m;
    change(m);
    return m;
  };
  const ImageHandle image = ImageHandle::from_uuid(fw::Uuid::from_u64_pair(1, 1));
  // The alpha mode sits in the top three flag bits. Mask is 1, so with fog the word is 0x20000100;
  // alpha to coverage is 6, which gives 0xC0000100. The emissive row shows that the fourth
  // component holds the exposure weight, 0.25, and not the colour's alpha of 1. A specular
  // transmission of -1 changes nothing, so it is stored as zero.
  const Case cases[] = {
      {"default", StandardMaterial{}, {}, {}},
      {"mask 0.3", with([](auto& m) { m.alpha_mode = AlphaMode::mask(0.3f); }), {},
       {{40, 0x20000100}, {41, 0x3E99999A}}},
      {"alpha to coverage", with([](auto& m) { m.alpha_mode = AlphaMode::of(AlphaMode::Kind::AlphaToCoverage); }), {},
       {{40, 0xC0000100}}},
      {"emissive weight 0.25", with([](auto& m) {
         m.emissive = {1, 0, 0, 1};
         m.emissive_exposure_weight = 0.25f;
       }), {}, {{4, 0x3F800000}, {7, 0x3E800000}}},
      {"specular transmission -1", with([](auto& m) { m.specular_transmission = -1.0f; }), {}, {}},
      {"RG normal map flipped", with([&](auto& m) {
         m.normal_map_texture = image;
         m.flip_normal_map_y = true;
       }), {fw::TextureFormat::Rg8Unorm, std::nullopt}, {{40, 0x000001C0}}},
  };
  for (const Case& c : cases) {
    // Starting from the complete default record means that words a row does not mention are still
    // compared, so a side effect on another field fails the row.
    Words expected = DEFAULT_RECORD;
    for (const auto& [word, value] : c.changed_words) expected[word] = value;
    const Words got = record_words(c.material, c.formats);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(got[i], expected[i]) << c.what << ": byte " << i * 4;
    }
  }
}

TEST(StandardMaterialRecord, flags_follow_textures_formats_and_fields) {
  namespace f = standard_material_flags;
  const ImageHandle image = ImageHandle::from_uuid(fw::Uuid::from_u64_pair(2, 2));
  struct Case {
    const char* what;
    StandardMaterial material;
    // The first format belongs to the normal map, the second to the metallic-roughness texture. An
    // empty one means that the image is not prepared or not used.
    PreparedTextureFormats formats;
    std::uint32_t flags;
  };
  auto with = [](auto change) {
    StandardMaterial m;
    // Fog is on by default and would add 0x100 to each expectation. Turning it off first lets a
    // row list just the bits it is about; the first row confirms that nothing else remains.
    m.fog_enabled = false;
    change(m);
    return m;
  };
  // Being constexpr, it can be read inside the lambda below that captures nothing.
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  // Several bits need two conditions. The flip needs a normal map, the secondary uv bit needs a
  // depth map, and an RG format counts for nothing without its texture. The two-component bit
  // comes from the prepared format, so an unprepared image leaves it clear, and of the ASTC
  // variants just the unorm one sets it. Attenuation is on at 10 but off for NaN and for the
  // default infinity. Blend modes are numbers shifted by 29, not separate bits: multiply is 5,
  // which occupies bits 29 and 31.
  const Case cases[] = {
      {"nothing", with([](auto&) {}), {}, 0},
      {"four textures", with([&](auto& m) {
         m.base_color_texture = m.emissive_texture = m.metallic_roughness_texture = m.occlusion_texture = image;
       }), {}, f::BASE_COLOR_TEXTURE | f::EMISSIVE_TEXTURE | f::METALLIC_ROUGHNESS_TEXTURE | f::OCCLUSION_TEXTURE},
      {"double sided unlit", with([](auto& m) { m.double_sided = m.unlit = true; }), {}, f::DOUBLE_SIDED | f::UNLIT},
      {"RGBA normal map flipped", with([&](auto& m) {
         m.normal_map_texture = image;
         m.flip_normal_map_y = true;
       }), {fw::TextureFormat::Rgba8Unorm, std::nullopt}, f::FLIP_NORMAL_MAP_Y},
      {"flip without a normal map", with([](auto& m) { m.flip_normal_map_y = true; }), {}, 0},
      {"BC5 normal map not prepared", with([&](auto& m) { m.normal_map_texture = image; }), {}, 0},
      {"ASTC unorm normal map", with([&](auto& m) { m.normal_map_texture = image; }),
       {fw::TextureFormat::Astc6x6Unorm, std::nullopt}, f::TWO_COMPONENT_NORMAL_MAP},
      {"ASTC sRGB normal map", with([&](auto& m) { m.normal_map_texture = image; }),
       {fw::TextureFormat::Astc6x6UnormSrgb, std::nullopt}, 0},
      {"ASTC HDR normal map", with([&](auto& m) { m.normal_map_texture = image; }),
       {fw::TextureFormat::Astc6x6Hdr, std::nullopt}, 0},
      {"RG16 float metallic roughness", with([&](auto& m) { m.metallic_roughness_texture = image; }),
       {std::nullopt, fw::TextureFormat::Rg16Float}, f::METALLIC_ROUGHNESS_TEXTURE | f::METALLIC_ROUGHNESS_RG},
      {"RG format without the texture", with([](auto&) {}), {std::nullopt, fw::TextureFormat::Rg8Unorm}, 0},
      {"depth map preserving uv b", with([&](auto& m) {
         m.depth_map = image;
         m.parallax_preserve_secondary_uv = true;
       }), {}, f::DEPTH_MAP | f::PARALLAX_PRESERVE_SECONDARY_UV},
      {"preserve uv b without a depth map", with([](auto& m) { m.parallax_preserve_secondary_uv = true; }), {}, 0},
      {"attenuation 10", with([](auto& m) { m.attenuation_distance = 10.0f; }), {}, f::ATTENUATION_ENABLED},
      {"attenuation NaN", with([](auto& m) { m.attenuation_distance = nan; }), {}, 0},
      {"blend", with([](auto& m) { m.alpha_mode = AlphaMode::of(AlphaMode::Kind::Blend); }), {}, 2u << 29},
      {"premultiplied", with([](auto& m) { m.alpha_mode = AlphaMode::of(AlphaMode::Kind::Premultiplied); }), {},
       3u << 29},
      {"add", with([](auto& m) { m.alpha_mode = AlphaMode::of(AlphaMode::Kind::Add); }), {}, 4u << 29},
      {"multiply", with([](auto& m) { m.alpha_mode = AlphaMode::of(AlphaMode::Kind::Multiply); }), {}, 5u << 29},
  };
  for (const Case& c : cases) EXPECT_EQ(standard_material_flags_of(c.material, c.formats), c.flags) << c.what;
}

TEST(StandardMaterialRecord, values_convert_as_the_shader_reads_them) {
  StandardMaterial m;
  // Tint and reflectance are multiplied per channel, so 0.5, 1 and 0.25 times 0.8 give about 0.4,
  // 0.8 and 0.2. The expected value below uses the same float products, which makes exact
  // comparison possible.
  m.specular_tint = fw::Color::linear_rgba(0.5f, 1.0f, 0.25f, 1.0f);
  m.reflectance = 0.8f;
  // The 2D transform becomes a 3x3 matrix. Its two axis columns get a third component of 0 and the
  // translation gets 1, so the translation applies to a point written as (u, v, 1).
  m.uv_transform.matrix2 = fw::Mat2{{2.0f, 3.0f}, {4.0f, 5.0f}};
  m.uv_transform.translation = {6.0f, 7.0f};
  // The angle is in radians and is stored as its cosine and sine. An angle of 0 gives (1, 0), the
  // pair in the default record.
  m.anisotropy_rotation = 1.0f;
  m.parallax_mapping_method = ParallaxMappingMethod::relief(7);
  // A value above 127 must come through unchanged, without turning negative on the way to the
  // 32-bit field.
  m.deferred_lighting_pass_id = 200;
  // NaN ends up as 0, like the negative value in the byte test, so the record never carries either
  // one to the shader in this field.
  m.specular_transmission = std::numeric_limits<float>::quiet_NaN();
  const GpuStandardMaterial r = gpu_standard_material(m, {});
  EXPECT_EQ(r.reflectance, (fw::Vec3{0.5f * 0.8f, 0.8f, 0.25f * 0.8f}));
  EXPECT_EQ(r.uv_transform.col(0), (fw::Vec3{2, 3, 0}));
  EXPECT_EQ(r.uv_transform.col(1), (fw::Vec3{4, 5, 0}));
  EXPECT_EQ(r.uv_transform.col(2), (fw::Vec3{6, 7, 1}));
  EXPECT_EQ(r.anisotropy_rotation, (fw::Vec2{std::cos(1.0f), std::sin(1.0f)}));
  EXPECT_EQ(r.max_relief_mapping_search_steps, 7u);
  EXPECT_EQ(r.deferred_lighting_pass_id, 200u);
  EXPECT_EQ(r.specular_transmission, 0.0f);
}

}  // namespace
}  // namespace kelvo::lit_renderer
