#pragma once
// The fabric library: caches of the garments' lit-renderer materials, keyed
// by fabric kind or garment id and by tier name. Fabric and shell
// materials are held strongly for the whole run; a garment material is
// held only by its users, the map keeping its id to revive it while it
// still exists.

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "fw/asset/asset_id.hpp"
#include "fw/asset/handle.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::apparel::material {

using Material = lit_renderer::StandardMaterial;

// Tier names by tier byte; the name, not the byte, is part of every key.
inline constexpr const char* TIER_NAMES[4] = {"eco", "balanced", "power", "ultra"};

struct FabricLibrary {
  std::map<std::pair<std::uint8_t, std::string>, fw::Handle<Material>> fabric_materials;
  std::map<std::pair<std::string, std::string>, fw::Handle<Material>> authored_materials;
  std::map<std::pair<std::string, std::string>, fw::AssetId<Material>> garment_materials;
  std::map<std::string, fw::Handle<Material>> shell_materials;
};

}  // namespace kelvo::apparel::material
