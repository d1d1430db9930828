#pragma once
// The wardrobe-hair plugin: the hair texture made once at start-up and the
// per-character state the haircut systems share.
//
// The plugin needs the framework's image assets (AssetPlugin and
// init_asset<fw::Image>) added before the first update; it registers no
// resource or asset type of its own. Without image assets the start-up
// system stops the program: hair without its texture would draw as opaque
// quads.

#include <cstdint>

#include "fw/app/app.hpp"
#include "fw/asset/assets.hpp"
#include "fw/asset/handle.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/scene/image.hpp"
#include "kelvo/digitaltwin/hair/hair_texture.hpp"

namespace kelvo::digitaltwin::hair {

// Resource: the hair-card texture made at start-up, never replaced.
struct WardrobeHairTexture {
  fw::Handle<fw::Image> handle;
};

// Component: the hair level of detail of one character and what it allows.
struct WardrobePerfStatus {
  // Guide strands hair physics may simulate.
  std::uint64_t guide_budget = 0;
  // 4 - level: every card_stride-th card is built.
  std::uint64_t card_stride = 4;
  // 0 at level 0, else 30.
  std::uint8_t update_rate_hz = 0;
  // 0 (lowest) to 3 (full).
  std::uint8_t level = 0;

  friend bool operator==(const WardrobePerfStatus&, const WardrobePerfStatus&) = default;
};

// The hair texture as a framework image: 256 x 512 sRGB RGBA8 with its full
// mip chain in one buffer, sampled and copied, kept in both worlds.
fw::Image hair_texture_as_image(HairTextureImage texture);

namespace wardrobe_hair {

// Start-up system: adds the hair texture to the image assets and inserts
// WardrobeHairTexture with its handle.
void make_hair_texture(fw::Commands commands, fw::ResMut<fw::Assets<fw::Image>> images);

}  // namespace wardrobe_hair

class WardrobeHairPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
};

}  // namespace kelvo::digitaltwin::hair
