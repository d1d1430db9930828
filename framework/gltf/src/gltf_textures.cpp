// Textures: the bytes tinygltf gathered (embedded buffer views, data URIs,
// or files read through the asset's own source) decoded by the framework's
// image decoders, with the glTF sampler.

#include <cstring>

#include <fmt/format.h>

#include "accessors.hpp"
#include "fw/core/log.hpp"
#include "fw/image_io/decode.hpp"
#include "gltf_parts.hpp"

namespace fw::gltf_detail {

namespace {

// glTF names its formats by MIME type, and external files by extension;
// the bytes themselves are the surer guide.
std::optional<ImageFormat> sniff(const std::vector<unsigned char>& b) {
  // Each length test comes before its compare, so a short buffer is never read past its end: 5
  // bytes that are not a JPEG fall through to nullopt, which load_textures turns into an error.
  if (b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return ImageFormat::Png;
  if (b.size() >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff) return ImageFormat::Jpeg;
  if (b.size() >= 12 && std::memcmp(b.data(), "\xabKTX 20\xbb\r\n\x1a\n", 12) == 0) return ImageFormat::Ktx2;
  return std::nullopt;
}

// An unknown wrap value is not an error; it repeats like an unset one.
AddressMode address_mode(int wrap) {
  switch (wrap) {
    case TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE: return AddressMode::ClampToEdge;
    case TINYGLTF_TEXTURE_WRAP_MIRRORED_REPEAT: return AddressMode::MirrorRepeat;
    default: return AddressMode::Repeat;  // the format's default
  }
}

// Filters the file leaves open are linear: textures of scanned or painted
// surfaces look wrong with nearest sampling.
SamplerDescriptor sampler_of(const tinygltf::Model& m, int index) {
  SamplerDescriptor d;
  d.mag_filter = d.min_filter = d.mipmap_filter = FilterMode::Linear;
  d.address_mode_u = d.address_mode_v = d.address_mode_w = AddressMode::Repeat;
  // A texture without a sampler has index -1 and gets linear, repeating sampling; so does an index
  // past the sampler list.
  if (index < 0 || static_cast<std::size_t>(index) >= m.samplers.size()) return d;
  const tinygltf::Sampler& s = m.samplers[static_cast<std::size_t>(index)];
  if (s.magFilter == TINYGLTF_TEXTURE_FILTER_NEAREST) d.mag_filter = FilterMode::Nearest;
  // One glTF value sets two filters: the word before MIPMAP is the filter within a level, the word
  // after it the one between levels. NEAREST_MIPMAP_LINEAR therefore changes only min_filter.
  // Plain LINEAR, LINEAR_MIPMAP_LINEAR and an unset value keep the linear defaults.
  switch (s.minFilter) {
    case TINYGLTF_TEXTURE_FILTER_NEAREST:
    case TINYGLTF_TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST:
      d.min_filter = FilterMode::Nearest;
      d.mipmap_filter = FilterMode::Nearest;
      break;
    case TINYGLTF_TEXTURE_FILTER_NEAREST_MIPMAP_LINEAR:
      d.min_filter = FilterMode::Nearest;
      break;
    case TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST:
      d.mipmap_filter = FilterMode::Nearest;
      break;
    default:
      break;
  }
  // glTF wraps only S and T, so address_mode_w keeps Repeat.
  d.address_mode_u = address_mode(s.wrapS);
  d.address_mode_v = address_mode(s.wrapT);
  return d;
}

// Flags are per texture, not per image: two textures sharing one image can be decoded differently,
// while one texture used for both base colour and roughness is sRGB in both slots. An unset slot
// (index -1) or an index past the list marks nothing.
std::vector<bool> srgb_textures(const tinygltf::Model& m) {
  std::vector<bool> srgb(m.textures.size(), false);
  auto mark = [&](int t) {
    if (t >= 0 && static_cast<std::size_t>(t) < srgb.size()) srgb[static_cast<std::size_t>(t)] = true;
  };
  for (const tinygltf::Material& mat : m.materials) {
    mark(mat.pbrMetallicRoughness.baseColorTexture.index);
    mark(mat.emissiveTexture.index);
  }
  return srgb;
}

}  // namespace

Expected<std::vector<std::optional<Handle<Image>>>, GltfError> load_textures(const tinygltf::Model& m,
                                                                             const GltfLoaderSettings& s,
                                                                             LoadContext& ctx) {
  // Worked out from the materials before the loop, since the colour space is a setting of the
  // decode itself.
  const std::vector<bool> srgb = srgb_textures(m);
  std::vector<std::optional<Handle<Image>>> out;
  for (std::size_t i = 0; i < m.textures.size(); ++i) {
    const tinygltf::Texture& t = m.textures[i];
    if (t.source < 0) {
      FW_WARN("fw::gltf", "{}: Texture{} has no image source; the material slots using it stay empty",
              ctx.path().path_text(), i);
      // The empty entry keeps out[i] matched to texture i; without it later textures would slide
      // down one index and materials would get the wrong image.
      out.emplace_back();
      continue;
    }
    if (static_cast<std::size_t>(t.source) >= m.images.size())
      return unexpected(err(fmt::format("Texture{}: image {} does not exist", i, t.source)));
    const tinygltf::Image& img = m.images[static_cast<std::size_t>(t.source)];
    const auto format = sniff(img.image);
    if (!format) return unexpected(err(fmt::format("Texture{}: image {} is not PNG, JPEG or KTX2", i, t.source)));
    ImageLoaderSettings settings;
    settings.is_srgb = srgb[i];
    settings.sampler = ImageSampler::descriptor(sampler_of(m, t.sampler));
    settings.asset_usage = s.texture_usage;
    auto decoded = decode_image(img.image, *format, settings);
    if (!decoded) {
      std::string text;
      fw_display(text, decoded.error());
      return unexpected(err(fmt::format("Texture{}: {}", i, text)));
    }
    out.push_back(ctx.add_labeled_asset(fmt::format("Texture{}", i), std::move(*decoded)));
  }
  return out;
}

}  // namespace fw::gltf_detail
