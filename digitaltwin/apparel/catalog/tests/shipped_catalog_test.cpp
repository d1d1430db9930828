/*
 * Holds the built-in catalog to its agreed content: ids, names, selected whole rows, number
 * ranges, vocabulary and Persian labels. Most checks walk the parsed rows through catalog_slot,
 * while the whole-row check searches the raw English text. Expected values are written out here or
 * in catalog_fixture.hpp instead of being derived from the catalog, so a deliberate change to the
 * tables needs a matching change there. Small helpers split lists, put each kind's numbers into
 * one common order and decode UTF-8.
 */
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "catalog_fixture.hpp"
#include "kelvo/digitaltwin/apparel/catalog/garment_catalog.hpp"

namespace {

namespace ap = kelvo::apparel;
using ap::GarmentSlot;

// Empty pieces are kept: empty text gives one empty string, and a doubled separator gives an empty
// piece between its neighbours. The feature check relies on this to catch a stray plus sign.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(sep, start)) != std::string::npos; start = at + 1)
    out.push_back(text.substr(start, at - start));
  out.push_back(text.substr(start));
  return out;
}

// A row's numbers in catalog order whatever its kind; a kind with three
// numbers reads 0 for the fourth.
std::array<float, 4> numbers_in_order(const ap::GarmentSpec& row) {
  namespace g = kelvo::garments;
  // The variant's active type picks the field order, which matches the order of the numbers in the
  // table line. The range check below uses positions in this array, so the two must change
  // together.
  return std::visit(
      [](const auto& n) -> std::array<float, 4> {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, g::UpperNumbers>) return {n.hem_height, n.ease, n.sleeve_length, 0.0f};
        if constexpr (std::is_same_v<N, g::TrousersNumbers>)
          return {n.waist_height, n.hem_height, n.leg_ease, n.hem_ease};
        if constexpr (std::is_same_v<N, g::ShoeNumbers>) return {n.sole_height, n.collar_height, n.width, 0.0f};
        if constexpr (std::is_same_v<N, g::HatNumbers>) return {n.crown_height, n.brim_width, n.size, 0.0f};
        if constexpr (std::is_same_v<N, g::BackpackNumbers>) return {n.height, n.width, n.depth, 0.0f};
      },
      row.numbers);
}

// Returns the line from the id up to, but not including, its newline. The bar added to the id
// makes it match as a whole field. An unknown id gives an empty view, which then fails the
// comparison in the caller.
std::string_view english_line(std::string_view id) {
  const auto tables = ap::builtin_catalog_tables();
  for (std::string_view text : tables.english) {
    const std::size_t at = text.find(std::string(id) + "|");
    // If the last line has no newline, find returns npos and substr cuts the huge length down to
    // the rest of the text.
    if (at != std::string_view::npos) return text.substr(at, text.find('\n', at) - at);
  }
  return {};
}

TEST(ShippedCatalog, ids_and_english_names_are_the_fixed_ones) {
  for (std::size_t s = 0; s < ap::SLOT_COUNT; ++s) {
    const auto rows = ap::catalog_slot(static_cast<GarmentSlot>(s));
    // This must stop the test on failure, because the loop below indexes the fixed names by 50
    // rows per slot.
    ASSERT_EQ(rows.size(), 50u);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      char id[32];
      std::snprintf(id, sizeof id, "%s-%02zu", std::string(ap::SLOT_PREFIXES[s]).c_str(), r + 1);
      EXPECT_EQ(rows[r].identifier, id);
      // The fixed names run through all slots in one list; SHO-01 is entry 3 * 50 + 0 = 150.
      EXPECT_EQ(rows[r].name, catalog_fixture::ENGLISH_NAMES[s * 50 + r]) << id;
      EXPECT_EQ(rows[r].row_index, s * 50 + r);
      EXPECT_EQ(rows[r].appearance, s * 50 + r);
      EXPECT_EQ(rows[r].slot, s);
      // Tops and coats share kind 0, so later kinds lag their slot by one: trousers are slot 2 and
      // kind 1, backpacks slot 5 and kind 4.
      EXPECT_EQ(rows[r].kind, s <= 1 ? 0u : s - 1);
    }
  }
}

TEST(ShippedCatalog, telling_rows_stand_exactly_as_fixed) {
  // The first six characters of a fixed line are its id, which finds the table line to compare
  // byte for byte.
  for (std::string_view line : catalog_fixture::TELLING_ROWS) EXPECT_EQ(english_line(line.substr(0, 6)), line);
  EXPECT_EQ(ap::catalog_slot(GarmentSlot::Top)[0].name_fa, "تیشرت آزاد پارچهضخیم");
}

TEST(ShippedCatalog, numbers_lie_in_the_shipped_ranges_and_rows_keep_their_stated_extremes) {
  struct Range {
    float lo, hi;
  };
  // Both bounds are inclusive and listed in the order of numbers_in_order. Trousers need four
  // pairs and the other kinds three.
  const std::map<GarmentSlot, std::vector<Range>> ranges = {
      {GarmentSlot::Top, {{0.58f, 1.11f}, {1.03f, 1.20f}, {0.0f, 1.03f}}},
      {GarmentSlot::Coat, {{0.14f, 0.97f}, {1.18f, 1.41f}, {0.0f, 1.03f}}},
      {GarmentSlot::Trousers, {{0.96f, 1.04f}, {0.065f, 0.59f}, {1.015f, 1.64f}, {1.02f, 1.72f}}},
      {GarmentSlot::Shoes, {{0.010f, 0.070f}, {0.034f, 0.425f}, {1.02f, 1.15f}}},
      {GarmentSlot::Hat, {{0.033f, 0.147f}, {0.0f, 0.123f}, {1.01f, 1.23f}}},
      {GarmentSlot::Backpack, {{0.246f, 0.63f}, {0.197f, 0.355f}, {0.069f, 0.235f}}},
  };
  for (const auto& [slot, limits] : ranges) {
    for (const ap::GarmentSpec& row : ap::catalog_slot(slot)) {
      const std::array<float, 4> n = numbers_in_order(row);
      // The loop runs over the listed limits, so the filler zero in the fourth place is not tested
      // for kinds with three numbers.
      for (std::size_t k = 0; k < limits.size(); ++k) {
        EXPECT_GE(n[k], limits[k].lo) << row.identifier << " number " << k;
        EXPECT_LE(n[k], limits[k].hi) << row.identifier << " number " << k;
      }
    }
  }
  // The rows the catalog names as extremes stay extremes.
  const auto max_of = [](GarmentSlot slot, auto field) {
    // The strict comparison keeps the earliest of equal rows, so a later row that ties with the
    // named extreme goes unnoticed. The slot must have rows, since best is dereferenced at the
    // end.
    const ap::GarmentSpec* best = nullptr;
    for (const ap::GarmentSpec& row : ap::catalog_slot(slot))
      if (best == nullptr || field(row) > field(*best)) best = &row;
    return best->identifier;
  };
  EXPECT_EQ(max_of(GarmentSlot::Trousers, [](const ap::GarmentSpec& r) { return r.trousers().hem_height; }), "TRS-49");
  EXPECT_EQ(max_of(GarmentSlot::Shoes, [](const ap::GarmentSpec& r) { return r.shoes().collar_height; }), "SHO-33");
  EXPECT_EQ(max_of(GarmentSlot::Backpack, [](const ap::GarmentSpec& r) { return r.backpack().height; }), "BPK-19");
  for (const ap::GarmentSpec& coat : ap::catalog_slot(GarmentSlot::Coat))
    if (coat.identifier != "COA-01") {
      // COA-01 has the hem at 0.14, and the strict bound keeps it the single lowest among coats.
      EXPECT_GT(coat.upper().hem_height, 0.14f) << coat.identifier;
    }
  for (std::size_t s = 0; s < ap::SLOT_COUNT; ++s)
    for (const ap::GarmentSpec& row : ap::catalog_slot(static_cast<GarmentSlot>(s)))
      if (row.identifier != "TOP-23") {
        // Index 2 is the openknit fabric, reserved for TOP-23.
        EXPECT_NE(row.fabric, 2u) << row.identifier << " is openknit";
      }
}

TEST(ShippedCatalog, rows_are_true_to_their_names) {
  for (const ap::GarmentSpec& row : ap::catalog_slot(GarmentSlot::Trousers)) {
    if (row.name.find("jeans") != std::string::npos || row.name.find("denim") != std::string::npos) {
      EXPECT_EQ(ap::FABRIC_WORDS[row.fabric], "denim") << row.identifier;
    }
    if (row.name.find("shorts") != std::string::npos) {
      // Hem height is measured upwards, so shorts have the larger values: TRS-49 stands at 0.59
      // and the full-length TRS-01 at 0.08. No trousers may fall between 0.35 and 0.45.
      EXPECT_GE(row.trousers().hem_height, 0.45f) << row.identifier;
    } else {
      EXPECT_LT(row.trousers().hem_height, 0.35f) << row.identifier;
    }
  }
  for (std::size_t s = 0; s < ap::SLOT_COUNT; ++s)
    for (const ap::GarmentSpec& row : ap::catalog_slot(static_cast<GarmentSlot>(s))) {
      for (const char* word : {"leather", "suede", "linen", "satin", "straw", "wool"}) {
        // A fabric word counts after a space in lower case or capitalised at the start of the
        // name, as in "Bias satin blouse" and "Leather car coat". The hyphen in "Short boiled-wool
        // cardigan coat" keeps that name out of the check.
        if (row.name.find(std::string(" ") + word) != std::string::npos ||
            row.name.rfind(std::string(1, static_cast<char>(std::toupper(word[0]))) + (word + 1), 0) == 0) {
          EXPECT_EQ(ap::FABRIC_WORDS[row.fabric], word) << row.identifier << " " << row.name;
        }
      }
      if (row.name.find("Sleeveless") != std::string::npos || row.name.find("tank") != std::string::npos) {
        // Position 2 holds the sleeve length for upper garments alone; in the fixed names both
        // words occur just on tops.
        EXPECT_EQ(numbers_in_order(row)[2], 0.0f) << row.identifier;
      }
      // The search is case-sensitive and limited to tops. A hem of 1.0 or more means a short
      // garment, as with TOP-12 at 1.11.
      if (row.name.find("crop") != std::string::npos && s == 0) {
        EXPECT_GE(row.upper().hem_height, 1.0f) << row.identifier;
      }
    }
}

TEST(ShippedCatalog, every_vocabulary_word_feature_and_fabric_is_used) {
  const auto words = [](const char* list) {
    std::set<std::string> out;
    for (const std::string& w : split(list, ' ')) out.insert(w);
    return out;
  };
  // These lists are checked both ways: a row may not use an unlisted word, and a listed word must
  // be used by some row of its slot. Adding a feature to a row, or removing its last use, means
  // editing the list as well.
  const std::map<GarmentSlot, std::string> features = {
      {GarmentSlot::Top,
       "belt boxpleat boxy buttons cable cuff diagonal drape draw embroidery fivebutton halfplacket hidden inset "
       "muscle openknit panel peplum pleat pocket pockets points polo puff quilt racer raglan rib ringer shirttail "
       "shrug slit straps stripe threebutton twist twobutton yoke zip"},
      {GarmentSlot::Coat,
       "backpleats belt boxy broadlapel buttons cape cuff diagonal double draw embroidery halfplacket hidden "
       "onebutton panel peak pleat pockets puffer quilt raglan rib ringer shawl slimlapel slit storm stripe "
       "tailored threebutton toggles twobutton unfastened vent welt yoke zip"},
      {GarmentSlot::Trousers,
       "buttons cargo draw fly forwardpleat liner loops panel pleat pockets quilt rib slit straight stripe zip"},
      {GarmentSlot::Shoes, "ankle buckle embroidery heel lace panel quilt rib strap stripe toe toggles zip"},
      {GarmentSlot::Hat,
       "asym buttons cable drape draw flap flatbrim panel pockets pom quilt raglan rib ringer stripband stripe twist"},
      {GarmentSlot::Backpack,
       "asym buckle draw frame hipbelt panel pocket pockets quilt rib roll sling stripe tote wheels zip"},
  };
  const std::map<GarmentSlot, std::string> shapes = {
      {GarmentSlot::Shoes, "court deck runner trail boot dress loafer mule flat heel sandal wedge"},
      {GarmentSlot::Hat, "cap visor bucket sun beanie fedora cloche beret flatcap wrap headband trap mask pillbox"},
      {GarmentSlot::Backpack, "round box sack roll flap trail trek vest duffel crescent"},
  };
  // Tops and coats draw on one neckline list, so its use is gathered over both slots and compared
  // after the loop. A neckline worn by just one of the two still counts as used.
  const std::set<std::string> necklines =
      words("crew collar square halter cowl open v mock camp boat funnel hood one wrap lapel");
  std::set<std::string> necklines_used;
  std::set<std::uint8_t> fabrics_used;
  for (const auto& [slot, list] : features) {
    const std::set<std::string> allowed = words(list.c_str());
    std::set<std::string> used, shapes_used;
    for (const ap::GarmentSpec& row : ap::catalog_slot(slot)) {
      fabrics_used.insert(row.fabric);
      // A row with no features would yield one empty string here and fail, as the lists hold no
      // empty word.
      for (const std::string& f : split(row.features, '+')) {
        EXPECT_TRUE(allowed.count(f)) << row.identifier << " feature " << f;
        used.insert(f);
      }
      if (slot == GarmentSlot::Top || slot == GarmentSlot::Coat) {
        EXPECT_TRUE(necklines.count(row.shape)) << row.identifier << " neckline " << row.shape;
        necklines_used.insert(row.shape);
      } else if (slot == GarmentSlot::Trousers) {
        // Trousers have no shape word in their table line, so the field must stay empty.
        EXPECT_EQ(row.shape, "") << row.identifier;
      } else {
        EXPECT_TRUE(words(shapes.at(slot).c_str()).count(row.shape)) << row.identifier << " shape " << row.shape;
        shapes_used.insert(row.shape);
      }
    }
    EXPECT_EQ(used, allowed) << ap::SLOT_PREFIXES[static_cast<std::size_t>(slot)];
    // Slots without a shape list are skipped, since at() would throw for them.
    if (shapes.count(slot)) {
      EXPECT_EQ(shapes_used, words(shapes.at(slot).c_str()));
    }
  }
  EXPECT_EQ(necklines_used, necklines);
  // Comparing counts is enough if the indices point into FABRIC_WORDS: as many distinct indices as
  // words means none is left over.
  EXPECT_EQ(fabrics_used.size(), ap::FABRIC_WORDS.size());
}

// Persian letters (U+0621..U+064A, the Persian additions and keheh/yeh),
// Persian digits, the zero-width non-joiner and spaces.
bool persian_code_point(char32_t c) {
  if (c == U' ' || c == 0x200C) return true;
  if (c >= 0x0621 && c <= 0x063A) return true;
  // The two excluded letters lie inside this range but look much like the Persian ones, which have
  // their own code points, 0x06A9 and 0x06CC, accepted below.
  if (c >= 0x0641 && c <= 0x064A) return c != 0x0643 && c != 0x064A;  // Arabic kaf and yeh are not Persian
  if (c >= 0x06F0 && c <= 0x06F9) return true;
  return c == 0x067E || c == 0x0686 || c == 0x0698 || c == 0x06A9 || c == 0x06AF || c == 0x06CC || c == 0x0622;
}

// Expects well-formed UTF-8 and does not check that following bytes are continuation bytes. The
// bytes D9 BE show the steps: D9 announces two bytes and leaves 0x19, which shifted by six and
// joined with 0x3E gives 0x067E.
std::vector<char32_t> decode_utf8(const std::string& s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
    // The mask strips the length bits of the lead byte: 0x1F for two bytes, 0x0F for three and
    // 0x07 for four.
    char32_t c = n == 1 ? b : b & (0x3F >> (n - 1));
    // The size test keeps a character cut off at the end of the text from reading past it.
    for (int k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += static_cast<std::size_t>(n);
  }
  return out;
}

TEST(ShippedCatalog, persian_labels_are_persian_script_and_distinct_within_a_slot) {
  for (std::size_t s = 0; s < ap::SLOT_COUNT; ++s) {
    // The set is made anew for each slot, so the same label may appear in two different slots.
    std::set<std::string> seen;
    for (const ap::GarmentSpec& row : ap::catalog_slot(static_cast<GarmentSlot>(s))) {
      // An empty label must stop the test, because front and back on an empty vector are
      // undefined.
      ASSERT_FALSE(row.name_fa.empty()) << row.identifier;
      const std::vector<char32_t> text = decode_utf8(row.name_fa);
      EXPECT_NE(text.front(), U' ') << row.identifier;
      EXPECT_NE(text.back(), U' ') << row.identifier;
      // The unary plus promotes the character to an integer, so the message shows its code point
      // in hexadecimal.
      for (char32_t c : text) EXPECT_TRUE(persian_code_point(c)) << row.identifier << " U+" << std::hex << +c;
      EXPECT_TRUE(seen.insert(row.name_fa).second) << row.identifier << " repeats a label";
    }
  }
}

}  // namespace
