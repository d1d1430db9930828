/*
 * Draws the venue textures in code and builds the shared materials and meshes that the rooms are
 * made of. The per-pixel offset functions shade a base colour, the draw functions collect the RGBA
 * bytes, and mipped_image turns these into sampled images. setup_venue_kit runs the whole chain
 * and publishes the result as the VenueKit resource, with the images made before the materials
 * that refer to them.
 */
#include "kelvo/game/venues/venue_kit.hpp"

#include <algorithm>
#include <cmath>

#include "fw/transform/global_transform.hpp"
#include "fw/scene/primitive_meshes.hpp"
#include "kelvo/game/texture_mips/mips.hpp"

namespace kelvo::game::venues {
namespace {

// Appends one opaque pixel, the base colour shifted equally in its three channels. The clamp comes
// before the narrowing cast, which would otherwise wrap an overflow round to a dark value.
void put(std::vector<std::uint8_t>& px, std::array<int, 3> base, int offset) {
  for (int c : base) px.push_back(static_cast<std::uint8_t>(std::clamp(c + offset, 0, 255)));
  px.push_back(255);
}

// Brightness offset for a checkerboard of 24-pixel tiles, each with two pixels of grout on its low
// edges. At (30, 5) the speckle is 1325 % 7 = 2 and the tile (1, 0) is an odd one, so the offset
// is 25.
int tile_offset(int x, int y) {
  if (x % 24 <= 1 || y % 24 <= 1) return -34;  // grout
  const int n = (37 * x + 43 * y) % 7;
  return ((x / 24 + y / 24) % 2 == 1) ? n + 23 : n;
}

// Brightness offset for boards 12 pixels high. At (100, 30) the board is c = 2, its shade is (5 +
// 34) % 23 = 16 and the wave adds 3, giving 19.
int plank_offset(int x, int y) {
  const int c = y / 12, r = y - 12 * c, k = (47 * c) % 69;
  // k shifts the end joints from board to board: board 0 has one at x = 0, board 1 at x = 29 and
  // board 2 at x = 51, then every 76 pixels.
  if (r == 0 || (x + k) % 76 == 0) return -25;  // seam
  // The grain wave in single precision, truncated toward zero.
  const float wave = 6.0f * std::sin(0.073f * static_cast<float>(x) + 2.92f * static_cast<float>(y));
  // The integer division has to come before the times 5: it holds the shade constant for about 76
  // pixels and then steps it.
  return ((27 * x / 2048) * 5 + 17 * c) % 23 + static_cast<int>(wave);
}

// Glyph rows top first, five bits each, the high bit the left pixel.
constexpr std::array<std::array<std::uint8_t, 7>, 8> CHECKOUT_GLYPHS{{
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},  // C
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // H
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},  // E
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},  // C
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},  // K
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // O
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // U
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},  // T
}};

// One material's plain values; kit_material adds textures, glow and the unlit flag by index.
struct KitRow {
  fw::Vec3 srgb;
  float roughness, metallic;
};
// Rows are found by material index, so their order must match the KIT_ constants. A count raised
// without a new row would still compile and give a black material with zero roughness.
constexpr std::array<KitRow, KIT_MATERIAL_COUNT> KIT_ROWS{{
    {{0.40f, 0.22f, 0.12f}, 0.79f, 0.0f}, {{0.80f, 0.72f, 0.59f}, 0.79f, 0.0f}, {{1.0f, 1.0f, 1.0f}, 0.79f, 0.0f},
    {{0.10f, 0.12f, 0.12f}, 0.79f, 0.0f}, {{0.70f, 0.44f, 0.19f}, 0.36f, 0.5f}, {{0.34f, 0.50f, 0.51f}, 0.36f, 0.0f},
    {{0.60f, 0.25f, 0.19f}, 0.79f, 0.0f}, {{0.19f, 0.37f, 0.27f}, 0.79f, 0.0f}, {{0.88f, 0.81f, 0.68f}, 0.79f, 0.0f},
    {{0.98f, 0.87f, 0.68f}, 0.79f, 0.0f}, {{0.94f, 0.87f, 0.76f}, 0.79f, 0.0f}, {{0.94f, 0.87f, 0.76f}, 0.79f, 0.0f},
    {{1.0f, 1.0f, 1.0f}, 0.79f, 0.0f},
}};

}  // namespace

// Variant 0 is the tiles and any other value the planks. Pixels go row by row, four bytes each.
std::vector<std::uint8_t> draw_kit_texture(int variant) {
  std::vector<std::uint8_t> px;
  px.reserve(std::size_t{KIT_TEXTURE_SIZE} * KIT_TEXTURE_SIZE * 4);
  const int n = static_cast<int>(KIT_TEXTURE_SIZE);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      if (variant == 0)
        put(px, {148, 143, 125}, tile_offset(x, y));
      else
        put(px, {129, 90, 62}, plank_offset(x, y));
    }
  return px;
}

std::vector<std::uint8_t> draw_checkout_sign() {
  std::vector<std::uint8_t> px;
  px.reserve(std::size_t{CHECKOUT_WIDTH} * CHECKOUT_HEIGHT * 4);
  for (int y = 0; y < static_cast<int>(CHECKOUT_HEIGHT); ++y)
    for (int x = 0; x < static_cast<int>(CHECKOUT_WIDTH); ++x) {
      bool lit = false;
      // Letters are five columns plus one blank, starting at x = 5, so the last lit column is at
      // most 51. At (13, 6) g is 1 and col is 2, in the crossbar of the H, so the pixel is lit.
      const int g = (x - 5) / 6, col = (x - 5) % 6;
      // Division truncates towards zero, so x from 0 to 4 also gives g = 0, with a negative col;
      // the x >= 5 test keeps those pixels out.
      if (x >= 5 && g < 8 && col < 5 && y >= 3 && y <= 9) {
        // Stored upside down: data row y shows glyph row 9 - y.
        const std::uint8_t bits = CHECKOUT_GLYPHS[static_cast<std::size_t>(g)][static_cast<std::size_t>(9 - y)];
        lit = ((bits >> (4 - col)) & 1u) != 0;
      }
      if (lit) {
        px.insert(px.end(), {250, 222, 164, 255});
      } else {
        px.insert(px.end(), {39, 38, 35, 255});
      }
    }
  return px;
}

fw::Image mipped_image(std::vector<std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                       bool alpha_weighted, fw::AddressMode address, const char* label) {
  // This has to run before the pixels are moved into the image, which also needs the level count
  // it returns.
  const std::uint32_t levels = texture_mips::generate_mips(pixels, width, height, alpha_weighted);
  fw::Image image = fw::Image::create({width, height, 1}, fw::TextureDimension::D2, std::move(pixels),
                                      fw::TextureFormat::Rgba8UnormSrgb, fw::RenderAssetUsages::RENDER_WORLD, levels);
  fw::SamplerDescriptor sampler;
  sampler.label = label;
  sampler.address_mode_u = sampler.address_mode_v = sampler.address_mode_w = address;
  // WebGPU allows anisotropy above 1 only when all three of these filters are linear, so they and
  // the clamp below belong together.
  sampler.mag_filter = sampler.min_filter = sampler.mipmap_filter = fw::FilterMode::Linear;
  sampler.lod_min_clamp = 0.0f;
  // No real limit: a 32-bit size has at most 32 mip levels.
  sampler.lod_max_clamp = 32.0f;
  sampler.anisotropy_clamp = 8;
  image.sampler = fw::ImageSampler::descriptor(std::move(sampler));
  return image;
}

// The kit's pictures are opaque throughout, so the mips need no alpha weighting. Repeat lets a
// surface tile its picture.
fw::Image kit_image(std::vector<std::uint8_t> pixels, std::uint32_t width, std::uint32_t height) {
  return mipped_image(std::move(pixels), width, height, /*alpha_weighted=*/false, fw::AddressMode::Repeat, "venue kit");
}

// Builds the material for one KIT_ index, which must be below KIT_MATERIAL_COUNT. The images must
// already hold their final handles, as these are copied in here.
lit_renderer::StandardMaterial kit_material(std::size_t index, const std::array<fw::Handle<fw::Image>, 3>& images) {
  const KitRow& row = KIT_ROWS[index];
  lit_renderer::StandardMaterial m;
  m.base_color = fw::Color::srgba(row.srgb.x, row.srgb.y, row.srgb.z, 1.0f);
  m.perceptual_roughness = row.roughness;
  m.metallic = row.metallic;
  m.fog_enabled = false;
  if (index == KIT_TILES) m.base_color_texture = images[0];
  if (index == KIT_PLANKS) m.base_color_texture = images[1];
  if (index == KIT_CHECKOUT) {
    m.base_color_texture = images[2];
    // The sign and the glow material skip lighting, so they keep their own colour however the room
    // is lit.
    m.unlit = true;
  }
  if (index == KIT_GLOW) {
    m.emissive = fw::LinearRgba{0.55f, 0.38f, 0.17f, 1.0f};
    m.unlit = true;
  }
  return m;
}

void setup_venue_kit(fw::Commands commands, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                     fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials,
                     fw::ResMut<fw::Assets<fw::Image>> images) {
  VenueKit kit;
  fw::Assets<fw::Image>& image_store = images.write();
  kit.images[0] = image_store.add(kit_image(draw_kit_texture(0), KIT_TEXTURE_SIZE, KIT_TEXTURE_SIZE));
  kit.images[1] = image_store.add(kit_image(draw_kit_texture(1), KIT_TEXTURE_SIZE, KIT_TEXTURE_SIZE));
  kit.images[2] = image_store.add(kit_image(draw_checkout_sign(), CHECKOUT_WIDTH, CHECKOUT_HEIGHT));
  fw::Assets<lit_renderer::StandardMaterial>& material_store = materials.write();
  for (std::size_t i = 0; i < KIT_MATERIAL_COUNT; ++i) kit.materials[i] = material_store.add(kit_material(i, kit.images));
  fw::Assets<fw::Mesh>& mesh_store = meshes.write();
  kit.cube = mesh_store.add(fw::Cuboid{}.mesh());
  // One unit across and one unit high, so a piece's scale is directly its size.
  kit.cylinder = mesh_store.add(fw::Cylinder{.radius = 0.5f, .half_height = 0.5f, .sides = 32, .segments = 1, .caps = true}.mesh());
  // Inserted last and as a whole, so a system that finds the resource finds it complete.
  commands.insert_resource(std::move(kit));
}

}  // namespace kelvo::game::venues
