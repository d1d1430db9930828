#pragma once
// What a character wears: per garment slot an optional catalog row and an
// optional dye, with the small questions the body, locomotion and hair ask
// of it. The game may write the fields directly; a row index at or past the
// slot's row count reads as an empty slot everywhere, so a bad write can
// never reach past the catalog.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fw/ecs/component.hpp"
#include "kelvo/digitaltwin/apparel/catalog/garment_catalog.hpp"

namespace kelvo::apparel {

// Per-character totals of the built garments; the wardrobe mesh system
// writes the counts and tier, the cloth motion the displacement.
struct WardrobeStatus {
  std::uint64_t garments = 0;
  std::uint64_t garment_triangles = 0;
  std::uint64_t cloth_particles = 0;
  float cloth_displacement = 0.0f;
  // The resident tier at the last write; 255 before the first.
  std::uint8_t tier = 255;

  friend bool operator==(const WardrobeStatus&, const WardrobeStatus&) = default;
};

// A dye: red, green, blue as 8-bit sRGB.
using GarmentDye = std::array<std::uint8_t, 3>;

struct WardrobeOutfit {
  std::array<std::optional<std::uint64_t>, SLOT_COUNT> equipped{};
  std::array<std::optional<GarmentDye>, SLOT_COUNT> dyes{};

  using Required = fw::Require<WardrobeStatus>;

  // Puts on the garment with this id; false (nothing changes) when it names
  // no row. Equipping the row already worn keeps its dye; another row
  // clears it.
  bool equip(std::string_view id);
  // Sets or clears the dye of an equipped slot; an empty slot ignores it.
  void set_dye(GarmentSlot slot, std::optional<GarmentDye> dye);
  // The worn row, or null for an empty slot (or an index past the slot).
  const GarmentSpec* equipped_spec(GarmentSlot slot) const;
  // The shoes' sole thickness in metres; 0 without shoes.
  float sole_height() const;
  // Whether the hat hides the hair: any hat but a headband or a visor.
  bool hat_covers_hair() const;
  // The radial room in metres that the top and the coat add around the
  // torso at height `height` above the ground.
  float upper_clearance(float height) const;
  // Whether the top (or, failing it, the coat) hides the arm's skin down to
  // `fraction` of its length.
  bool covers_arm(float fraction) const;
  // The slot's dye as the four-byte word garments are tinted for: red,
  // green, blue and 1, or all zero without a dye (or on an empty slot).
  std::array<std::uint8_t, 4> dye_word(GarmentSlot slot) const;

  friend bool operator==(const WardrobeOutfit&, const WardrobeOutfit&) = default;
};

}  // namespace kelvo::apparel
