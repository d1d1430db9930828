#pragma once
// The venue kit: the unit cube and cylinder and the thirteen standard
// materials that the interiors, their furniture and the food vans are
// built from. Three materials are textured with pictures drawn here: a
// tiled floor, wooden planks and the lettered CHECKOUT sign. Users name a
// material by its index 0..12.

#include <array>
#include <cstdint>
#include <vector>

#include "fw/asset/assets.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/scene/image.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::game::venues {

inline constexpr std::size_t KIT_MATERIAL_COUNT = 13;
inline constexpr std::uint32_t KIT_TEXTURE_SIZE = 256;
inline constexpr std::uint32_t CHECKOUT_WIDTH = 57;
inline constexpr std::uint32_t CHECKOUT_HEIGHT = 13;

// Kit material indices the builders use by name.
inline constexpr std::uint8_t KIT_TILES = 2;
inline constexpr std::uint8_t KIT_GLOW = 9;
inline constexpr std::uint8_t KIT_PLANKS = 11;
inline constexpr std::uint8_t KIT_CHECKOUT = 12;

struct VenueKit {
  fw::Handle<fw::Mesh> cube;      // edge 1, centred
  fw::Handle<fw::Mesh> cylinder;  // radius 0.5, height 1 on the y axis, 32 sides, closed
  std::array<fw::Handle<lit_renderer::StandardMaterial>, KIT_MATERIAL_COUNT> materials;
  // Tiles, planks, checkout sign.
  std::array<fw::Handle<fw::Image>, 3> images;
};

// 256 x 256 RGBA8 (sRGB), rows from the start of the data: variant 0 the
// tiles, any other the planks.
std::vector<std::uint8_t> draw_kit_texture(int variant);
// 57 x 13 RGBA8: CHECKOUT in a 5 x 7 font, stored upside down.
std::vector<std::uint8_t> draw_checkout_sign();
// An RGBA8 sRGB picture with its mip chain as an image for the renderer
// only, linearly filtered (anisotropy 8, levels 0 to 32) with the given
// addressing. The venue signs use it too.
fw::Image mipped_image(std::vector<std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                       bool alpha_weighted, fw::AddressMode address, const char* label);
// A kit picture: repeating, colour averaged without alpha weighting.
fw::Image kit_image(std::vector<std::uint8_t> pixels, std::uint32_t width, std::uint32_t height);
// Material `index` (0..12) of the kit with the three pictures' images.
lit_renderer::StandardMaterial kit_material(std::size_t index, const std::array<fw::Handle<fw::Image>, 3>& images);

// Start-up: the three images, the thirteen materials, the two meshes and
// the resource, in that order.
void setup_venue_kit(fw::Commands commands, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                     fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials,
                     fw::ResMut<fw::Assets<fw::Image>> images);

}  // namespace kelvo::game::venues
