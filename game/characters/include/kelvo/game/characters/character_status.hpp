#pragma once
// What the HUD reads of the characters: the wardrobe object of every
// status report and, once, the two catalogs (garments per slot; looks,
// haircuts and eyebrow styles). Objects come out with their keys in byte
// order; numbers that are not finite are written as null.

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "kelvo/digitaltwin/hair/haircut_catalogue.hpp"
#include "kelvo/game/characters/wardrobe.hpp"
#include "kelvo/game/hud/json_value.hpp"

namespace kelvo::game::characters {

// Slot names of the edits and the catalog, in `WardrobeOutfit` slot order.
inline constexpr std::array<std::string_view, 6> SLOT_NAMES = {"Top", "Coat", "Bottoms", "Shoes", "Hat", "Pack"};
inline constexpr std::array<std::string_view, 4> TIER_NAMES = {"eco", "balanced", "power", "ultra"};
inline constexpr std::array<std::string_view, 8> HAIR_STATUS_NAMES = {
    "Static", "Cpu", "CpuFallback", "GpuPending", "Gpu", "InvalidRest", "InvalidSettings", "MissingHead"};

// The male and female haircut lists (the hair layer's catalogue rows).
std::span<const digitaltwin::hair::HaircutStyle> male_haircuts();
std::span<const digitaltwin::hair::HaircutStyle> female_haircuts();
// In either list.
bool is_haircut(std::string_view id);

// The groom of a preset that has none: its haircut and hair colour, 100, 55.
Groom default_groom(std::size_t preset);
// The brows of a preset that has none: the scan's own, in its hair colour.
BrowChoice default_brows(std::size_t preset);

hud::JsonValue write_status(const Wardrobe& wardrobe);
std::string serializable_wardrobe();
std::string haircut_catalog();

}  // namespace kelvo::game::characters
