/*
 * Turns the wardrobe state and the fixed tables of garments, haircuts and brows into JSON for
 * display. write_status builds a value from a Wardrobe passed in by const reference, while the two
 * catalogue functions take no state and return finished text. A choice the player has not made is
 * filled from the active preset through default_groom and default_brows, so the reported look is
 * complete. Values that cannot be named or are not finite go out as a default JsonValue, which
 * keeps the keys in place.
 */
#include "kelvo/game/characters/character_status.hpp"

#include <cmath>

#include "kelvo/digitaltwin/apparel/catalog/garment_catalog.hpp"
#include "kelvo/game/characters/haircut_lookup.hpp"
#include "kelvo/game/characters/roster.hpp"

namespace kelvo::game::characters {
namespace {

using hud::JsonValue;

// JSON has no NaN or infinity, so such a float is replaced by a default JsonValue here instead of
// reaching the dump.
JsonValue number(float v) { return std::isfinite(v) ? JsonValue(v) : JsonValue(); }

JsonValue rgb(const Rgb8& c) {
  return JsonValue::Array{JsonValue(std::uint32_t{c[0]}), JsonValue(std::uint32_t{c[1]}), JsonValue(std::uint32_t{c[2]})};
}

// The bound check lets callers pass a tier that has no name: it yields a default JsonValue instead
// of reading past TIER_NAMES.
JsonValue tier_name(std::uint8_t tier) { return tier < TIER_NAMES.size() ? JsonValue(TIER_NAMES[tier]) : JsonValue(); }

}  // namespace

std::span<const digitaltwin::hair::HaircutStyle> male_haircuts() { return haircut_table(BodyType::Masculine); }
std::span<const digitaltwin::hair::HaircutStyle> female_haircuts() { return haircut_table(BodyType::Feminine); }

// The body type is not checked: an id from either table passes, even if it belongs to the other
// body.
bool is_haircut(std::string_view id) {
  return find_haircut(id, BodyType::Masculine) || find_haircut(id, BodyType::Feminine);
}

// at() checks the index, so callers must pass a valid preset; write_status does so by clamping
// first. Length 100 and sheen 55 are the same for every preset.
Groom default_groom(std::size_t preset) {
  const CharacterPreset& p = CHARACTER_PRESETS.at(preset);
  return Groom{std::string(p.haircut), p.hair_color, 100, 55};
}

BrowChoice default_brows(std::size_t preset) { return BrowChoice{std::nullopt, CHARACTER_PRESETS.at(preset).hair_color}; }

JsonValue write_status(const Wardrobe& w) {
  // An out-of-range preset is reported as preset 0, and the wardrobe itself is not corrected.
  const std::size_t active = w.active < PRESET_COUNT ? w.active : 0;
  JsonValue::Object o;
  o.emplace("blink", number(w.blink));
  o.emplace("bodyTriangles", w.body_triangles);
  const BrowChoice brows = w.brows[active].value_or(default_brows(active));
  JsonValue::Object b;
  // An unset style means the brows of the scan itself and is reported as "original"; the colour is
  // still sent.
  b.emplace("style", brows.style ? JsonValue(eyebrow_styles()[*brows.style].id) : JsonValue("original"));
  b.emplace("color", rgb(brows.color));
  o.emplace("brows", std::move(b));
  o.emplace("clothDisplacement", number(w.cloth_displacement));
  o.emplace("clothParticles", w.cloth_particles);
  o.emplace("closeup", w.closeup);
  JsonValue::Array dyes, equipped;
  const auto& outfit = w.outfits[active];
  // Both arrays get one entry per slot, empty ones included, so an index in either is the slot
  // number. A dye is reported even when its slot has no garment.
  for (std::size_t s = 0; s < apparel::SLOT_COUNT; ++s) {
    const auto slot = static_cast<apparel::GarmentSlot>(s);
    const apparel::GarmentSpec* row = outfit ? outfit->equipped_spec(slot) : nullptr;
    equipped.push_back(row ? JsonValue(row->identifier) : JsonValue());
    dyes.push_back(outfit && outfit->dyes[s] ? rgb(*outfit->dyes[s]) : JsonValue());
  }
  o.emplace("dyes", std::move(dyes));
  o.emplace("equipped", std::move(equipped));
  JsonValue::Array face;
  for (std::int8_t f : w.face) face.push_back(JsonValue(static_cast<int>(f)));
  o.emplace("face", std::move(face));
  o.emplace("failed", w.failed);
  o.emplace("garmentTriangles", w.garment_triangles);
  const Groom groom = w.grooms[active].value_or(default_groom(active));
  JsonValue::Object g;
  g.emplace("style", groom.haircut);
  g.emplace("color", rgb(groom.color));
  g.emplace("length", std::uint32_t{groom.length});
  g.emplace("sheen", std::uint32_t{groom.sheen});
  o.emplace("groom", std::move(g));
  o.emplace("groundHeight", number(w.ground_height));
  // A tier outside TIER_NAMES stands for no hair to report: the "hair" key stays, but without the
  // object.
  if (w.hair_tier < TIER_NAMES.size()) {
    JsonValue::Object h;
    h.emplace("style", w.hair_style);
    h.emplace("tier", tier_name(w.hair_tier));
    h.emplace("status", w.hair_status < HAIR_STATUS_NAMES.size() ? JsonValue(HAIR_STATUS_NAMES[w.hair_status]) : JsonValue());
    h.emplace("guides", w.hair_guides);
    h.emplace("rootError", number(w.hair_root_error));
    h.emplace("tipOffset", number(w.hair_tip_offset));
    o.emplace("hair", std::move(h));
  } else {
    o.emplace("hair", JsonValue());
  }
  o.emplace("pedestrians", w.pedestrians);
  o.emplace("rootHeight", number(w.root_height));
  o.emplace("scan", w.scan_sex == 0 ? JsonValue("male") : w.scan_sex == 1 ? JsonValue("female") : JsonValue());
  o.emplace("soleLift", number(w.sole_lift));
  JsonValue::Array poses;
  for (const StreetPose& p : w.street_poses)
    poses.push_back(JsonValue::Array{number(p.x), number(p.y), number(p.z), number(p.knockdown)});
  o.emplace("streetPoses", std::move(poses));
  o.emplace("tier", tier_name(w.tier));
  return JsonValue(std::move(o));
}

// Lists what can be worn, not what is worn: one object per slot in enum order, with each garment
// as [identifier, name, name_fa].
std::string serializable_wardrobe() {
  JsonValue::Array slots;
  for (std::size_t s = 0; s < apparel::SLOT_COUNT; ++s) {
    JsonValue::Array items;
    for (const apparel::GarmentSpec& row : apparel::catalog_slot(static_cast<apparel::GarmentSlot>(s)))
      items.push_back(JsonValue::Array{JsonValue(row.identifier), JsonValue(row.name), JsonValue(row.name_fa)});
    JsonValue::Object slot;
    slot.emplace("slot", SLOT_NAMES[s]);
    slot.emplace("items", std::move(items));
    slots.push_back(std::move(slot));
  }
  return JsonValue(std::move(slots)).dump();
}

std::string haircut_catalog() {
  JsonValue::Array looks;
  for (const CharacterPreset& p : CHARACTER_PRESETS)
    looks.push_back(JsonValue::Array{JsonValue(p.id), JsonValue(p.label), JsonValue(p.label_fa),
                                     JsonValue(p.sex == BodySex::Male ? "male" : "female")});
  JsonValue::Array hair;
  // Readers tell the two haircut lists apart by position alone: index 0 is male, index 1 is
  // female.
  for (const auto list : {male_haircuts(), female_haircuts()}) {
    JsonValue::Array entries;
    for (const auto& style : list) entries.push_back(JsonValue::Array{JsonValue(style.id), JsonValue(style.label)});
    hair.push_back(std::move(entries));
  }
  JsonValue::Array brows;
  for (const EyebrowStyle& s : eyebrow_styles())
    brows.push_back(JsonValue::Array{JsonValue(s.id), JsonValue(s.label), JsonValue(s.label_fa)});
  JsonValue::Object o;
  o.emplace("looks", std::move(looks));
  o.emplace("hair", std::move(hair));
  o.emplace("brows", std::move(brows));
  return JsonValue(std::move(o)).dump();
}

}  // namespace kelvo::game::characters
