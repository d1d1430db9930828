/*
 * Checks the materials that the fabric library builds for plain fabrics, garments, the shell and
 * authored garments at each quality tier. A request goes through the library, which adds images
 * and materials to the stores passed in and reuses earlier results by key. Higher tiers move
 * roughness and normals from material factors into textures, so many checks pair a factor with the
 * presence of its map. Counters of computations and table reads show whether a request was served
 * from the cache. The last tests check the authored atlas and its downsampling directly, and print
 * timings.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "fw/testing/fatal.hpp"
#include "kelvo/digitaltwin/apparel/catalog/garment_appearance.hpp"
#include "kelvo/digitaltwin/apparel/material/fabric_library.hpp"
#include "kelvo/digitaltwin/apparel/material/fabric_params.hpp"
#include "kelvo/digitaltwin/apparel/material/fabric_patterns.hpp"

namespace kelvo::apparel::material {
namespace {

using lit_renderer::AlphaMode;

// One library with the stores it fills. The library's cached ids and handles refer to these
// stores, so each test makes a fresh set and passes the same one to every call.
struct Stores {
  FabricLibrary library;
  Images images;
  Materials materials;
  // The lookup is dereferenced unchecked, so the handle must belong to this store.
  const Material& get(const fw::Handle<Material>& h) { return *materials.get(h.id()); }
};

// The id must be in the catalog, as the result is dereferenced at once.
const GarmentSpec& row(const char* id) { return *find_garment(id); }

TEST(FabricLibrary, one_material_and_one_computation_per_kind_and_tier) {
  Stores s;
  // The counter lives outside the library and is not reset by a new Stores, so tests compare
  // against a starting value.
  const std::size_t before = procedural_fabric_computations();
  const fw::Handle<Material> a = s.library.fabric_material(6, QualityTier::Power, s.images, s.materials);
  const fw::Handle<Material> b = s.library.fabric_material(6, QualityTier::Power, s.images, s.materials);
  EXPECT_EQ(a.id(), b.id());
  EXPECT_EQ(procedural_fabric_computations(), before + 1);
  // Base colour, normal and metallic-roughness; the second request added none.
  EXPECT_EQ(s.images.len(), 3u);
  const Material& leather = s.get(a);
  EXPECT_TRUE(leather.base_color_texture && leather.normal_map_texture && leather.metallic_roughness_texture);
  // With a roughness map the factor is 1, because the two are multiplied and the map already holds
  // the fabric's roughness. At balanced there is no such map, so the factor itself is 0.52.
  EXPECT_EQ(leather.perceptual_roughness, 1.0f);
  EXPECT_EQ(leather.reflectance, 0.43f);
  EXPECT_TRUE(leather.double_sided);
  EXPECT_FALSE(leather.cull_mode.has_value());
  EXPECT_EQ(s.images.get(*leather.base_color_texture)->width(), 64u);

  const fw::Handle<Material> balanced = s.library.fabric_material(6, QualityTier::Balanced, s.images, s.materials);
  EXPECT_NE(balanced.id(), a.id());
  // Balanced needs its own computation, as it does not reuse the power images. Eco has no texture
  // and so computes nothing.
  EXPECT_EQ(procedural_fabric_computations(), before + 2);
  EXPECT_TRUE(s.get(balanced).base_color_texture.has_value());
  EXPECT_FALSE(s.get(balanced).normal_map_texture.has_value());
  EXPECT_EQ(s.get(balanced).perceptual_roughness, 0.52f);
  const fw::Handle<Material> eco = s.library.fabric_material(6, QualityTier::Eco, s.images, s.materials);
  EXPECT_FALSE(s.get(eco).base_color_texture.has_value());
  EXPECT_EQ(procedural_fabric_computations(), before + 2);
  EXPECT_EQ(s.library.fabric_materials.size(), 3u);
}

TEST(FabricLibrary, openknit_is_masked_above_eco_and_has_no_baked_colour) {
  Stores s;
  const GarmentSpec& resort = row("TOP-23");
  for (QualityTier tier : {QualityTier::Balanced, QualityTier::Power, QualityTier::Ultra}) {
    const Material& m = s.get(s.library.garment_material(resort, tier, s.images, s.materials));
    EXPECT_EQ(m.alpha_mode, AlphaMode::mask(0.43f));
    // Other garments bake their colour into a texture on the second UV set; openknit stays on the
    // first set with its pattern.
    EXPECT_EQ(m.base_color_channel, lit_renderer::UvChannel::Uv0);
  }
  EXPECT_EQ(s.get(s.library.garment_material(resort, QualityTier::Eco, s.images, s.materials)).alpha_mode,
            AlphaMode::opaque());
}

TEST(FabricLibrary, garment_roughness_is_scaled_by_its_record_and_clamped) {
  Stores s;
  const GarmentSpec& tee = row("TOP-01");
  const float scale = garment_appearance(tee.appearance).roughness_scale();
  const Material& eco = s.get(s.library.garment_material(tee, QualityTier::Eco, s.images, s.materials));
  // Eco has no map, so the factor is the record's scale times the fabric's roughness. At power the
  // map supplies the fabric's part and only the clamped scale remains.
  EXPECT_EQ(eco.perceptual_roughness, std::min(1.0f, std::max(0.12f, scale * fabric_params(tee.fabric).roughness)));
  EXPECT_FALSE(eco.base_color_texture.has_value());

  const Material& power = s.get(s.library.garment_material(tee, QualityTier::Power, s.images, s.materials));
  EXPECT_EQ(power.perceptual_roughness, std::min(1.0f, std::max(0.12f, scale)));
  ASSERT_TRUE(power.base_color_texture.has_value());
  // The baked colour is laid out on the garment's second UV set, apart from the tiling fabric
  // maps.
  EXPECT_EQ(power.base_color_channel, lit_renderer::UvChannel::Uv1);
  const fw::Image* colour = s.images.get(*power.base_color_texture);
  EXPECT_EQ(colour->width(), 128u);
  EXPECT_EQ(colour->texture_descriptor.mip_level_count, 8u);
  // The fabric's maps stay on the first set.
  EXPECT_TRUE(power.normal_map_texture.has_value());
  const Material& balanced = s.get(s.library.garment_material(tee, QualityTier::Balanced, s.images, s.materials));
  EXPECT_EQ(s.images.get(*balanced.base_color_texture)->width(), 64u);
  EXPECT_EQ(s.images.get(*balanced.base_color_texture)->texture_descriptor.mip_level_count, 7u);

  // A roughness byte of 0 at power (factor 1) floors at 0.12; the top clamps at 1.
  EXPECT_EQ(garment_roughness(0, 1.0f), 0.12f);
  EXPECT_EQ(garment_roughness(255, 1.0f), 1.0f);
  // Byte 64 stands for a scale of 0.5, and 0.5 * 0.8 = 0.4 lies within the clamps.
  EXPECT_EQ(garment_roughness(64, 0.8f), 0.4f);
}

TEST(FabricLibrary, a_dropped_garment_material_comes_back_with_a_new_texture) {
  Stores s;
  const GarmentSpec& jeans = row("TRS-01");
  // Ids are kept here instead of handles, because a handle would keep the material alive past the
  // block.
  fw::AssetId<Material> first_id;
  fw::AssetId<fw::Image> first_texture;
  {
    const fw::Handle<Material> first = s.library.garment_material(jeans, QualityTier::Ultra, s.images, s.materials);
    first_id = first.id();
    first_texture = s.get(first).base_color_texture->id();
    const fw::Handle<Material> again = s.library.garment_material(jeans, QualityTier::Ultra, s.images, s.materials);
    // While a handle is alive, the same garment and tier give the same material.
    EXPECT_EQ(again.id(), first_id);
  }
  // Both handles are gone by now, so the remembered id no longer leads to a live material and the
  // library has to build a new one.
  const fw::Handle<Material> revived = s.library.garment_material(jeans, QualityTier::Ultra, s.images, s.materials);
  EXPECT_NE(revived.id(), first_id);
  EXPECT_NE(s.get(revived).base_color_texture->id(), first_texture);
  // The garment cache holds ids, not handles, so it does not keep materials alive. The entry for
  // the same id and tier now points to the new material.
  EXPECT_EQ(s.library.garment_materials.at({"TRS-01", "ultra"}), revived.id());
}

TEST(FabricLibrary, the_shell_is_blended_synthetic) {
  Stores s;
  const Material& eco = s.get(s.library.shell_material(QualityTier::Eco, s.images, s.materials));
  EXPECT_EQ(eco.alpha_mode, AlphaMode::of(AlphaMode::Kind::Blend));
  EXPECT_EQ(eco.perceptual_roughness, 0.39f);
  EXPECT_EQ(eco.reflectance, fabric_params(SYNTHETIC).reflectance);
  EXPECT_FALSE(eco.base_color_texture.has_value());
  const Material& ultra = s.get(s.library.shell_material(QualityTier::Ultra, s.images, s.materials));
  EXPECT_TRUE(ultra.base_color_texture && ultra.normal_map_texture);
  // Without this map the shell's roughness can come only from the material's factor, even at
  // ultra.
  EXPECT_FALSE(ultra.metallic_roughness_texture.has_value());
  // This cache stores handles, unlike the garment one, so a shell material lives on after its
  // callers let go.
  EXPECT_EQ(s.library.shell_material(QualityTier::Ultra, s.images, s.materials).id(),
            s.library.shell_materials.at("ultra").id());
  // The shell's garment material keeps its plain fabric colour.
  const Material& shell_row = s.get(s.library.garment_material(row("BPK-44"), QualityTier::Power, s.images, s.materials));
  EXPECT_EQ(shell_row.base_color_channel, lit_renderer::UvChannel::Uv0);
}

TEST(AuthoredFabrics, eco_is_untextured_for_any_row_and_other_ids_stop_above_it) {
  Stores s;
  const std::size_t reads = authored_table_reads();
  for (const char* id : {"TOP-01", "SHO-33", "HAT-13"}) {
    // Eco is answered before any authored fabric is looked up, so SHO-33 works here although the
    // same row is fatal at power.
    const Material& m = s.get(s.library.authored_garment_material(row(id), QualityTier::Eco, s.images, s.materials));
    EXPECT_FALSE(m.base_color_texture.has_value()) << id;
    EXPECT_EQ(m.perceptual_roughness, fabric_params(row(id).fabric).roughness) << id;
    // Authored garments draw front faces only, unlike the double-sided procedural fabrics above.
    EXPECT_EQ(m.cull_mode, lit_renderer::Face::Back);
    EXPECT_FALSE(m.double_sided);
  }
  EXPECT_EQ(authored_table_reads(), reads);
  EXPECT_FATAL(s.library.authored_garment_material(row("SHO-33"), QualityTier::Power, s.images, s.materials),
               "missing authored fabric");
}

// Above eco the authored meshes' vertex colours are a grey shade and the
// atlas's albedo near white: the row's colour is the material's, or the
// garment draws white. At eco the mesh's vertex colours carry the colour
// and the material stays white (the colour would count twice).
TEST(AuthoredFabrics, above_eco_the_material_carries_the_rows_own_linear_colour_and_eco_stays_white) {
  Stores s;
  for (const char* id : {"TOP-01", "TRS-01", "COA-01"}) {
    const fw::Vec3 row_colour = row(id).color;
    for (QualityTier tier : {QualityTier::Eco, QualityTier::Balanced, QualityTier::Power, QualityTier::Ultra}) {
      const fw::Vec3 want = tier == QualityTier::Eco ? fw::Vec3{1.0f, 1.0f, 1.0f} : row_colour;
      // The row's colour is linear, so the material's colour is converted to linear before
      // comparing. An sRGB reading would fail for every channel other than 0 or 1.
      const fw::LinearRgba got = s.get(s.library.authored_garment_material(row(id), tier, s.images, s.materials)).base_color.to_linear();
      EXPECT_FLOAT_EQ(got.red, want.x) << id << " " << tier_name(tier);
      EXPECT_FLOAT_EQ(got.green, want.y) << id << " " << tier_name(tier);
      EXPECT_FLOAT_EQ(got.blue, want.z) << id << " " << tier_name(tier);
      EXPECT_FLOAT_EQ(got.alpha, 1.0f);
    }
  }
  // Not a white row, or the check above could not fail.
  EXPECT_LT(row("TRS-01").color.x + row("TRS-01").color.y + row("TRS-01").color.z, 2.0f);
}

TEST(AuthoredFabrics, balanced_atlas_is_base_colour_only_and_a_cache_hit_reads_no_table) {
  Stores s;
  const std::size_t reads = authored_table_reads();
  const fw::Handle<Material> m = s.library.authored_garment_material(row("COA-01"), QualityTier::Balanced, s.images, s.materials);
  // One read for the coat's main fabric and one for its trim.
  EXPECT_EQ(authored_table_reads(), reads + 2);
  const fw::Image* atlas = s.images.get(*s.get(m).base_color_texture);
  // Eight tiles of 32 x 32 side by side.
  EXPECT_EQ(atlas->width(), 256u);
  EXPECT_EQ(atlas->height(), 32u);
  EXPECT_EQ(atlas->texture_descriptor.mip_level_count, 9u);
  EXPECT_FALSE(s.get(m).normal_map_texture.has_value());
  // No roughness map at balanced, so the factor carries the fabric's value.
  EXPECT_EQ(s.get(m).perceptual_roughness, fabric_params(row("COA-01").fabric).roughness);
  EXPECT_EQ(s.library.authored_garment_material(row("COA-01"), QualityTier::Balanced, s.images, s.materials).id(), m.id());
  EXPECT_EQ(authored_table_reads(), reads + 2);

  const Material& power = s.get(s.library.authored_garment_material(row("TOP-02"), QualityTier::Power, s.images, s.materials));
  EXPECT_TRUE(power.normal_map_texture && power.metallic_roughness_texture);
  // The map holds both metallic and roughness per texel, so both factors are 1 and leave it
  // unchanged.
  EXPECT_EQ(power.metallic, 1.0f);
  EXPECT_EQ(power.perceptual_roughness, 1.0f);
}

TEST(AuthoredFabrics, jeans_tiles_match_and_swatches_band_the_last_tile) {
  // The same table serves as main and trim, which is why tiles 0 to 6 must all match.
  const AuthoredTable jeans = authored_table(AuthoredFabric::Jeans);
  constexpr std::uint32_t n = 32;
  const std::vector<FabricSample> atlas = authored_atlas(jeans, jeans, n);
  ASSERT_EQ(atlas.size(), 8u * n * n);
  for (std::uint32_t y = 0; y < n; y += 5)
    for (std::uint32_t j = 0; j < n; j += 3) {
      // Rows run across the whole atlas, 8 * n samples each, so tile t at row y starts at y * 8 *
      // n + t * n.
      const FabricSample& first = atlas[y * 8 * n + j];
      for (std::uint32_t t = 1; t < 7; ++t) {
        const FabricSample& other = atlas[y * 8 * n + t * n + j];
        EXPECT_EQ(other.albedo, first.albedo);
        EXPECT_EQ(other.normal_x, first.normal_x);
        EXPECT_EQ(other.roughness, first.roughness);
      }
      const FabricSample& swatch = atlas[y * 8 * n + 7 * n + j];
      EXPECT_EQ(swatch.albedo, 0.95f);
      // The last tile has three upright bands. With n = 32 integer division puts the edges at 10
      // and 21: columns 0 to 9, 10 to 20 and 21 to 31, of which only the last is metallic.
      EXPECT_EQ(swatch.metallic, j >= 2 * n / 3 ? 0.88f : 0.0f);
      EXPECT_EQ(swatch.roughness, j < n / 3 ? 0.76f : j < 2 * n / 3 ? 0.3f : 0.34f);
    }
}

TEST(AuthoredFabrics, downsampling_averages_square_blocks) {
  const AuthoredTable top = authored_table(AuthoredFabric::TopMain);
  for (const std::uint32_t n : {128u, 32u}) {
    // The source is 256 texels wide, so each output sample covers 2 x 2 texels at 128 and 8 x 8 at
    // 32.
    const std::uint32_t b = 256 / n;
    const std::vector<FabricSample> out = downsample_authored_table(top, n);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(n) * n);
    for (const auto& [r, c] : {std::pair{0u, 0u}, std::pair{n - 1, 3u}, std::pair{n / 2, n - 1}}) {
      float albedo = 0.0f, rough2 = 0.0f, nx = 0.0f;
      for (std::uint32_t y = r * b; y < r * b + b; ++y)
        for (std::uint32_t x = c * b; x < c * b + b; ++x) {
          const std::size_t i = (y * 256u + x) * 4u;
          albedo += top[i] / 255.0f;
          // A byte maps to -1..1 this way: 0 gives -1 and 255 gives 1.
          nx += top[i + 1] / 127.5f - 1.0f;
          // Roughness is averaged as squares and rooted at the end, so rough texels weigh more: 0
          // and 1 in equal parts give about 0.71, not 0.5.
          rough2 += (top[i + 3] / 255.0f) * (top[i + 3] / 255.0f);
        }
      const FabricSample& s = out[r * n + c];
      EXPECT_NEAR(s.albedo, albedo / static_cast<float>(b * b), 1e-5f);
      EXPECT_NEAR(s.normal_x, nx / static_cast<float>(b * b), 1e-5f);
      EXPECT_NEAR(s.roughness, std::sqrt(rough2 / static_cast<float>(b * b)), 1e-5f);
      EXPECT_EQ(s.metallic, 0.0f);
      EXPECT_EQ(s.alpha, 1.0f);
    }
  }
}

// The time each kind takes at ultra (128 x 128 with maps), for the record;
// nothing is asserted on it.
TEST(FabricLibrary, reports_the_ultra_time_of_every_kind) {
  for (std::uint8_t kind = 0; kind < FABRIC_KINDS; ++kind) {
    const auto start = std::chrono::steady_clock::now();
    // Called directly rather than through the library, so no cached material can shorten the time.
    const FabricImages images = procedural_fabric_images(kind, fabric_params(kind), 128, true);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(images.normal_map.has_value());
    // The std::string gives %s a terminated string and lives until printf returns.
    std::printf("fabric %-9s ultra %.1f ms\n", std::string(FABRIC_WORDS[kind]).c_str(), ms);
  }
}

}  // namespace
}  // namespace kelvo::apparel::material
