/*
 * Turns the lookup tables linked into the program into images and picks the table a tonemapping
 * method is bound with. The raw bytes of a table go through the image decoder, which attaches the
 * shared sampler description, and the resulting handles are later chosen by method. Nothing here
 * keeps state, and a table that fails to decode stops the program.
 */
#include "kelvo/render_passes/tonemapping/tonemapping_luts.hpp"

#include <string>

#include "fw/core/fatal.hpp"
#include "fw/image_io/decode.hpp"

extern "C" {
// The size of a table exists only as the distance between its two symbols; the end symbol marks
// the address just past the last byte and is not itself data.
extern const std::uint8_t kelvo_tonemapping_lut_blender_filmic_begin[];
extern const std::uint8_t kelvo_tonemapping_lut_blender_filmic_end[];
extern const std::uint8_t kelvo_tonemapping_lut_agx_begin[];
extern const std::uint8_t kelvo_tonemapping_lut_agx_end[];
extern const std::uint8_t kelvo_tonemapping_lut_tony_mc_mapface_begin[];
extern const std::uint8_t kelvo_tonemapping_lut_tony_mc_mapface_end[];
}

namespace kelvo::render_passes {

std::span<const std::uint8_t> builtin_lut_bytes(BuiltinLut table) noexcept {
  auto span = [](const std::uint8_t* begin, const std::uint8_t* end) {
    return std::span<const std::uint8_t>(begin, static_cast<std::size_t>(end - begin));
  };
  switch (table) {
    case BuiltinLut::BlenderFilmic:
      return span(kelvo_tonemapping_lut_blender_filmic_begin, kelvo_tonemapping_lut_blender_filmic_end);
    case BuiltinLut::Agx: return span(kelvo_tonemapping_lut_agx_begin, kelvo_tonemapping_lut_agx_end);
    case BuiltinLut::TonyMcMapface:
      return span(kelvo_tonemapping_lut_tony_mc_mapface_begin, kelvo_tonemapping_lut_tony_mc_mapface_end);
  }
  return {};
}

fw::SamplerDescriptor tonemapping_lut_sampler() {
  fw::SamplerDescriptor d;
  d.label = std::string(TONEMAPPING_LUT_SAMPLER_LABEL);
  d.address_mode_u = d.address_mode_v = d.address_mode_w = fw::AddressMode::ClampToEdge;
  // Linear filtering blends neighbouring table cells, so colours that fall between grid points do
  // not step.
  d.mag_filter = d.min_filter = d.mipmap_filter = fw::FilterMode::Linear;
  d.lod_min_clamp = 0.0f;
  d.lod_max_clamp = 32.0f;
  d.anisotropy_clamp = 1;
  return d;
}

fw::Image setup_tonemapping_lut_image(std::span<const std::uint8_t> bytes, fw::ImageFormat image_type) {
  fw::ImageLoaderSettings settings;
  settings.format = image_type;
  // Table entries are plain numbers, so an sRGB conversion on sampling would bend them.
  settings.is_srgb = false;
  settings.supported_compressed_formats = fw::compressed_image_formats::NONE;
  settings.sampler = fw::ImageSampler::descriptor(tonemapping_lut_sampler());
  settings.asset_usage = fw::RenderAssetUsages::all();
  auto image = fw::decode_image(bytes, image_type, settings);
  if (!image) fw::fatal("Failed to decode a tonemapping lookup table: " + image.error().message);
  return std::move(*image);
}

// Methods that use no table also get the AgX one, because the bind group has to fill its table
// slot whatever the method. The result refers into luts and must not outlive it.
const fw::Handle<fw::Image>& lut_for_method(const TonemappingLuts& luts, render::Tonemapping method) noexcept {
  switch (method) {
    case render::Tonemapping::TonyMcMapface: return luts.tony_mc_mapface;
    case render::Tonemapping::BlenderFilmic: return luts.blender_filmic;
    default: return luts.agx;
  }
}

}  // namespace kelvo::render_passes
