#pragma once
// The baked texture pack built into the program and the readers that turn
// its rows (and small raw RGBA images) into framework images.
//
//   auto [colour, normals] = baked_surface_images(7);    // set 7: 256 x 256, full chains
//   std::optional<fw::Image> leaves = baked_image(BAKED_LEAF_ATLAS_ROW, true, true);
//
// The pack stays in read-only data and is never copied whole: a call
// allocates one buffer of the row's texel bytes and copies them once.
// Readers are pure and safe on any thread. Colour space is the caller's
// choice (the pack stores none): sRGB for colour, facade emission and leaf
// rows, linear for normal, response, depth, terrain and optics rows.
//
// Failure: every bad row, bound or size is none, and nothing outside the
// pack or the input is read. A record whose byte length is not the size of
// its own mip chain, or whose level count is 0 or beyond a full chain, is
// refused: the renderer would otherwise read texels that are not there.
// Only the set loaders stop the program, naming the missing texture.

#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <utility>

#include "fw/scene/image.hpp"
#include "kelvo/game/render_assets/baked_pack_layout.hpp"

namespace kelvo::game::render_assets {

// The built-in pack's bytes ("KMT1" ...).
std::span<const std::uint8_t> baked_texture_pack();

// Row `row` of `pack` as an image (see the file comment for the refusals).
std::optional<fw::Image> baked_image_from(std::span<const std::uint8_t> pack, std::uint32_t row, bool srgb,
                                          bool clamp);
// Row `row` of the built-in pack.
std::optional<fw::Image> baked_image(std::uint32_t row, bool srgb, bool clamp);

// (colour sRGB, normal map linear) of surface set n, both repeating. Fatal
// "baked Kelvo surface color" / "baked Kelvo surface normals" when absent.
std::pair<fw::Image, fw::Image> baked_surface_images(std::uint32_t n);
// (colour sRGB clamped, normal map linear repeating, emission sRGB
// repeating). Fatal "baked Kelvo facade color" / "... normals" /
// "... emission" when absent.
std::tuple<fw::Image, fw::Image, fw::Image> baked_facade_images();

// A raw image: width and height (u32, 1 to 1024) then width x height RGBA8
// texels. The mip chain is generated (sRGB-correct, alpha-weighted); sRGB,
// clamp-to-edge everywhere. None on any bad size.
std::optional<fw::Image> raw_rgba_image(std::span<const std::uint8_t> bytes);

}  // namespace kelvo::game::render_assets
