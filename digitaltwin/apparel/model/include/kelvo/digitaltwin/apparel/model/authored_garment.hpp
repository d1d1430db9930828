#pragma once
// The authored garment meshes: seven garments (five tops, a coat and the
// jeans) built into the program per body build, four levels of detail each,
// in a compact 26-byte vertex format. Decoding one level fits every vertex
// to the wearer's body and layering and yields the same geometry record
// the procedural builders make, so the cloth re-fit, mesh conversion and
// skin weights treat both alike.
//
// Data layout, little-endian: four level blocks back to back (eco first),
// each a u32 vertex count, a u32 index count, the vertex records, then u16
// indices (three per triangle). Vertex record:
//   0  3 x i16  position, units of 0.1 mm
//   6  3 x i8   normal / 127
//   9  3 x i8   tangent / 127, 12 i8 handedness / 127
//   13 i16 raw v, 15 i16 raw u (scaled by the slot's texture scale)
//   17 3 x u8   sRGB colour, 20 u8 limb weight / 255, 21 reserved
//   22 u8 texture region (0 fabric, 1 trim, 2..4 swatches), 23 u8 arm-fit
//   24 u16 twin vertex (0xFFFF none)

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "kelvo/digitaltwin/garments/body_fit.hpp"
#include "kelvo/digitaltwin/garments/garment_dispatch.hpp"
#include "kelvo/digitaltwin/garments/garment_mesh_builder.hpp"
#include "kelvo/digitaltwin/garments/garment_spec.hpp"

namespace kelvo::apparel::model {

inline constexpr std::size_t AUTHORED_VERTEX_BYTES = 26;
inline constexpr std::size_t AUTHORED_LEVELS = 4;
inline constexpr std::uint16_t NO_TWIN = 0xFFFF;
inline constexpr std::array<std::string_view, 7> AUTHORED_IDS = {"TOP-01", "TOP-02", "TOP-03", "TOP-04",
                                                                 "TOP-11", "COA-01", "TRS-01"};

// The built-in data of an id and body build (checked once, on first
// request: a broken block is a fatal stop naming id, body and level), or
// none for an id without an authored mesh.
std::optional<std::span<const std::uint8_t>> authored_mesh_data(std::string_view id, bool female);

// The check itself: every level's header and lists lie inside the data and
// every index is below its level's vertex count. Fatal otherwise:
// "authored garment <id> (<male|female>) level <n>: <what>".
void check_authored_mesh(std::span<const std::uint8_t> data, std::string_view id, bool female);

// One level block: where its vertex records and indices start.
struct AuthoredLevel {
  std::uint32_t vertex_count = 0;
  std::uint32_t index_count = 0;
  std::span<const std::uint8_t> vertices;
  std::span<const std::uint8_t> indices;
};
// Level `level` of checked data (skipping the blocks before it).
AuthoredLevel authored_level(std::span<const std::uint8_t> data, std::size_t level);

// What the fitting reads of the wearer.
struct AuthoredFit {
  garments::FitBody body{};
  garments::OutfitContext layering{};
  // max(shoe cuff, boot top) and that + 0.055: where the trouser hem stops.
  float hem_floor = 0.0f;
  float trouser_hem_limit = 0.055f;
};

// Decodes one level of checked data for a garment of `slot` (tops, coats,
// trousers), fitting it to the wearer. A coat over worn trousers is then
// let out, off its sleeves, to 7 mm beyond the trousers as they are drawn
// at the same level (their authored mesh or their procedural build): the
// cost of building those trousers once more.
garments::GarmentMeshBuilder decode_authored_level(std::span<const std::uint8_t> data, std::size_t level,
                                                   garments::GarmentSlot slot, const AuthoredFit& fit);

// The garment's authored mesh at the tier, decoded and fitted; none when
// the row has no authored mesh.
std::optional<garments::GarmentMeshBuilder> decode_authored_garment(const garments::GarmentSpec& row,
                                                                    const garments::FitBody& body, std::uint8_t tier,
                                                                    const garments::OutfitContext& layering,
                                                                    float hem_floor, float trouser_hem_limit);

// The depth (z) a collar point at (|x|, z) is drawn towards: over the
// shoulder field's grid (|x| from 0.065, z from -0.115, steps 0.0075) the
// front-most cell of the point's |x| column that lies on the body, blended
// with the point's own z by `blend`; the point's z where the column has no
// cell on the body.
float collar_depth(const garments::FitBody& body, fw::Vec3 p, float blend);

// Texture coordinates of a vertex from its raw u and v, its region and the
// slot's texture scale and fabric offset.
fw::Vec2 authored_uv(std::int16_t raw_u, std::int16_t raw_v, std::uint8_t region, garments::GarmentSlot slot) noexcept;

// Texture scale and fabric offset of a slot (tops, coats, trousers).
struct SlotTexture {
  float scale, fabric_offset;
};
SlotTexture slot_texture(garments::GarmentSlot slot) noexcept;

}  // namespace kelvo::apparel::model
