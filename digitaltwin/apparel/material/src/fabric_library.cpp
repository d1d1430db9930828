/*
 * Builds and caches the materials that garments are drawn with. A plain fabric material per kind
 * and tier is the source that garment and shell materials copy before overriding colour texture,
 * roughness or alpha mode. Authored garments take another path: their byte tables are shrunk to
 * tiles, laid side by side in an atlas and encoded as images. The fabric, shell and authored
 * caches hold handles, while the garment cache holds only ids, so a garment material can be
 * dropped from the store and is then built again on the next request.
 */
#include "kelvo/digitaltwin/apparel/material/fabric_library.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "fw/core/fatal.hpp"
#include "kelvo/digitaltwin/apparel/catalog/garment_appearance.hpp"
#include "kelvo/digitaltwin/apparel/material/fabric_params.hpp"
#include "kelvo/digitaltwin/apparel/material/fabric_patterns.hpp"

namespace kelvo::apparel::material {

namespace {

// Tier values past 3 read as 3, which keeps the size lookup inside its four entries.
std::uint8_t tier_byte(QualityTier tier) noexcept { return std::min<std::uint8_t>(static_cast<std::uint8_t>(tier), 3); }

// The plain material an authored garment shows at eco: white, as the eco
// mesh's vertex colours carry the garment's colour.
Material plain_authored(const GarmentSpec& row) {
  const FabricParams p = fabric_params(row.fabric);
  Material m;
  m.base_color = fw::Color::linear_rgba(1.0f, 1.0f, 1.0f, 1.0f);
  m.perceptual_roughness = p.roughness;
  m.reflectance = p.reflectance;
  m.metallic = 0.0f;
  m.alpha_mode = lit_renderer::AlphaMode::opaque();
  m.cull_mode = lit_renderer::Face::Back;
  m.double_sided = false;
  return m;
}

}  // namespace

// Size 0 means the tier has no fabric textures. The other sizes are powers of two, as
// fabric_images demands.
std::uint32_t fabric_texture_size(QualityTier tier) noexcept {
  static constexpr std::uint32_t SIZES[4] = {0, 32, 64, 128};
  return SIZES[tier_byte(tier)];
}

const char* tier_name(QualityTier tier) noexcept { return TIER_NAMES[tier_byte(tier)]; }

fw::Handle<Material> FabricLibrary::fabric_material(std::uint8_t kind, QualityTier tier, Images& images,
                                                    Materials& materials) {
  // The key takes the kind as given, so a byte past the table gets an entry of its own although
  // its parameters read as cotton.
  const std::pair<std::uint8_t, std::string> key{kind, tier_name(tier)};
  if (const auto found = fabric_materials.find(key); found != fabric_materials.end()) return found->second;
  const FabricParams params = fabric_params(kind);
  Material m;
  m.base_color = fw::Color::linear_rgba(1.0f, 1.0f, 1.0f, 1.0f);
  m.perceptual_roughness = params.roughness;
  m.metallic = 0.0f;
  m.reflectance = params.reflectance;
  m.double_sided = true;
  m.cull_mode = std::nullopt;
  m.alpha_mode = lit_renderer::AlphaMode::opaque();
  const std::uint32_t size = fabric_texture_size(tier);
  if (size != 0) {
    // Tier 1 gets only the base colour texture and keeps its roughness as a single number; the
    // normal and roughness maps start at tier 2.
    const bool maps = tier_byte(tier) >= 2;
    FabricImages made = procedural_fabric_images(kind, params, size, maps);
    m.base_color_texture = images.add(std::move(made.base_color));
    if (maps) {
      m.normal_map_texture = images.add(std::move(*made.normal_map));
      m.metallic_roughness_texture = images.add(std::move(*made.metallic_roughness));
      // The roughness then comes from the texture alone.
      m.perceptual_roughness = 1.0f;
    }
    // The samples' alpha is 1.7 x height + 0.28, so the 0.43 cutoff drops texels lower than about
    // 0.09 and opens the holes. Without a texture there is no alpha to test, hence the place
    // inside this branch.
    if (kind == OPENKNIT) m.alpha_mode = lit_renderer::AlphaMode::mask(0.43f);
  }
  fw::Handle<Material> handle = materials.add(std::move(m));
  fabric_materials.emplace(key, handle);
  return handle;
}

// Size 64 selects the 64 texture and any other size the larger one, so callers pass 64 or 128; 7
// and 8 are the full chain lengths for those sides.
fw::Image garment_colour_image(std::uint64_t appearance, std::uint32_t size) {
  const GarmentAppearance record = garment_appearance(appearance);
  const std::span<const std::uint8_t> indices =
      size == 64 ? std::span<const std::uint8_t>(record.texture_64()) : std::span<const std::uint8_t>(record.texture());
  const auto palette = record.palette();
  std::vector<std::uint8_t> bytes;
  bytes.reserve(indices.size() * 4);
  // A palette entry is three bytes, so index 5 reads bytes 15 to 17. Alpha is always opaque.
  for (const std::uint8_t i : indices) {
    bytes.push_back(palette[3 * i]);
    bytes.push_back(palette[3 * i + 1]);
    bytes.push_back(palette[3 * i + 2]);
    bytes.push_back(255);
  }
  return fabric_texture_image(size, size, std::move(bytes), fw::TextureFormat::Rgba8UnormSrgb, size == 64 ? 7 : 8);
}

fw::Handle<Material> FabricLibrary::garment_material(const GarmentSpec& row, QualityTier tier, Images& images,
                                                     Materials& materials) {
  std::pair<std::string, std::string> key{row.identifier, tier_name(tier)};
  // The cached id may name a material that is gone from the store; then no handle comes back and
  // the material is built anew below.
  if (const auto found = garment_materials.find(key); found != garment_materials.end())
    if (std::optional<fw::Handle<Material>> alive = materials.get_strong_handle(found->second)) return *alive;
  const fw::Handle<Material> fabric = fabric_material(row.fabric, tier, images, materials);
  const Material* source = materials.get(fabric.id());
  // The cache's strong handle keeps the fabric material in the store.
  Material m = source != nullptr ? *source : Material{};
  // The colour image is opaque everywhere, so putting it on an open knit would fill the holes that
  // the fabric texture's alpha cuts. The shell garment also keeps the fabric's own texture.
  if (tier_byte(tier) != 0 && row.fabric != OPENKNIT && row.identifier != SHELL_GARMENT) {
    // These sides are not those of fabric_texture_size, which gives 32 at tier 1 and 64 at tier 2.
    const std::uint32_t size = tier_byte(tier) == 1 ? 64 : 128;
    m.base_color_texture = images.add(garment_colour_image(row.appearance, size));
    m.base_color_channel = lit_renderer::UvChannel::Uv1;
  }
  // From tier 2 on the copied factor is 1, because the texture carries the roughness, so byte 14
  // scales the texture; below that it scales the fabric's own number.
  m.perceptual_roughness = garment_roughness(garment_appearance(row.appearance).bytes[14], m.perceptual_roughness);
  fw::Handle<Material> handle = materials.add(std::move(m));
  // Storing the id leaves the material's lifetime to its users. The assignment matters because a
  // dead entry may still sit under this key, and emplace would leave it there.
  garment_materials.insert_or_assign(std::move(key), handle.id());
  return handle;
}

fw::Handle<Material> FabricLibrary::shell_material(QualityTier tier, Images& images, Materials& materials) {
  const std::string key = tier_name(tier);
  if (const auto found = shell_materials.find(key); found != shell_materials.end()) return found->second;
  const fw::Handle<Material> synthetic = fabric_material(SYNTHETIC, tier, images, materials);
  Material m;
  if (const Material* source = materials.get(synthetic.id())) {
    m = *source;
    m.alpha_mode = lit_renderer::AlphaMode::of(lit_renderer::AlphaMode::Kind::Blend);
    m.perceptual_roughness = 0.39f;
    // With the roughness texture gone, 0.39 is the roughness itself and not a factor on the
    // texture. The normal map, where the tier has one, stays.
    m.metallic_roughness_texture.reset();
  } else {
    m.base_color = fw::Color::linear_rgba(1.0f, 1.0f, 1.0f, 1.0f);
    m.alpha_mode = lit_renderer::AlphaMode::of(lit_renderer::AlphaMode::Kind::Blend);
    m.perceptual_roughness = 0.39f;
    m.reflectance = 0.5f;
  }
  fw::Handle<Material> handle = materials.add(std::move(m));
  shell_materials.emplace(key, handle);
  return handle;
}

// Byte 128 leaves the factor as it is. With a factor of 0.82, byte 96 gives 0.615, byte 255 is
// capped at 1 and byte 0 is raised to 0.12.
float garment_roughness(std::uint8_t roughness_byte, float fabric_factor) noexcept {
  return std::min(1.0f, std::max(0.12f, static_cast<float>(roughness_byte) / 128.0f * fabric_factor));
}

std::vector<FabricSample> downsample_authored_table(AuthoredTable table, std::uint32_t n) {
  // The tier sizes 32, 64 and 128 divide 256 evenly, giving blocks of 8, 4 and 2 texels a side.
  // The max avoids a division by zero; n = 0 returns an empty grid.
  const std::uint32_t b = static_cast<std::uint32_t>(AUTHORED_TABLE_SIDE) / std::max(n, 1u);
  const float count = static_cast<float>(b * b);
  std::vector<FabricSample> out;
  out.reserve(static_cast<std::size_t>(n) * n);
  for (std::uint32_t r = 0; r < n; ++r)
    for (std::uint32_t c = 0; c < n; ++c) {
      float albedo = 0.0f, nx = 0.0f, ny = 0.0f, nz = 0.0f, rough2 = 0.0f;
      for (std::uint32_t y = r * b; y < r * b + b; ++y)
        for (std::uint32_t x = c * b; x < c * b + b; ++x) {
          const std::size_t i = (static_cast<std::size_t>(y) * AUTHORED_TABLE_SIDE + x) * 4;
          const float gx = static_cast<float>(table[i + 1]) / 127.5f - 1.0f;
          const float gy = static_cast<float>(table[i + 2]) / 127.5f - 1.0f;
          const float roughness = static_cast<float>(table[i + 3]) / 255.0f;
          albedo += static_cast<float>(table[i]) / 255.0f;
          nx += gx;
          ny += gy;
          // The table stores no z, so it is rebuilt from unit length. Bytes 255 and 255 would give
          // 1 - 1 - 1 = -1 under the root, hence the max.
          nz += std::sqrt(std::max(0.0f, 1.0f - gx * gx - gy * gy));
          rough2 += roughness * roughness;
        }
      FabricSample s;
      s.albedo = albedo / count;
      // The mean normal is not renormalised: where a block's normals disagree it comes out short,
      // and metallic_roughness_texel turns that into roughness.
      s.normal_x = nx / count;
      s.normal_y = ny / count;
      s.normal_z = nz / count;
      s.roughness = std::sqrt(rough2 / count);
      s.metallic = 0.0f;
      s.alpha = 1.0f;
      out.push_back(s);
    }
  return out;
}

// The atlas is 8n wide and n high: tiles 0 to 4 repeat the main fabric (u up to 0.625), tiles 5
// and 6 the trim (up to 0.875), and tile 7 holds flat swatches.
std::vector<FabricSample> authored_atlas(AuthoredTable main, AuthoredTable trim, std::uint32_t n) {
  const std::vector<FabricSample> main_tile = downsample_authored_table(main, n);
  const std::vector<FabricSample> trim_tile = downsample_authored_table(trim, n);
  std::vector<FabricSample> atlas;
  atlas.reserve(static_cast<std::size_t>(n) * n * 8);
  // Rows are outermost because the grid is row-major across all eight tiles, not tile after tile.
  for (std::uint32_t y = 0; y < n; ++y)
    for (std::uint32_t t = 0; t < 8; ++t)
      for (std::uint32_t j = 0; j < n; ++j) {
        if (t < 5) {
          atlas.push_back(main_tile[static_cast<std::size_t>(y) * n + j]);
        } else if (t < 7) {
          atlas.push_back(trim_tile[static_cast<std::size_t>(y) * n + j]);
        } else {
          FabricSample swatch;
          swatch.albedo = 0.95f;
          swatch.alpha = 1.0f;
          // Three vertical bands: rough non-metal, smooth non-metal, metal. At n = 64 they cover
          // columns 0 to 20, 21 to 41 and 42 to 63.
          if (j < n / 3) {
            swatch.metallic = 0.0f;
            swatch.roughness = 0.76f;
          } else if (j < 2 * n / 3) {
            swatch.metallic = 0.0f;
            swatch.roughness = 0.3f;
          } else {
            swatch.metallic = 0.88f;
            swatch.roughness = 0.34f;
          }
          atlas.push_back(swatch);
        }
      }
  return atlas;
}

fw::Handle<Material> FabricLibrary::authored_garment_material(const GarmentSpec& row, QualityTier tier, Images& images,
                                                              Materials& materials) {
  const std::pair<std::string, std::string> key{row.identifier, tier_name(tier)};
  if (const auto found = authored_materials.find(key); found != authored_materials.end()) return found->second;
  Material m = plain_authored(row);
  if (tier_byte(tier) != 0) {
    // Above eco the authored meshes' vertex colours are a grey shade and
    // the atlas's albedo near white: the row's colour (linear) is the
    // material's, or the garment draws white.
    m.base_color = fw::Color::linear_rgba(row.color.x, row.color.y, row.color.z, 1.0f);
    const std::string_view id = row.identifier;
    // Without this check an unlisted identifier would fall through to the top fabrics below. Eco
    // never reaches it, since it needs no table.
    if (std::find(AUTHORED_GARMENTS.begin(), AUTHORED_GARMENTS.end(), id) == AUTHORED_GARMENTS.end())
      fw::fatal("missing authored fabric");
    const bool coat = id == "COA-01", jeans = id == "TRS-01";
    // Jeans use one table for both main and trim; whatever is neither the coat nor the jeans takes
    // the top tables.
    const AuthoredFabric main_fabric = coat ? AuthoredFabric::CoatMain : jeans ? AuthoredFabric::Jeans : AuthoredFabric::TopMain;
    const AuthoredFabric trim_fabric = coat ? AuthoredFabric::CoatTrim : jeans ? AuthoredFabric::Jeans : AuthoredFabric::TopTrim;
    const std::uint32_t n = fabric_texture_size(tier);
    const bool maps = tier_byte(tier) >= 2;
    // At tier 3 this is a 1024 x 128 grid with 11 levels, which meets the rule that the width is
    // not below the height.
    FabricImages made =
        fabric_images(8 * n, n, authored_atlas(authored_table(main_fabric), authored_table(trim_fabric), n), maps);
    m.base_color_texture = images.add(std::move(made.base_color));
    if (maps) {
      m.normal_map_texture = images.add(std::move(*made.normal_map));
      m.metallic_roughness_texture = images.add(std::move(*made.metallic_roughness));
      // The texture channels carry both, so the metallic swatch reads metallic.
      m.perceptual_roughness = 1.0f;
      m.metallic = 1.0f;
    }
  }
  fw::Handle<Material> handle = materials.add(std::move(m));
  authored_materials.emplace(key, handle);
  return handle;
}

}  // namespace kelvo::apparel::material
