/*
 * Turns rows of the linked-in pack, and small raw RGBA buffers, into images ready for the
 * renderer. The surface and facade loaders go through baked_image to baked_image_from, which finds
 * the record through the offset table, checks it and copies its stored mip chain. raw_rgba_image
 * takes a separate path: it checks a bare header and has the smaller levels generated. Both paths
 * end in make_image, which relies on its caller for a matching size, level count and texel buffer.
 * Bounds are checked before the texel buffer is allocated, so the order of the checks matters.
 */
#include "kelvo/game/render_assets/baked_texture_pack.hpp"

#include <vector>

#include "fw/core/fatal.hpp"
#include "kelvo/game/render_assets/byte_cursor.hpp"
#include "kelvo/game/texture_mips/mips.hpp"

extern "C" {
// The two symbols bracket the pack; its size exists only as the distance between them.
extern const std::uint8_t kelvo_baked_texture_pack_begin[];
extern const std::uint8_t kelvo_baked_texture_pack_end[];
}

namespace kelvo::game::render_assets {
namespace {

fw::SamplerDescriptor baked_sampler(fw::AddressMode uv) {
  fw::SamplerDescriptor s;
  s.address_mode_u = uv;
  s.address_mode_v = uv;
  s.address_mode_w = fw::AddressMode::ClampToEdge;
  s.mag_filter = fw::FilterMode::Linear;
  s.min_filter = fw::FilterMode::Linear;
  s.mipmap_filter = fw::FilterMode::Linear;
  s.lod_min_clamp = 0.0f;
  // A chain of 32-bit sides has at most 32 levels, so this limit cuts none off.
  s.lod_max_clamp = 32.0f;
  s.anisotropy_clamp = 8;
  return s;
}

// The image around texels already in their final buffer; `texels` holds
// exactly the chain of `levels` levels.
fw::Image make_image(std::vector<std::uint8_t> texels, std::uint32_t width, std::uint32_t height,
                     std::uint32_t levels, bool srgb, fw::SamplerDescriptor sampler) {
  fw::Image image;
  image.data = std::move(texels);
  image.texture_descriptor.label.clear();
  image.texture_descriptor.size = fw::Extent3d{width, height, 1};
  image.texture_descriptor.dimension = fw::TextureDimension::D2;
  image.texture_descriptor.sample_count = 1;
  image.texture_descriptor.mip_level_count = levels;
  // The flag only selects how the texels are interpreted; the bytes stay the same either way.
  image.texture_descriptor.format = srgb ? fw::TextureFormat::Rgba8UnormSrgb : fw::TextureFormat::Rgba8Unorm;
  image.texture_descriptor.usage =
      fw::texture_usages::COPY_SRC | fw::texture_usages::COPY_DST | fw::texture_usages::TEXTURE_BINDING;
  image.texture_descriptor.view_formats.clear();
  image.texture_view_descriptor.reset();
  image.sampler = fw::ImageSampler::descriptor(std::move(sampler));
  image.asset_usage = fw::RenderAssetUsages::RENDER_WORLD;
  return image;
}

}  // namespace

std::span<const std::uint8_t> baked_texture_pack() {
  return {kelvo_baked_texture_pack_begin,
          static_cast<std::size_t>(kelvo_baked_texture_pack_end - kelvo_baked_texture_pack_begin)};
}

std::optional<fw::Image> baked_image_from(std::span<const std::uint8_t> pack, std::uint32_t row, bool srgb,
                                          bool clamp) {
  if (row >= BAKED_ROW_COUNT) return std::nullopt;
  if (pack.size() < BAKED_TABLE_END) return std::nullopt;
  // Skips the four magic bytes, then one u32 per row: row 95 has its entry at byte 384. The view
  // is exactly four bytes, so the read below cannot come back empty.
  ByteCursor table(pack.data() + 4 + 4 * std::size_t{row}, 4);
  // Widened to 64 bits so that adding the header size cannot wrap: 0xFFFFFFF8 + 16 would be 8 in
  // 32 bits and pass the bound.
  const std::uint64_t offset = *table.read_u32();
  if (offset < BAKED_TABLE_END || offset + BAKED_RECORD_HEADER > pack.size()) return std::nullopt;
  ByteCursor header(pack.data() + offset, BAKED_RECORD_HEADER);
  const std::uint32_t width = *header.read_u32();
  const std::uint32_t height = *header.read_u32();
  const std::uint32_t levels = *header.read_u32();
  const std::uint64_t length = *header.read_u32();
  // The subtraction cannot underflow, because the offset check has already shown that the whole
  // header fits.
  if (length > pack.size() - offset - BAKED_RECORD_HEADER) return std::nullopt;
  // The record must describe itself: a byte length other than its chain's
  // would have the renderer read past the texels (or upload a short level).
  if (width == 0 || height == 0) return std::nullopt;
  // For the 384 x 864 leaf atlas the longer side gives at most 10 levels.
  if (levels == 0 || levels > full_mip_levels(width, height)) return std::nullopt;
  // A 128 x 128 record with all 8 levels must hold exactly 87,380 bytes.
  if (length != mip_chain_bytes(width, height, levels)) return std::nullopt;
  const std::uint8_t* first = pack.data() + offset + BAKED_RECORD_HEADER;
  std::vector<std::uint8_t> texels(first, first + length);
  return make_image(std::move(texels), width, height, levels, srgb,
                    baked_sampler(clamp ? fw::AddressMode::ClampToEdge : fw::AddressMode::Repeat));
}

std::optional<fw::Image> baked_image(std::uint32_t row, bool srgb, bool clamp) {
  return baked_image_from(baked_texture_pack(), row, srgb, clamp);
}

std::pair<fw::Image, fw::Image> baked_surface_images(std::uint32_t n) {
  // 4n + 1 must not wrap into a real row for a huge n.
  const bool in_table = n < BAKED_ROW_COUNT / 4;
  // Set 7 reads rows 28 and 29. Without the guard, n = 2^30 would make 4 * n wrap to row 0.
  auto colour = in_table ? baked_image(4 * n, true, false) : std::nullopt;
  if (!colour) fw::fatal("baked Kelvo surface color");
  auto normals = baked_image(4 * n + 1, false, false);
  if (!normals) fw::fatal("baked Kelvo surface normals");
  return {std::move(*colour), std::move(*normals)};
}

// Rows load in order, so when several are absent the message names the first.
std::tuple<fw::Image, fw::Image, fw::Image> baked_facade_images() {
  auto colour = baked_image(BAKED_FACADE_COLOR_ROW, true, true);
  if (!colour) fw::fatal("baked Kelvo facade color");
  auto normals = baked_image(BAKED_FACADE_NORMAL_ROW, false, false);
  if (!normals) fw::fatal("baked Kelvo facade normals");
  auto emission = baked_image(BAKED_FACADE_EMISSION_ROW, true, false);
  if (!emission) fw::fatal("baked Kelvo facade emission");
  return {std::move(*colour), std::move(*normals), std::move(*emission)};
}

std::optional<fw::Image> raw_rgba_image(std::span<const std::uint8_t> bytes) {
  constexpr std::uint32_t max_side = 1024;
  ByteCursor cursor(bytes.data(), bytes.size());
  const auto width = cursor.read_u32();
  const auto height = cursor.read_u32();
  if (!width || !height) return std::nullopt;
  if (*width == 0 || *width > max_side || *height == 0 || *height > max_side) return std::nullopt;
  const std::size_t texel_bytes = std::size_t{*width} * *height * 4;
  // Trailing bytes are refused as well as missing ones.
  if (cursor.remaining() != texel_bytes) return std::nullopt;
  std::vector<std::uint8_t> texels;
  // Reserves the whole chain up front, at most 5,592,404 bytes for 1024 x 1024; the assign below
  // keeps that capacity, leaving room for the smaller levels.
  texels.reserve(static_cast<std::size_t>(mip_chain_bytes(*width, *height, full_mip_levels(*width, *height))));
  texels.assign(bytes.begin() + 8, bytes.end());
  const std::uint32_t levels = texture_mips::generate_mips(texels, *width, *height, true);
  return make_image(std::move(texels), *width, *height, levels, true, baked_sampler(fw::AddressMode::ClampToEdge));
}

}  // namespace kelvo::game::render_assets
