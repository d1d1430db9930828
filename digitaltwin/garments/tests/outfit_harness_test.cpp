// The outfit harness: the outfit context from the worn rows, the body with
// the scalp chart's head pivot, and the catalog rows with their coverage.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "fw/color/color.hpp"
#include "kelvo/digitaltwin/garments/garment_data.hpp"
#include "kelvo/digitaltwin/garments/outfit_context.hpp"
#include "catalog_rows.hpp"
#include "kelvo/digitaltwin/hair/scalp_chart.hpp"

namespace kelvo::garments {
namespace {

// The id must be in the catalog: catalog_row returns nullptr for an unknown one, and the pointer
// is dereferenced here without a check.
const GarmentSpec& row(const char* id) { return *testing::catalog_row(id); }

TEST(OutfitContext, layers_from_the_worn_rows_table) {
  const GarmentSpec &top = row("TOP-01"), &puffer = row("COA-16"), &maxi = row("COA-01");
  const GarmentSpec &jeans = row("TRS-01"), &boot = row("SHO-33"), &court = row("SHO-01");

  // With nothing worn, top_layer still has a base of 0.021, while the coat, boot and collar values
  // are zero.
  const OutfitContext empty = apparel::outfit_context({});
  EXPECT_FALSE(empty.trousers);
  EXPECT_FALSE(empty.top);
  EXPECT_EQ(empty.top_layer, 0.021f);
  EXPECT_EQ(empty.coat_layer, 0.0f);
  EXPECT_EQ(empty.boot_top, 0.0f);
  EXPECT_EQ(empty.shoe_collar, 0.0f);

  const OutfitContext top_only = apparel::outfit_context({.top = &top, .trousers = &jeans, .shoes = &court});
  ASSERT_TRUE(top_only.top);
  // The order is hem height, ease, sleeve length, the same three numbers the tee's upper() record
  // holds.
  EXPECT_EQ(*top_only.top, (std::array<float, 3>{0.86f, 1.18f, 0.46f}));
  // Ease above 1 becomes thickness: (1.18 - 1) * 0.145 = 0.0261, plus 0.032 gives 0.0581. With no
  // coat worn, coat_layer takes the same 0.0261 plus 0.012, so 0.0381.
  EXPECT_FLOAT_EQ(top_only.top_layer, 0.18f * 0.145f + 0.032f);
  EXPECT_FLOAT_EQ(top_only.coat_layer, 0.18f * 0.145f + 0.012f);
  EXPECT_EQ(top_only.coat_third, 0.0f);
  // Trousers are carried as their index in the whole catalog, not within their slot; 100 is
  // TRS-01.
  EXPECT_EQ(top_only.trousers, std::optional<std::uint32_t>(100u));
  EXPECT_EQ(top_only.boot_top, 0.0f);  // a shaft of 0.057 is no boot
  EXPECT_FLOAT_EQ(top_only.shoe_collar, 0.057f + 0.015f);

  const OutfitContext layered = apparel::outfit_context({.top = &top, .coat = &puffer, .shoes = &boot});
  // A coat over a top stacks on it: its own ease gives 0.34 * 0.145 = 0.0493, then the top's layer
  // and a gap of 0.018 are added.
  EXPECT_FLOAT_EQ(layered.coat_layer, (1.34f - 1.0f) * 0.145f + layered.top_layer + 0.018f);
  EXPECT_EQ(layered.coat_third, 1.0f);
  // The boot's shaft height of 0.425 gives boot_top, but its collar comes from the separate 0.126,
  // so the two values must not be derived from each other.
  EXPECT_FLOAT_EQ(layered.boot_top, 0.425f + 0.026f);
  EXPECT_FLOAT_EQ(layered.shoe_collar, 0.126f + 0.015f);
  EXPECT_FALSE(layered.double_tailored_coat);

  const OutfitContext maxi_alone = apparel::outfit_context({.coat = &maxi});
  EXPECT_TRUE(maxi_alone.double_tailored_coat);
  // Without a top the coat sits on the 0.021 base and the 0.018 gap is not added: 0.0319 + 0.021 =
  // 0.0529.
  EXPECT_FLOAT_EQ(maxi_alone.coat_layer, 0.22f * 0.145f + 0.021f);
  // An openknit coat hides nothing under it.
  GarmentSpec openknit = maxi;
  openknit.fabric = 2;
  EXPECT_EQ(apparel::outfit_context({.coat = &openknit}).coat_third, 0.0f);
  // A top slot holding a row of another kind is no top.
  EXPECT_FALSE(apparel::outfit_context({.top = &jeans}).top);
}

TEST(FitBody, head_pivot_comes_from_the_scalp_chart) {
  const auto& fits = digitaltwin::hair::builtin_fits();
  for (const std::uint8_t sex : {0, 1}) {
    // Called without a pivot, fit_body takes the one the chart holds for that sex; the last check
    // shows that a pivot passed in replaces it.
    const FitBody body = fit::fit_body(sex);
    EXPECT_EQ(body.female, sex);
    EXPECT_EQ(body.head_pivot, fits.by_sex(sex != 0).pivot_m);
  }
  EXPECT_EQ(fit::fit_body(0, {1.0f, 2.0f, 3.0f}).head_pivot, (fw::Vec3{1.0f, 2.0f, 3.0f}));
}

// The parser picks each row's record from its slot, in kind order; a reader
// that asks a row for another kind's numbers ends the process rather than
// build from a zero.
TEST(CatalogRows, every_row_holds_its_kinds_numbers_and_a_read_as_another_kind_stops) {
  // Covers slots 0 to 5. The variant's index must equal the row's kind, so reordering the
  // alternatives of numbers without renumbering the kinds fails here.
  for (std::uint8_t s = 0; s < 6; ++s)
    for (const GarmentSpec* spec : testing::catalog_rows_of_slot(static_cast<GarmentSlot>(s)))
      EXPECT_EQ(spec->numbers.index(), static_cast<std::size_t>(spec->kind)) << spec->identifier;
  // The read runs in a child process, which must exit with code 101 and print the message; the
  // test process itself carries on.
  EXPECT_EXIT(static_cast<void>(row("SHO-33").upper()), ::testing::ExitedWithCode(101),
              "garment SHO-33 has no top or coat numbers");
  EXPECT_EXIT(static_cast<void>(row("TOP-01").trousers()), ::testing::ExitedWithCode(101),
              "garment TOP-01 has no trousers numbers");
}

TEST(CatalogRows, telling_rows_read_as_the_catalog_reads_them) {
  const GarmentSpec& tee = row("TOP-01");
  EXPECT_EQ(tee.slot, 0);
  EXPECT_EQ(tee.kind, 0);
  EXPECT_EQ(tee.row_index, 0);
  EXPECT_EQ(tee.fabric, 1);
  EXPECT_EQ(tee.shape, "crew");
  EXPECT_EQ(tee.features, "rib+boxy");
  EXPECT_EQ(tee.upper().hem_height, 0.86f);
  EXPECT_EQ(tee.upper().ease, 1.18f);
  EXPECT_EQ(tee.upper().sleeve_length, 0.46f);
  const auto base = garment_data_row(0).base_color();
  // Catalog colours are sRGB bytes, while specs hold linear floats, so each byte is scaled to 0..1
  // and then converted.
  const auto lin = [](int byte) { return fw::srgb_to_linear(static_cast<float>(byte) / 255.0f); };
  // The base colour is mixed 72 to 28 with a fixed tint, after conversion to linear. The odd
  // literal is what 1 - 0.72 gives in float; 0.28f is a different float and could break the exact
  // comparison.
  EXPECT_EQ(tee.color, fw::Vec3(lin(base[0]), lin(base[1]), lin(base[2])) * 0.72f +
                           fw::Vec3(lin(0xe4), lin(0xde), lin(0xd1)) * 0.27999997f);
  EXPECT_EQ(tee.accent, tee.color * 0.65f);
  const GarmentSpec& shell = row("BPK-44");
  EXPECT_EQ(shell.row_index, 293);
  EXPECT_EQ(shell.kind, 4);
  EXPECT_EQ(shell.shape, "box");
  EXPECT_EQ(shell.accent, fw::Vec3(lin(0x2c), lin(0x56), lin(0xa7)));
  const GarmentSpec& shorts = row("TRS-49");
  EXPECT_EQ(shorts.kind, 1);
  EXPECT_EQ(shorts.trousers().hem_ease, 1.26f);
  EXPECT_TRUE(shorts.shape.empty());
  EXPECT_EQ(testing::catalog_row("TOP-99"), nullptr);
  const GarmentCatalog catalog = testing::catalog();
  EXPECT_EQ(catalog.rows.size(), 300u);
  // Row indices start at zero and run on across the slots, so the first trousers row is 100 and
  // the next 101.
  EXPECT_EQ(catalog.row(100)->identifier, "TRS-01");
  EXPECT_EQ(catalog.row(101)->identifier, "TRS-02");
  EXPECT_EQ(catalog.row(101)->kind, 1);
  const auto outfit = testing::demo_outfit();
  EXPECT_EQ(outfit[5]->identifier, "BPK-19");
}

TEST(CatalogRows, upper_rows_cover_every_word_and_both_ends_of_the_ranges) {
  const std::set<std::string> necklines = {"crew", "collar", "square", "halter", "cowl", "open", "v", "mock",
                                           "camp", "boat",   "funnel", "hood",   "one",  "wrap", "lapel"};
  const std::set<std::string> top_words = {
      "belt",      "boxpleat", "boxy",   "buttons", "cable",  "cuff",  "diagonal",   "drape",    "draw",   "embroidery",
      "fivebutton", "halfplacket", "hidden", "inset", "muscle", "openknit", "panel", "peplum", "pleat",  "pocket",
      "pockets",   "points",   "polo",   "puff",    "quilt",  "racer", "raglan",     "rib",      "ringer", "shirttail",
      "shrug",     "slit",     "straps", "stripe",  "threebutton", "twist", "twobutton", "yoke", "zip"};
  const std::set<std::string> coat_words = {
      "backpleats", "belt",    "boxy",  "broadlapel", "buttons",  "cape",    "cuff",   "diagonal", "double",
      "draw",       "embroidery", "halfplacket", "hidden", "onebutton", "panel", "peak", "pleat", "pockets",
      "puffer",     "quilt",   "raglan", "rib",       "ringer",   "shawl",   "slimlapel", "slit", "storm",
      "stripe",     "tailored", "threebutton", "toggles", "twobutton", "unfastened", "vent", "welt", "yoke", "zip"};
  struct Range {
    float lo, hi;
  };
  // Checks one slot in both directions: each listed word must be used by some row, and each used
  // word must be listed. The range ends must be reached exactly, not merely respected. Necklines
  // are only collected here, because the list is compared after both slots have added theirs.
  const auto check = [&](GarmentSlot slot, const std::set<std::string>& words, Range hem, Range ease,
                         std::set<std::string>& necks) {
    std::set<std::string> seen;
    // The seeds lie outside the expected ranges, so the first row replaces them; a slot without
    // rows would leave them in place and fail the checks.
    float h0 = 9, h1 = -9, e0 = 9, e1 = -9, s0 = 9, s1 = -9;
    for (const GarmentSpec* s : testing::catalog_rows_of_slot(slot)) {
      necks.insert(s->shape);
      std::size_t start = 0;
      // Splits on '+': "rib+boxy" gives "rib" from 0 to 3, then "boxy" from 4 to 8, and start
      // becomes 9, which ends the loop. The <= lets an empty list yield one empty word, which is
      // not in the set, so a row without features fails.
      while (start <= s->features.size()) {
        const std::size_t plus = std::min(s->features.find('+', start), s->features.size());
        seen.insert(s->features.substr(start, plus - start));
        start = plus + 1;
      }
      const UpperNumbers& u = s->upper();
      h0 = std::min(h0, u.hem_height), h1 = std::max(h1, u.hem_height);
      e0 = std::min(e0, u.ease), e1 = std::max(e1, u.ease);
      s0 = std::min(s0, u.sleeve_length), s1 = std::max(s1, u.sleeve_length);
    }
    for (const std::string& w : words) EXPECT_TRUE(seen.count(w)) << "no catalog row uses " << w;
    for (const std::string& w : seen) EXPECT_TRUE(words.count(w)) << w << " is not a word of the slot";
    EXPECT_EQ(h0, hem.lo);
    EXPECT_EQ(h1, hem.hi);
    EXPECT_EQ(e0, ease.lo);
    EXPECT_EQ(e1, ease.hi);
    // Both slots must contain a sleeveless row and one with the longest sleeve, so these ends are
    // not parameters.
    EXPECT_EQ(s0, 0.0f);
    EXPECT_EQ(s1, 1.03f);
  };
  std::set<std::string> necks;
  check(GarmentSlot::Top, top_words, {0.58f, 1.11f}, {1.03f, 1.20f}, necks);
  check(GarmentSlot::Coat, coat_words, {0.14f, 0.97f}, {1.18f, 1.41f}, necks);
  // Compared once for both slots together: a neckline may appear on tops alone or coats alone, but
  // an unlisted one fails.
  EXPECT_EQ(necks, necklines);
}

TEST(CatalogRows, trouser_rows_cover_every_word_fabric_mix_and_both_ends_of_the_ranges) {
  const std::set<std::string> words = {"buttons", "cargo", "draw",    "fly",   "forwardpleat", "liner",
                                       "loops",   "panel", "pleat",   "pockets", "quilt",      "rib",
                                       "slit",    "straight", "stripe", "zip"};
  // Words are also sorted by whether the row's fabric is 5, since the shared ones are checked for
  // each group below.
  std::set<std::string> seen, denim, other;
  bool both_pleats = false;
  float lo[4] = {9, 9, 9, 9}, hi[4] = {-9, -9, -9, -9};
  for (const GarmentSpec* s : testing::catalog_rows_of_slot(GarmentSlot::Trousers)) {
    std::size_t start = 0;
    while (start <= s->features.size()) {
      const std::size_t plus = std::min(s->features.find('+', start), s->features.size());
      const std::string w = s->features.substr(start, plus - start);
      seen.insert(w);
      (s->fabric == 5 ? denim : other).insert(w);
      start = plus + 1;
    }
    // One row must carry both entries at once. has_feature has to match whole entries, or
    // "forwardpleat" alone would also count as "pleat".
    both_pleats |= s->has_feature("forwardpleat") && s->has_feature("pleat");
    const TrousersNumbers& t = s->trousers();
    // This order fixes what the indices of lo and hi mean in the checks at the end: waist height,
    // hem height, leg ease, hem ease.
    const float n[4] = {t.waist_height, t.hem_height, t.leg_ease, t.hem_ease};
    for (int i = 0; i < 4; ++i) lo[i] = std::min(lo[i], n[i]), hi[i] = std::max(hi[i], n[i]);
  }
  EXPECT_EQ(seen, words);
  EXPECT_TRUE(both_pleats);
  // These five must occur both with and without denim, so that each combination has a catalog row.
  for (const char* w : {"fly", "draw", "loops", "pockets", "cargo"}) {
    EXPECT_TRUE(denim.count(w)) << "no denim row with " << w;
    EXPECT_TRUE(other.count(w)) << "no other row with " << w;
  }
  EXPECT_EQ(lo[0], 0.96f);
  EXPECT_EQ(hi[0], 1.04f);
  EXPECT_EQ(lo[1], 0.065f);
  EXPECT_EQ(hi[1], 0.59f);
  EXPECT_EQ(lo[2], 1.015f);
  EXPECT_EQ(hi[2], 1.64f);
  EXPECT_EQ(lo[3], 1.02f);
  EXPECT_EQ(hi[3], 1.72f);
}

}  // namespace
}  // namespace kelvo::garments
