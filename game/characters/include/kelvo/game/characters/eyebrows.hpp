#pragma once
// Brows painted into the avatar's body texture: the baked brow texel
// tables (one blob per build, three tables for 512, 1024 and 2048 texels
// square; each a little-endian u32 byte length and 23-byte records of texel
// index, bare-skin colour and one coverage byte per eyebrow style), the
// repaint of an RGBA8 copy from one table, and the system that repaints the
// body whenever the avatar's brows change. Cost of a repaint: one image copy
// and one pass over the table's records.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fw/asset/assets.hpp"
#include "fw/asset/handle.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/scene/image.hpp"
#include "kelvo/digitaltwin/scan_character/character.hpp"
#include "kelvo/game/characters/roster.hpp"
#include "kelvo/game/characters/wardrobe.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::game::characters {

// The name under which the brow painting knows a brows setting.
using Brows = BrowChoice;

inline constexpr std::size_t BROW_RECORD_HEAD = 7;  // u32 texel index, skin r, g, b

// The built-in blob of a build.
std::span<const std::uint8_t> builtin_brow_blob(BodySex sex);
// The records of the table for textures `width` texels square (512, 1024 or
// 2048); none for any other width or a blob too short for its tables.
std::optional<std::span<const std::uint8_t>> brow_table(std::span<const std::uint8_t> blob, std::uint32_t width,
                                                        std::size_t styles);

// A copy of `rgba` with every record's texel set to the skin and colour
// mixed by the record's coverage of `style`: (skin x (255 - a) + c x a + 127)
// / 255 per channel, alpha kept. None when a record's texel lies outside.
std::optional<std::vector<std::uint8_t>> paint_brows(const std::vector<std::uint8_t>& rgba,
                                                     std::span<const std::uint8_t> records, std::size_t styles,
                                                     std::size_t style, Rgb8 colour);
// The same mix in place over `rgba` (a copy the caller owns); false when a
// record's texel lies outside, and then the copy is half painted and must be
// dropped. The system paints its one image copy this way.
bool paint_brows_in_place(std::span<std::uint8_t> rgba, std::span<const std::uint8_t> records, std::size_t styles,
                          std::size_t style, Rgb8 colour);

// What the system remembers between frames.
struct BrowsMemory {
  std::optional<Brows> applied;
  std::optional<fw::AssetId<lit_renderer::StandardMaterial>> material;
  std::optional<fw::Handle<fw::Image>> scan_texture;
  std::uint64_t images_built = 0;
};

void apply_brow_materials(
    fw::Option<fw::Res<Wardrobe>> wardrobe_res,
    fw::Query<std::tuple<const Character&, const fw::Children&, const digitaltwin::scan_character::ScanCharacter&>>
        characters,
    fw::Query<std::tuple<const fw::Name&, const lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>&>> meshes,
    fw::Option<fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>>> materials_res,
    fw::Option<fw::ResMut<fw::Assets<fw::Image>>> images_res,
    fw::Local<BrowsMemory> memory);

}  // namespace kelvo::game::characters

namespace kelvo::game::eyebrows {
// The system under its own module's name.
inline constexpr auto& apply_brows = characters::apply_brow_materials;
}  // namespace kelvo::game::eyebrows
