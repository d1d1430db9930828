/*
 * Translates the catalog's text words into typed values for the upper garment rules: one neckline
 * word becomes an enum value, and the feature words become a set of flags. Both functions depend
 * only on their argument and keep no state. Feature words are looked up through the spec, while
 * neckline words are compared with a fixed table.
 */
#include <array>
#include <utility>

#include "kelvo/digitaltwin/garments/upper_surfaces.hpp"

namespace kelvo::garments::patterns {

NeckWord neck_word_of(std::string_view word) noexcept {
  // The size must match the entries: a larger one would add pairs with empty text, which an empty
  // word would then match.
  static constexpr std::array<std::pair<std::string_view, NeckWord>, 15> WORDS = {{
      {"crew", NeckWord::Crew},     {"v", NeckWord::V},           {"one", NeckWord::One},
      {"boat", NeckWord::Boat},     {"wrap", NeckWord::Wrap},     {"cowl", NeckWord::Cowl},
      {"camp", NeckWord::Camp},     {"open", NeckWord::Open},     {"mock", NeckWord::Mock},
      {"lapel", NeckWord::Lapel},   {"square", NeckWord::Square}, {"collar", NeckWord::Collar},
      {"halter", NeckWord::Halter}, {"funnel", NeckWord::Funnel}, {"hood", NeckWord::Hood},
  }};
  for (const auto& [text, kind] : WORDS)
    if (text == word) return kind;
  // An unknown or empty word is no error here.
  return NeckWord::Other;
}

// Flags are independent, so puff and puffer are asked for separately.
UpperWords UpperWords::of(const GarmentSpec& spec) noexcept {
  const auto has = [&](std::string_view w) { return spec.has_feature(w); };
  UpperWords w;
  w.shrug = has("shrug");
  w.unfastened = has("unfastened");
  w.buttons = has("buttons");
  w.zip = has("zip");
  w.slit = has("slit");
  w.double_ = has("double");
  w.tailored = has("tailored");
  w.boxy = has("boxy");
  w.rib = has("rib");
  w.ringer = has("ringer");
  w.cape = has("cape");
  w.puff = has("puff");
  w.puffer = has("puffer");
  w.quilt = has("quilt");
  w.racer = has("racer");
  w.straps = has("straps");
  w.raglan = has("raglan");
  w.vent = has("vent");
  w.inset = has("inset");
  w.cuff = has("cuff");
  w.storm = has("storm");
  w.shirttail = has("shirttail");
  w.points = has("points");
  w.drape = has("drape");
  w.muscle = has("muscle");
  w.peplum = has("peplum");
  w.backpleats = has("backpleats");
  w.shawl = has("shawl");
  w.broadlapel = has("broadlapel");
  w.slimlapel = has("slimlapel");
  w.peak = has("peak");
  w.pattern = PatternWords::of(spec);
  return w;
}

}  // namespace kelvo::garments::patterns
