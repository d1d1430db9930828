/*
 * Checks how catalog text is parsed and which malformed input stops the load. Tests of bad input
 * edit a private copy of one slot's built-in text through EditedTables, pass it to load_catalog
 * and compare the exact message. The others read the shared built-in catalog, and the last
 * compares appearance records with the garment data rows beneath them. Message texts are part of
 * what is fixed here, so rewording one in the loader means changing it here too.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "fw/color/color.hpp"
#include "fw/testing/fatal.hpp"
#include "kelvo/digitaltwin/apparel/catalog/garment_appearance.hpp"
#include "kelvo/digitaltwin/apparel/catalog/garment_catalog.hpp"

namespace {

namespace ap = kelvo::apparel;
using ap::GarmentSlot;

// The built-in tables with one slot's texts replaced, owned by the fixture.
struct EditedTables {
  GarmentSlot slot;
  ap::CatalogTables tables = ap::builtin_catalog_tables();
  // The initialisers of english and labels read slot and tables, so those two must stay declared
  // above them.
  std::string english{tables.english[static_cast<std::size_t>(slot)]};
  std::string labels{tables.labels[static_cast<std::size_t>(slot)]};

  explicit EditedTables(GarmentSlot s) : slot(s) {}
  // The views are set again on each call because an edit may have moved or resized the strings.
  // The result points into this object, which must outlive the load and must not be edited during
  // it.
  ap::CatalogTables get() {
    tables.english[static_cast<std::size_t>(slot)] = english;
    tables.labels[static_cast<std::size_t>(slot)] = labels;
    return tables;
  }
  // Replaces the first occurrence of `from` in the English text.
  void replace(const std::string& from, const std::string& to) {
    const std::size_t at = english.find(from);
    // A failed ASSERT leaves this helper but not the calling test, which would then carry on with
    // unedited text.
    ASSERT_NE(at, std::string::npos) << from;
    english.replace(at, from.size(), to);
  }
};

// A tolerance of 0, as the callers here pass, demands equal components.
void expect_near_vec(const fw::Vec3& a, const fw::Vec3& b, float tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// Ids count from 1 and the parsed row from 0, so BPK-50 gives row 49. The rejected ids cover
// missing or extra digits, signs, lower case, trailing space, numbers outside 1 to 50 and one too
// long for an integer.
TEST(GarmentCatalog, ids_parse_only_exactly_as_written) {
  EXPECT_EQ(ap::parse_garment_id("TOP-01"), (std::pair{GarmentSlot::Top, std::size_t{0}}));
  EXPECT_EQ(ap::parse_garment_id("BPK-50"), (std::pair{GarmentSlot::Backpack, std::size_t{49}}));
  EXPECT_EQ(ap::parse_garment_id("TRS-49"), (std::pair{GarmentSlot::Trousers, std::size_t{48}}));
  for (const char* id : {"TOP-1", "TOP-001", "TOP-+01", "top-01", "TOP01", "TOP-", "TOP-00", "TOP-51", "XYZ-01", "",
                         "TOP-01 ", "TOP--1", "TOP-99999999999999999999999"})
    EXPECT_FALSE(ap::parse_garment_id(id).has_value()) << '"' << id << '"';
}

TEST(GarmentCatalog, features_match_whole_entries_only) {
  const ap::GarmentSpec& tee = ap::catalog_slot(GarmentSlot::Top)[0];
  ASSERT_EQ(tee.features, "rib+boxy");
  EXPECT_TRUE(tee.has_feature("rib"));
  EXPECT_TRUE(tee.has_feature("boxy"));
  // The whole feature text is refused as well, since a match must be one entry between plus signs.
  for (const char* word : {"ri", "", "rib+boxy", "box"}) EXPECT_FALSE(tee.has_feature(word)) << word;
}

TEST(GarmentCatalog, colour_mixes_the_appearance_colour_and_an_empty_accent_darkens_it) {
  const ap::GarmentSpec& tee = ap::catalog_slot(GarmentSlot::Top)[0];
  const auto avg = ap::garment_appearance(0).average_color();
  const auto lin = [](std::uint8_t b) { return fw::srgb_to_linear(static_cast<float>(b) / 255.0f); };
  const fw::Vec3 base = ap::parse_hex_color("e4ded1");
  // The factor 0.27999997f is what 1.0f - 0.72f gives in float arithmetic, so the two weights add
  // up to one.
  EXPECT_FLOAT_EQ(tee.color.x, lin(avg[0]) * 0.72f + base.x * 0.27999997f);
  EXPECT_FLOAT_EQ(tee.color.y, lin(avg[1]) * 0.72f + base.y * 0.27999997f);
  EXPECT_FLOAT_EQ(tee.color.z, lin(avg[2]) * 0.72f + base.z * 0.27999997f);
  // The first row leaves its accent field empty, which selects the darkened main colour.
  EXPECT_EQ(tee.accent, tee.color * 0.65f);

  const ap::GarmentSpec* shell = ap::find_garment("BPK-44");
  ASSERT_NE(shell, nullptr);
  // A stated accent is converted to linear as it stands, with no appearance colour mixed in.
  expect_near_vec(shell->accent, {lin(0x2c), lin(0x56), lin(0xa7)}, 0.0f);
  // Backpacks are slot 5 and BPK-44 is row 43 within it, so the global index is 293.
  EXPECT_EQ(shell->appearance, 5u * 50u + 43u);
  EXPECT_EQ(shell->appearance, shell->row_index);
}

TEST(GarmentCatalog, hex_colours_accept_one_to_eight_digits_with_an_optional_plus) {
  const struct {
    const char* text;
    fw::Vec3 linear;
  } cases[] = {
      {"0000ff", {0.0f, 0.0f, 1.0f}},   {"FF", {0.0f, 0.0f, 1.0f}},        {"+ff", {0.0f, 0.0f, 1.0f}},
      {"ffffff", {1.0f, 1.0f, 1.0f}},   {"7f000000", {0.0f, 0.0f, 0.0f}},  {"00ff00", {0.0f, 1.0f, 0.0f}},
      // Nine digits but eight significant ones.
      {"0000000ff", {0.0f, 0.0f, 1.0f}},
  };
  // The digits form one number whose low three bytes are red, green and blue. Thus ff is pure
  // blue, and 7f000000 is black because its top byte is ignored.
  for (const auto& c : cases) expect_near_vec(ap::parse_hex_color(c.text), c.linear, 0.0f);
  // The nine digits of 123456789 are all significant and do not fit 32 bits, unlike the
  // zero-padded case above.
  for (const char* bad : {"", "+", "-", "-ff", "fg", "0x12", "123456789", " ff", "ff "})
    EXPECT_FATAL(ap::parse_hex_color(bad), std::string("garment colour \"") + bad + "\" is not a hexadecimal number");
}

TEST(GarmentCatalog, numbers_must_be_finite_and_within_zero_to_two) {
  {
    EditedTables t(GarmentSlot::Top);
    // The first match lies in the first row, so the edit lands on the hem height of TOP-01. The
    // value 2 itself is accepted, which makes the upper bound inclusive.
    t.replace("|.86,1.18,", "|2,1.18,");
    EXPECT_EQ(ap::load_catalog(t.get()).rows[0].upper().hem_height, 2.0f);
  }
  // The words nan and inf do parse as floats, so the range check is what must stop them; .8x6
  // below fails earlier, with a different message. Each value gets fresh tables because the
  // searched text is gone after one edit.
  for (const char* bad : {"2.01", "-0.5", "nan", "inf"}) {
    EditedTables t(GarmentSlot::Top);
    t.replace("|.86,1.18,", std::string("|") + bad + ",1.18,");
    EXPECT_FATAL(ap::load_catalog(t.get()),
                 std::string("assertion failed: garment TOP-01 value ") + bad + " is finite and within 0 to 2");
  }
  EditedTables t(GarmentSlot::Top);
  t.replace("|.86,1.18,", "|.8x6,1.18,");
  EXPECT_FATAL(ap::load_catalog(t.get()), "garment TOP-01: \".8x6\" is not a number");
}

TEST(GarmentCatalog, the_label_table_ends_the_walk_and_both_counts_are_checked) {
  {
    EditedTables t(GarmentSlot::Coat);
    // With 50 labels the walk ends before this 51st English row, which is ignored rather than
    // reported.
    t.english += "COA-51|Spare coat|wool|101010||.5,1.2,1,lapel,belt\n";
    const ap::Catalog catalog = ap::load_catalog(t.get());
    EXPECT_EQ(catalog.slot(GarmentSlot::Coat).size(), 50u);
    EXPECT_EQ(catalog.slot(GarmentSlot::Coat).back().identifier, "COA-50");
  }
  {
    EditedTables t(GarmentSlot::Coat);
    // Cutting from the last row's id to the end leaves 49 English rows against 50 labels.
    t.english.erase(t.english.rfind("COA-50"));
    EXPECT_FATAL(ap::load_catalog(t.get()), "garment table COA gives 49 rows, not 50");
  }
  {
    EditedTables t(GarmentSlot::Coat);
    // Here the labels are the short side, and the label count is reported instead of the row
    // count.
    t.labels.erase(t.labels.rfind("COA-50"));
    EXPECT_FATAL(ap::load_catalog(t.get()), "assertion `left == right` failed: label lines of COA\n  left: 49\n right: 50");
  }
  {
    // Carriage returns before the line ends are not part of the lines.
    EditedTables t(GarmentSlot::Coat);
    std::string crlf;
    for (char c : t.labels) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    t.labels = crlf;
    EXPECT_EQ(ap::load_catalog(t.get()).slot(GarmentSlot::Coat)[0].name_fa,
              ap::catalog_slot(GarmentSlot::Coat)[0].name_fa);
  }
}

TEST(GarmentCatalog, malformed_rows_stop_naming_the_fault) {
  const struct {
    const char* from;
    const char* to;
    const char* message;
  } cases[] = {
      {"|knit|e4ded1|", "|silk|e4ded1|", "unknown wardrobe fabric silk"},
      {"TOP-01|", "TOP-07|", "garment id TOP-07 does not number row 1 of TOP"},
      {"TOP-01|", "TOP-x1|", "garment id TOP-x1 does not number row 1 of TOP"},
      {"TOP-01|", "TOP|", "garment id \"TOP\" is shorter than four bytes"},
      {"TOP-01|Boxy heavyweight tee|knit|e4ded1||.86,1.18,.46,crew,rib+boxy",
       "TOP-01|Boxy heavyweight tee|knit|e4ded1|.86,1.18,.46,crew,rib+boxy",
       "garment TOP-01 has fewer than six fields"},
      {".86,1.18,.46,crew,rib+boxy", ".86,1.18,.46,crew", "garment TOP-01 has fewer than five ',' pieces"},
      {"|e4ded1|", "|e4-ed1|", "garment colour \"e4-ed1\" is not a hexadecimal number"},
  };
  // Each case changes one thing in the first row, so the message can be tied to that fault.
  // Dropping one bar, for instance, removes the empty accent field and leaves five fields.
  for (const auto& c : cases) {
    EditedTables t(GarmentSlot::Top);
    t.replace(c.from, c.to);
    EXPECT_FATAL(ap::load_catalog(t.get()), c.message);
  }
  {
    EditedTables t(GarmentSlot::Top);
    // The replacement stops before the newline, so the later labels keep their line positions.
    t.labels.replace(0, t.labels.find('\n'), "TOP-01|");
    EXPECT_FATAL(ap::load_catalog(t.get()), "assertion failed: name_fa of TOP-01 is not empty");
  }
  {
    EditedTables t(GarmentSlot::Top);
    t.labels.replace(0, t.labels.find('\n'), "TOP-02|x");
    EXPECT_FATAL(ap::load_catalog(t.get()), "garment label line TOP-02 does not match TOP-01");
  }
}

TEST(GarmentCatalog, concurrent_first_callers_share_one_catalog) {
  std::vector<std::thread> threads;
  // The vector has its full size before any thread starts, so each thread writes its own element
  // and nothing is reallocated.
  std::vector<const ap::GarmentSpec*> seen(8, nullptr);
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = ap::catalog_slot(GarmentSlot::Hat).data(); });
  // Joining first makes the threads' writes visible to the reads below.
  for (std::thread& t : threads) t.join();
  // Equal data pointers show one shared catalog, where equal contents could come from several
  // copies.
  for (const ap::GarmentSpec* p : seen) EXPECT_EQ(p, ap::catalog_slot(GarmentSlot::Hat).data());
  EXPECT_EQ(ap::catalog_rows().rows.size(), 300u);
  // Three slots of 50 rows precede the shoes, so global row 150 is the first shoe.
  EXPECT_EQ(ap::catalog_rows().row(150)->identifier, "SHO-01");
}

TEST(GarmentAppearance, records_are_views_of_the_garment_data_rows) {
  for (std::uint64_t i : {0u, 151u, 299u}) {
    const ap::GarmentAppearance a = ap::garment_appearance(i);
    const auto row = kelvo::garments::garment_data_row(static_cast<std::uint32_t>(i));
    // Comparing addresses rather than contents proves that the record views the row's bytes
    // instead of copying them.
    EXPECT_EQ(a.bytes.data(), row.bytes);
    EXPECT_EQ(a.average_color(), row.base_color());
    // A tweak byte of 128 means a scale of 1.0, and 64 would mean 0.5.
    EXPECT_EQ(a.roughness_scale(), static_cast<float>(row.material_tweaks()[2]) / 128.0f);
    // The 64 texture starts right after the 128 by 128 elements of the larger one.
    EXPECT_EQ(a.texture_64().data(), row.texture().data() + 128 * 128);
    EXPECT_EQ(a.palette().data(), row.palette().data());
  }
  EXPECT_EQ(ap::garment_appearance_block().size(), 300u * 22637u);
  // Index 299 is the last valid record, so 300 is the first that must stop.
  EXPECT_FATAL(ap::garment_appearance(300), "garment appearance record 300 is past the 300 records");
}

}  // namespace
