#pragma once
// The fabric library: caches of the garments' lit-renderer materials, keyed
// by fabric kind or garment id and by tier name. Fabric and shell
// materials are held strongly for the whole run; a garment material is
// held only by its users, the map keeping its id to revive it while it
// still exists.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>
#include <map>
#include <string>
#include <utility>

#include "fw/asset/asset_id.hpp"
#include "fw/asset/assets.hpp"
#include "fw/asset/handle.hpp"
#include "fw/scene/image.hpp"
#include "kelvo/digitaltwin/apparel/catalog/garment_catalog.hpp"
#include "kelvo/digitaltwin/apparel/material/fabric_images.hpp"
#include "kelvo/digitaltwin/apparel/material/fabric_tables.hpp"
#include "kelvo/digitaltwin/garments/garment_dispatch.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::apparel::material {

using Material = lit_renderer::StandardMaterial;

// Tier names by tier byte; the name, not the byte, is part of every key.
inline constexpr const char* TIER_NAMES[4] = {"eco", "balanced", "power", "ultra"};

using garments::QualityTier;
using Images = fw::Assets<fw::Image>;
using Materials = fw::Assets<Material>;

// Procedural fabric texture side per tier: none, 32, 64, 128.
std::uint32_t fabric_texture_size(QualityTier tier) noexcept;
const char* tier_name(QualityTier tier) noexcept;

// The garments drawn with authored meshes, and so with authored fabrics.
inline constexpr std::array<std::string_view, 7> AUTHORED_GARMENTS = {"TOP-01", "TOP-02", "TOP-03", "TOP-04",
                                                                       "TOP-11", "COA-01", "TRS-01"};
// The transparent shell backpack, drawn with its own blended material.
inline constexpr std::string_view SHELL_GARMENT = "BPK-44";

struct FabricLibrary {
  std::map<std::pair<std::uint8_t, std::string>, fw::Handle<Material>> fabric_materials;
  std::map<std::pair<std::string, std::string>, fw::Handle<Material>> authored_materials;
  std::map<std::pair<std::string, std::string>, fw::AssetId<Material>> garment_materials;
  std::map<std::string, fw::Handle<Material>> shell_materials;

  // The material of a fabric kind at a tier: white, double-sided, the
  // procedural textures from balanced up (maps from power up), openknit
  // masked at 0.43 above eco. Made once per (kind, tier).
  fw::Handle<Material> fabric_material(std::uint8_t kind, QualityTier tier, Images& images, Materials& materials);
  // One catalog garment: a clone of its fabric material with the garment's
  // baked colour texture on the second UV set (not at eco, for openknit or
  // the shell) and the roughness scaled by its record. Held by its users
  // only; a dropped one is built anew on the next request.
  fw::Handle<Material> garment_material(const GarmentSpec& row, QualityTier tier, Images& images,
                                        Materials& materials);
  // The shell backpack: synthetic, blended, roughness 0.39, no
  // metallic-roughness texture.
  fw::Handle<Material> shell_material(QualityTier tier, Images& images, Materials& materials);
  // The seven authored garments: an eight-tile atlas of their main and trim
  // fabric and three swatches under the row's colour (the meshes' vertex
  // colours are a grey shade there); at eco any row gets its fabric kind's
  // plain white material (the eco meshes' vertex colours carry the
  // colour). Any other id above eco is a fatal stop.
  fw::Handle<Material> authored_garment_material(const GarmentSpec& row, QualityTier tier, Images& images,
                                                 Materials& materials);
};

// A garment material's roughness: its record's roughness byte / 128 times
// the fabric material's factor, kept within 0.12..1.
float garment_roughness(std::uint8_t roughness_byte, float fabric_factor) noexcept;

// An authored table averaged down to n x n samples (b = 256 / n texels a
// block side): mean albedo and unnormalised normal, root-mean-square
// roughness.
std::vector<FabricSample> downsample_authored_table(AuthoredTable table, std::uint32_t n);

// The 8n x n atlas of an authored garment: five main tiles, two trim tiles
// and the swatch tile.
std::vector<FabricSample> authored_atlas(AuthoredTable main, AuthoredTable trim, std::uint32_t n);

// The baked colour image of a garment's appearance record: 64 x 64 from
// the second mip level (balanced) or 128 x 128 (power and ultra).
fw::Image garment_colour_image(std::uint64_t appearance, std::uint32_t size);

}  // namespace kelvo::apparel::material
