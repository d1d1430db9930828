#pragma once
// The image loader (".png", ".jpg", ".jpeg", ".ktx2") and its plugin.
//
//   app.add_plugins(fw::ImageIoPlugin{});
//   Handle<Image> h = server.load_with_settings<Image>("skin/face.jpg",
//       [](fw::ImageLoaderSettings& s) { s.is_srgb = true; });
//
// The load runs on an IO-pool thread; a refused file ends in
// LoadState::Failed with the ImageLoadError's display form.

#include <span>
#include <string_view>

#include "fw/app/app.hpp"
#include "fw/asset/asset_server.hpp"
#include "fw/image_io/decode.hpp"

namespace fw {

class ImageLoader {
public:
  using Asset = Image;
  using Settings = ImageLoaderSettings;
  using Error = ImageLoadError;
  static std::span<const std::string_view> extensions();
  Expected<Image, ImageLoadError> load(Reader& reader, const ImageLoaderSettings& settings, LoadContext& ctx) const;
};

// Registers the Image asset (if absent) and the loader. Needs AssetPlugin.
class ImageIoPlugin : public Plugin {
public:
  void build(App& app) override;
};

}  // namespace fw
