/*
 * Turns one frame's input into changes of the Wardrobe resource. apply_wardrobe_edits gathers
 * actions, key presses, text edits and a restore document into a WardrobeFrame, and
 * apply_wardrobe_frame applies them in a fixed order: restore, view step, preset step, then the
 * text edits in sequence. Outfit, groom and brow edits act on the active preset, so a "body" edit
 * redirects those after it. Ids, colours and numbers are checked before they are stored.
 */
#include "kelvo/game/characters/wardrobe_edits.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/digitaltwin/apparel/catalog/garment_catalog.hpp"
#include "kelvo/game/characters/character_status.hpp"
#include "kelvo/game/characters/roster.hpp"

namespace kelvo::game::characters {
namespace {

using apparel::GarmentSlot;
using hud::JsonValue;

std::optional<std::size_t> slot_index(std::string_view name) {
  for (std::size_t s = 0; s < SLOT_NAMES.size(); ++s)
    if (SLOT_NAMES[s] == name) return s;
  return std::nullopt;
}

// Top and Bottoms are never emptied.
bool may_be_empty(std::size_t slot) {
  return slot != static_cast<std::size_t>(GarmentSlot::Top) && slot != static_cast<std::size_t>(GarmentSlot::Trousers);
}

// equip is given only the id and not the slot, so this check is what ties an edit to the slot it
// names.
bool in_slot_catalog(std::size_t slot, std::string_view id) {
  for (const apparel::GarmentSpec& row : apparel::catalog_slot(static_cast<GarmentSlot>(slot)))
    if (row.identifier == id) return true;
  return false;
}

// A text edit of one slot: empty empties it (when it may be), an id of the
// slot's catalog equips it, anything else changes nothing.
void edit_slot(apparel::WardrobeOutfit& outfit, std::size_t slot, std::string_view value) {
  if (value.empty()) {
    if (may_be_empty(slot)) {
      // The dye goes with the garment, so an emptied slot keeps no colour for whatever is equipped
      // next.
      outfit.equipped[slot].reset();
      outfit.dyes[slot].reset();
    }
    return;
  }
  if (in_slot_catalog(slot, value)) outfit.equip(value);
}

// The result points into v and is valid only while v lives. It is null for a non-object or a
// missing key, and json_rgb and json_count accept null, so calls can be nested without a test
// between them.
const JsonValue* member(const JsonValue& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const auto& o = v.as_object();
  const auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

std::optional<Rgb8> json_rgb(const JsonValue* v) {
  if (!v || !v->is_array() || v->as_array().size() != 3) return std::nullopt;
  Rgb8 out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const JsonValue& c = v->as_array()[i];
    if (!c.is_number()) return std::nullopt;
    const double d = c.as_double();
    // NaN fails the range test, which runs first so that the cast to int only sees 0 to 255. The
    // second test refuses fractions: 12.5 becomes 12 and no longer matches.
    if (!(d >= 0.0 && d <= 255.0) || d != static_cast<double>(static_cast<int>(d))) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(d);
  }
  return out;
}

// A non-negative integer number.
std::optional<double> json_count(const JsonValue* v) {
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->as_double();
  // NaN fails the first test. Infinity would pass both, since floor leaves it unchanged; the clamp
  // and min in restore_preset bring it into range before the cast to a byte.
  if (!(d >= 0.0) || d != std::floor(d)) return std::nullopt;
  return d;
}

// Starts from the preset's defaults in three locals, lays the entry's values over them and stores
// them at the end. What the wardrobe held for this preset before is replaced, even when the entry
// has nothing usable.
void restore_preset(Wardrobe& w, std::size_t preset, const JsonValue& entry) {
  apparel::WardrobeOutfit outfit = preset_outfit(preset);
  const JsonValue* list = member(entry, "equipped");
  // An entry that is itself an array is taken as the equipped list. member returns null for it, so
  // such an entry brings no dyes, groom or brows.
  if (!list && entry.is_array()) list = &entry;
  const JsonValue* dyes = member(entry, "dyes");
  for (std::size_t s = 0; s < apparel::SLOT_COUNT; ++s) {
    if (list && list->is_array() && s < list->as_array().size()) {
      const JsonValue& e = list->as_array()[s];
      if (e.is_string()) {
        if (in_slot_catalog(s, e.as_string())) outfit.equip(e.as_string());
      } else if (e.is_null() && may_be_empty(s)) {
        outfit.equipped[s].reset();
        outfit.dyes[s].reset();
      }
    }
    // For a slot the array covers, null or a malformed colour passes nullopt to set_dye; a missing
    // or shorter array leaves the dye of the remaining slots untouched.
    if (dyes && dyes->is_array() && s < dyes->as_array().size())
      outfit.set_dye(static_cast<GarmentSlot>(s), json_rgb(&dyes->as_array()[s]));
  }
  Groom groom = default_groom(preset);
  if (const JsonValue* g = member(entry, "groom"); g && g->is_object()) {
    if (const JsonValue* style = member(*g, "style"); style && style->is_string() && is_haircut(style->as_string()))
      groom.haircut = style->as_string();
    if (const auto c = json_rgb(member(*g, "color"))) groom.color = *c;
    const auto length = json_count(member(*g, "length"));
    // Inside a groom object, an unusable length or sheen becomes 100 or 55 and not the value from
    // default_groom. Usable ones are limited: a length of 200 is stored as 145, one of 30 as 65.
    groom.length = length ? static_cast<std::uint8_t>(std::clamp(*length, 65.0, 145.0)) : 100;
    const auto sheen = json_count(member(*g, "sheen"));
    groom.sheen = sheen ? static_cast<std::uint8_t>(std::min(*sheen, 100.0)) : 55;
  }
  BrowChoice brows = default_brows(preset);
  if (const JsonValue* b = member(entry, "brows"); b && b->is_object()) {
    if (const JsonValue* style = member(*b, "style"); style && style->is_string())
      if (const auto index = eyebrow_index(style->as_string())) brows.style = *index;
    if (const auto c = json_rgb(member(*b, "color"))) brows.color = *c;
  }
  w.outfits[preset] = std::move(outfit);
  w.grooms[preset] = std::move(groom);
  w.brows[preset] = brows;
}

// Stores the preset's default outfit on first use, then returns a reference into w. Indexing
// relies on apply_wardrobe_frame having brought active into range.
apparel::WardrobeOutfit& outfit_of(Wardrobe& w) {
  if (!w.outfits[w.active]) w.outfits[w.active] = preset_outfit(w.active);
  return *w.outfits[w.active];
}
// The hair edits check their value before calling this, so a refused edit does not turn an unset
// groom into a stored default.
Groom& groom_of(Wardrobe& w) {
  if (!w.grooms[w.active]) w.grooms[w.active] = default_groom(w.active);
  return *w.grooms[w.active];
}
BrowChoice& brows_of(Wardrobe& w) {
  if (!w.brows[w.active]) w.brows[w.active] = default_brows(w.active);
  return *w.brows[w.active];
}

void apply_edit(Wardrobe& w, const WardrobeEdit& e, const WardrobeFrame& f) {
  const std::string_view key = e.key, value = e.value;
  // Handled before the range and driving test, so the view can change while the other edits are
  // held back. Text other than the three names selects view 0.
  if (key == "view") {
    w.view = value == "near" ? 1 : value == "inspect" ? 2 : value == "first" ? 3 : 0;
    return;
  }
  if (f.range_active || f.driving) return;
  if (key == "body") {
    if (const auto p = preset_index(value)) w.active = *p;
  } else if (const auto slot = slot_index(key)) {
    edit_slot(outfit_of(w), *slot, value);
  } else if (key == "dye") {
    // The value has the form slot:colour. Nothing after the colon clears the dye and six hex
    // digits set it; a missing colon, an unknown slot or a bad colour changes nothing.
    const std::size_t colon = value.find(':');
    if (colon == std::string_view::npos) return;
    const auto s = slot_index(value.substr(0, colon));
    const std::string_view colour = value.substr(colon + 1);
    if (!s) return;
    if (colour.empty()) {
      outfit_of(w).set_dye(static_cast<GarmentSlot>(*s), std::nullopt);
    } else if (const auto rgb = parse_colour(colour)) {
      outfit_of(w).set_dye(static_cast<GarmentSlot>(*s), *rgb);
    }
  } else if (key == "reset") {
    // The outfit is stored again at once, while groom and brows become unset and are filled by
    // groom_of and brows_of at their next edit.
    w.outfits[w.active] = preset_outfit(w.active);
    w.grooms[w.active].reset();
    w.brows[w.active].reset();
  } else if (key == "orbit") {
    w.orbit += value == "left" ? 0.45f : -0.45f;
  } else if (key == "inspect") {
    w.view = 2;
    // Inspection starts afresh: the current yaw is captured and earlier orbit steps are dropped.
    w.inspect_yaw = f.view_yaw;
    w.orbit = 0.0f;
    w.closeup = value == "face";
  } else if (key == "closeup") {
    w.closeup = value == "on" ? true : !w.closeup;
  } else if (key == "hair-style") {
    if (is_haircut(value)) groom_of(w).haircut = std::string(value);
  } else if (key == "hair-color") {
    if (const auto rgb = parse_colour(value)) groom_of(w).color = *rgb;
  } else if (key == "hair-sheen") {
    if (const auto n = parse_percent(value)) groom_of(w).sheen = static_cast<std::uint8_t>(std::min(*n, 100u));
  } else if (key == "hair-length") {
    if (const auto n = parse_percent(value)) groom_of(w).length = static_cast<std::uint8_t>(std::clamp(*n, 65u, 145u));
  } else if (key == "hair-reset") {
    w.grooms[w.active] = default_groom(w.active);
  } else if (key == "brow-style") {
    // select_style would ignore unknown text itself, but brows_of would already have stored the
    // default brows by then.
    if (value == "original" || eyebrow_index(value)) brows_of(w).select_style(value);
  } else if (key == "brow-color") {
    if (const auto rgb = parse_colour(value)) brows_of(w).set_color(*rgb);
  } else if (key == "brow-reset") {
    w.brows[w.active] = default_brows(w.active);
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Takes exactly six hex digits of either case and no prefix: 0aFF10 gives 10, 255, 16.
std::optional<Rgb8> parse_colour(std::string_view text) {
  if (text.size() != 6) return std::nullopt;
  Rgb8 out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

std::optional<std::uint32_t> parse_percent(std::string_view text) {
  // The sign is dropped before the length test, so +145 still counts as three digits. Three digits
  // cannot overflow n, and 256 to 999 are refused after the loop.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 3) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (n > 255) return std::nullopt;
  return n;
}

// Presets the document leaves out keep their current state. A missing or unknown "active" keeps
// the current preset.
void restore_wardrobe(Wardrobe& w, const JsonValue& document) {
  if (!document.is_object()) return;
  for (std::size_t p = 0; p < PRESET_COUNT; ++p)
    if (const JsonValue* entry = member(document, CHARACTER_PRESETS[p].id)) restore_preset(w, p, *entry);
  if (const JsonValue* active = member(document, "active"); active && active->is_string())
    if (const auto p = preset_index(active->as_string())) w.active = *p;
}

void apply_wardrobe_frame(Wardrobe& w, const WardrobeFrame& f) {
  // Has to come first, because the edits below index the outfits, grooms and brows with active.
  if (w.active >= PRESET_COUNT) w.active = 0;
  // Restoring before the presses and edits lets those of the same frame act on the restored state.
  if (f.restore) restore_wardrobe(w, *f.restore);
  const bool locked = f.range_active || f.driving;
  // Steps 0, 1, 3 and back to 0; view 2, set by inspection, also goes to 0. Driving does not block
  // this, but an active range or survival does.
  if ((f.view_press || (f.actions & ACTION_NEXT_VIEW) != 0) && !f.range_active && !f.survival)
    w.view = w.view == 0 ? 1 : w.view == 1 ? 3 : 0;
  if (!locked && ((f.actions & ACTION_NEXT_PRESET) != 0 || f.style_press)) w.active = (w.active + 1) % PRESET_COUNT;
  for (const WardrobeEdit& e : f.edits) apply_edit(w, e, f);
}

void apply_wardrobe_edits(fw::Query<fw::Mut<engine::controls::Controls>> controls,
                          fw::Option<fw::Res<vehicle::Drive>> drive, fw::Option<fw::Res<weapons::WeaponRange>> range,
                          fw::ResMut<Wardrobe> wardrobe) {
  WardrobeFrame frame;
  frame.actions = WARDROBE_ACTIONS.take_bits();
  for (fw::Mut<engine::controls::Controls> c : controls) {
    // Only the first entity with Controls is read; the break ends the loop after it.
    frame.view_press = c.write().take_press("character_view");
    frame.style_press = c.write().take_press("character_style");
    break;
  }
  const WardrobeEdits edits = WARDROBE_EDITS.take();
  frame.edits = edits.entries;
  const WardrobeRestore restore = WARDROBE_RESTORE.take();
  // frame.restore points into this local, so it has to live until apply_wardrobe_frame returns.
  // Text that does not parse leaves it empty and nothing is restored.
  std::optional<JsonValue> document;
  if (restore) document = hud::parse_json(*restore);
  frame.restore = document ? &*document : nullptr;
  // A missing range or drive resource counts as not active and not driving.
  frame.range_active = range && (*range)->active;
  frame.driving = drive && (*drive)->driving();
  frame.survival = SURVIVAL_MODE.get();
  if (drive) frame.view_yaw = (*drive)->view_yaw;
  apply_wardrobe_frame(wardrobe.write(), frame);
}

}  // namespace kelvo::game::characters
