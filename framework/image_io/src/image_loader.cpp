/*
 * Takes an image file from a reader to a decoded Image. load settles the format, reads the whole
 * file into memory and hands the bytes to decode_image, which picks the decoder and stamps the
 * sampler and usage on the result. The plugin's build registers the asset type and this loader
 * with the app.
 */
#include "fw/image_io/image_loader.hpp"

#include <fmt/format.h>

#include "fw/asset/asset_plugin.hpp"

namespace fw {

Expected<Image, ImageLoadError> decode_image(std::span<const std::uint8_t> bytes, ImageFormat format,
                                             const ImageLoaderSettings& settings) {
  Expected<Image, ImageLoadError> img = [&] {
    switch (format) {
      case ImageFormat::Png: return decode_png(bytes, settings);
      case ImageFormat::Jpeg: return decode_jpeg(bytes, settings);
      case ImageFormat::Ktx2: return decode_ktx2(bytes, settings);
    }
    // Reached only by a value cast in from outside the enumerators.
    return Expected<Image, ImageLoadError>(
        unexpected(ImageLoadError{ImageLoadErrorKind::UnknownFormat, "unknown image format"}));
  }();
  // A failed decode is returned untouched, as there is no image to write to.
  if (img) {
    img->sampler = settings.sampler;
    img->asset_usage = settings.asset_usage;
  }
  return img;
}

std::span<const std::string_view> ImageLoader::extensions() {
  static constexpr std::string_view exts[] = {"png", "jpg", "jpeg", "ktx2"};
  return exts;
}

Expected<Image, ImageLoadError> ImageLoader::load(Reader& reader, const ImageLoaderSettings& settings,
                                                  LoadContext& ctx) const {
  // A format in the settings wins, and the extension is then never looked at.
  std::optional<ImageFormat> format = settings.format;
  if (!format) {
    const std::string ext = ctx.path().full_extension();
    const auto dot = ext.find_last_of('.');
    // Only the part after the last dot counts: "v2.png" gives "png".
    format = image_format_from_extension(dot == std::string::npos ? ext : ext.substr(dot + 1));
    if (!format)
      return unexpected(ImageLoadError{ImageLoadErrorKind::UnknownFormat,
                                       fmt::format("no image decoder for extension '{}'", ext)});
  }
  std::vector<std::byte> bytes;
  if (auto r = reader.read_to_end(bytes); !r) {
    std::string text;
    write_display(text, r.error());
    return unexpected(ImageLoadError{ImageLoadErrorKind::Io, std::move(text)});
  }
  return decode_image(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), *format, settings);
}

void ImageIoPlugin::build(App& app) {
  init_asset<Image>(app);
  register_asset_loader(app, ImageLoader{});
}

}  // namespace fw
