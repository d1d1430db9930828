#pragma once
// The hair-card texture as an image asset: made once at start-up by the
// wardrobe-hair plugin and shared by every haircut material.
//
// The start-up system needs the framework's image assets (AssetPlugin and
// init_asset<fw::Image>) added before the first update. Without them it
// stops the program: hair without its texture would draw as opaque quads.

#include "fw/asset/assets.hpp"
#include "fw/asset/handle.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/scene/image.hpp"
#include "kelvo/digitaltwin/hair/hair_texture.hpp"

namespace kelvo::digitaltwin::hair {

// Resource: the hair-card texture made at start-up, never replaced.
struct WardrobeHairTexture {
  fw::Handle<fw::Image> handle;
};

// The hair texture as a framework image: 256 x 512 sRGB RGBA8 with its full
// mip chain in one buffer, sampled and copied, kept in both worlds.
fw::Image hair_texture_as_image(HairTextureImage texture);

namespace wardrobe_hair {

// Start-up system: adds the hair texture to the image assets and inserts
// WardrobeHairTexture with its handle.
void make_hair_texture(fw::Commands commands, fw::ResMut<fw::Assets<fw::Image>> images);

}  // namespace wardrobe_hair

}  // namespace kelvo::digitaltwin::hair
