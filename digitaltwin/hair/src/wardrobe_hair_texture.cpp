#include "kelvo/digitaltwin/hair/wardrobe_hair_texture.hpp"

#include <utility>

namespace kelvo::digitaltwin::hair {

fw::Image hair_texture_as_image(HairTextureImage texture) {
  // Image::create checks that the buffer is exactly the mip chain the size
  // and level count imply, so a short or long chain stops here.
  fw::Image image = fw::Image::create({texture.width, texture.height, 1}, fw::TextureDimension::D2,
                                      std::move(texture.bytes), fw::TextureFormat::Rgba8UnormSrgb,
                                      fw::RenderAssetUsages::all(), texture.mip_level_count);
  image.texture_descriptor.usage =
      fw::texture_usages::TEXTURE_BINDING | fw::texture_usages::COPY_SRC | fw::texture_usages::COPY_DST;
  return image;
}

namespace wardrobe_hair {

void make_hair_texture(fw::Commands commands, fw::ResMut<fw::Assets<fw::Image>> images) {
  fw::Handle<fw::Image> handle = images.write().add(hair_texture_as_image(make_hair_texture_image()));
  commands.insert_resource(WardrobeHairTexture{std::move(handle)});
}

}  // namespace wardrobe_hair

}  // namespace kelvo::digitaltwin::hair
