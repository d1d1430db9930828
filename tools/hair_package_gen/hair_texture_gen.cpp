// hair_texture_gen <output.png>: writes the base level of the hair texture
// (the one the wardrobe haircuts sample) as the built-in hair cards' diffuse
// texture, an image of the game's asset root. Deterministic: the same build
// always writes the same bytes.

#include <iostream>
#include <vector>

#include "fw/image_io/png_writer.hpp"
#include "kelvo/digitaltwin/hair/hair_texture.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: hair_texture_gen <output.png>\n";
    return 2;
  }
  namespace hair = kelvo::digitaltwin::hair;
  const hair::HairTextureImage texture = hair::make_hair_texture_image();
  const std::size_t base = static_cast<std::size_t>(texture.width) * texture.height * 4;
  std::vector<std::uint8_t> level0(texture.bytes.begin(), texture.bytes.begin() + static_cast<std::ptrdiff_t>(base));
  const fw::Image image = fw::Image::create({texture.width, texture.height, 1}, fw::TextureDimension::D2,
                                            std::move(level0), fw::TextureFormat::Rgba8UnormSrgb,
                                            fw::RenderAssetUsages::all());
  const auto written = fw::write_png(image, argv[1]);
  if (!written) {
    std::cerr << "hair_texture_gen: " << written.error().message << "\n";
    return 1;
  }
  return 0;
}
