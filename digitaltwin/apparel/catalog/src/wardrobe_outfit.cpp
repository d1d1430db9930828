/*
 * Stores a catalog row index and an optional dye per slot, and derives fit, cover and dye answers
 * from them. The queries go through equipped_spec, which turns an empty slot or an index past the
 * slot's rows into null, so both read as nothing worn. Changing the garment clears that slot's
 * dye.
 */
#include "kelvo/digitaltwin/apparel/catalog/wardrobe_outfit.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/digitaltwin/garments/arm_cover.hpp"

namespace kelvo::apparel {

namespace {

std::size_t index_of(GarmentSlot slot) { return static_cast<std::size_t>(slot); }

// The room one upper garment adds at height h: full from its hem upwards,
// fading to none 9 cm below it.
float upper_room(const GarmentSpec* row, float height, float bulky, float plain) {
  if (row == nullptr || row->kind != static_cast<std::uint8_t>(GarmentKind::TopOrCoat)) return 0.0f;
  const float hem_height = row->upper().hem_height;
  const float ease = row->upper().ease;
  // With a hem at 0.86, height 0.815 gives (0.815 + 0.09 - 0.86) / 0.09 = 0.5, half the room.
  const float t = std::clamp((height + 0.09f - hem_height) / 0.09f, 0.0f, 1.0f);
  const float b = (row->has_feature("puffer") || row->has_feature("cape")) ? bulky : plain;
  // Ease 1.18 with plain 0.008 gives 0.18 * 0.16 + 0.008 = 0.0368.
  const float bulk = std::max(ease - 1.0f, 0.0f) * 0.16f + b;
  // fmax drops a NaN product (a height that is no number) in favour of 0.
  return std::fmax(t * bulk, 0.0f);
}

}  // namespace

bool WardrobeOutfit::equip(std::string_view id) {
  const auto found = parse_garment_id(id);
  if (!found) return false;
  const std::size_t s = index_of(found->first);
  // Equipping the same garment again keeps its dye. The null test must come first, because the
  // dereference needs a stored index.
  if (equipped_spec(found->first) == nullptr || *equipped[s] != found->second) {
    equipped[s] = found->second;
    dyes[s].reset();
  }
  return true;
}

void WardrobeOutfit::set_dye(GarmentSlot slot, std::optional<GarmentDye> dye) {
  // A dye for an empty slot is dropped; passing nullopt clears the dye of a worn garment.
  if (equipped_spec(slot) != nullptr) dyes[index_of(slot)] = dye;
}

const GarmentSpec* WardrobeOutfit::equipped_spec(GarmentSlot slot) const {
  const std::optional<std::uint64_t>& row = equipped[index_of(slot)];
  if (!row) return nullptr;
  const std::span<const GarmentSpec> rows = catalog_slot(slot);
  // The comparison is made at 64 bits, before the index is narrowed.
  return *row < rows.size() ? &rows[static_cast<std::size_t>(*row)] : nullptr;
}

float WardrobeOutfit::sole_height() const {
  const GarmentSpec* shoes = equipped_spec(GarmentSlot::Shoes);
  if (shoes == nullptr || shoes->kind != static_cast<std::uint8_t>(GarmentKind::Shoes)) return 0.0f;
  return shoes->shoes().sole_height;
}

bool WardrobeOutfit::hat_covers_hair() const {
  const GarmentSpec* hat = equipped_spec(GarmentSlot::Hat);
  if (hat == nullptr || hat->kind != static_cast<std::uint8_t>(GarmentKind::Hat)) return false;
  return hat->shape != "headband" && hat->shape != "visor";
}

float WardrobeOutfit::upper_clearance(float height) const {
  const float top = upper_room(equipped_spec(GarmentSlot::Top), height, 0.042f, 0.008f);
  const float coat = upper_room(equipped_spec(GarmentSlot::Coat), height, 0.055f, 0.021f);
  if (std::isnan(coat)) return top;
  // The thicker layer counts alone; the two rooms are not added.
  return std::max(top, coat);
}

bool WardrobeOutfit::covers_arm(float fraction) const {
  return garments::apparel::covers_arm(equipped_spec(GarmentSlot::Top), equipped_spec(GarmentSlot::Coat), fraction);
}

std::array<std::uint8_t, 4> WardrobeOutfit::dye_word(GarmentSlot slot) const {
  if (equipped_spec(slot) == nullptr || !dyes[index_of(slot)]) return {0, 0, 0, 0};
  const GarmentDye& d = *dyes[index_of(slot)];
  // The last byte marks a dye as present, so black gives 0, 0, 0, 1 and stays distinct from no
  // dye.
  return {d[0], d[1], d[2], 1};
}

}  // namespace kelvo::apparel
