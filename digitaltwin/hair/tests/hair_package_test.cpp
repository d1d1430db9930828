/*
 * Checks the JSON reader of the hair package, the rules applied after reading, and the content of
 * the built-in package. Reader tests start from the small valid text SMALL and change one piece of
 * it with replaced, then look at the parsed fields or at the kind, message and position of the
 * error. Reading and consistency are separate steps: from_json accepts SMALL although its card
 * names guide 4 and the guide list is empty, while first_consistency_failure judges a package that
 * has already been read. The built-in tests pin sizes and layout that a change of the asset would
 * alter.
 */
#include "kelvo/digitaltwin/hair/hair_package.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw/testing/fatal.hpp"

namespace kelvo::digitaltwin::hair {
namespace {

// A small valid package: one scalp vertex, a "side" group with one card of
// two vertices, no definitions and no guides (the reader checks shape only).
const std::string SMALL =
    "{\"version\": 1, \"asset\": \"short01\", \"revision\": 3,\n"
    " \"guide_method\": {\"any\": [1, \"value\", null]},\n"
    " \"scalp\": {\"vertices\": [{\"position\": [0, 1, 0], \"normal\": [0, 1, 0], \"uv\": [0.5, 0.5]}],"
    " \"indices\": [0, 0, 0]},\n"
    " \"groups\": {\"side\": {\"vertices\": [{\"position\": [0, 1, 0], \"normal\": [0, 0, 1], \"uv\": [0, 1],"
    " \"tangent\": [1, 0, 0, 1], \"guide\": 4, \"along\": 1}, [[1, 2, 3], [0, 0, 1], [1, 1]]],"
    " \"indices\": [0, 1, 1], \"cards\": [[4, 0, 2, 0, 3]], \"card_count\": 1}},\n"
    " \"definitions\": {},\n"
    " \"guides\": []}\r\n";

// Changes the first match only, so a pattern that occurs several times hits the earliest one, such
// as the scalp's uv before that of a group. A pattern that is not found fails the test here,
// because the unchanged text would otherwise be read as if it had been edited.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Line and 1-based column of byte `offset`.
std::pair<std::uint32_t, std::uint32_t> position_of(const std::string& text, std::size_t offset) {
  std::uint32_t line = 1;
  std::size_t start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      start = i + 1;
    }
  }
  return {line, static_cast<std::uint32_t>(offset - start + 1)};
}

TEST(HairPackage, small_document_reads_every_form) {
  auto read = HairPackage::from_json(SMALL);
  ASSERT_TRUE(read) << read.error().to_string();
  const HairPackage& p = *read;
  EXPECT_EQ(p.version, 1u);
  EXPECT_EQ(p.revision, 3u);
  ASSERT_EQ(p.scalp.vertices.size(), 1u);
  // Optional vertex fields that the text leaves out stay empty and are not filled with a default,
  // so a missing guide can be told from guide 0.
  EXPECT_FALSE(p.scalp.vertices[0].tangent);
  EXPECT_FALSE(p.scalp.vertices[0].guide);
  EXPECT_FALSE(p.scalp.vertices[0].along);
  const HairGroupData& side = p.groups.at("side");
  ASSERT_EQ(side.vertices.size(), 2u);
  EXPECT_EQ(side.vertices[0].along, 1.0f);  // an integer where a float is expected
  EXPECT_EQ(side.vertices[0].guide, 4u);
  // A vertex in array form that stops after uv: the optional fields are none.
  EXPECT_EQ(side.vertices[1].position, (fw::Vec3{1, 2, 3}));
  EXPECT_FALSE(side.vertices[1].tangent);
  EXPECT_FALSE(side.vertices[1].guide);
  // A card in array form.
  ASSERT_EQ(side.cards.size(), 1u);
  // Array elements are taken by place: in [4, 0, 2, 0, 3] the first is the guide, the third the
  // vertex count and the fifth the index count.
  EXPECT_EQ(side.cards[0].guide, 4u);
  EXPECT_EQ(side.cards[0].vertex_count, 2u);
  EXPECT_EQ(side.cards[0].index_count, 3u);
}

// Covers input that is accepted although it looks irregular. Map keys such as "side" may repeat
// and the last one wins, whereas a repeated struct field such as "asset" is an error in the
// refusal test.
TEST(HairPackage, value_forms_and_maps) {
  // "guide": null reads as none.
  auto p = HairPackage::from_json(replaced(SMALL, "\"guide\": 4", "\"guide\": null"));
  ASSERT_TRUE(p) << p.error().to_string();
  EXPECT_FALSE(p->groups.at("side").vertices[0].guide);

  // A repeated map key replaces the earlier value without an error.
  p = HairPackage::from_json(replaced(
      SMALL, "\"definitions\": {}",
      "\"definitions\": {\"side\": [\"a\", 1, 1, 1, 1, 1, 1, 0.5], \"side\": [\"b\", 2, 2, 2, 2, 2, 2, 0.25]}"));
  ASSERT_TRUE(p) << p.error().to_string();
  ASSERT_EQ(p->definitions.size(), 1u);
  EXPECT_EQ(p->definitions.at("side").root_region, "b");
  EXPECT_EQ(p->definitions.at("side").visual_density, 0.25f);

  // Empty groups map reads; map keys iterate in byte order.
  p = HairPackage::from_json(
      replaced(SMALL, "\"definitions\": {}",
               "\"definitions\": {\"side\": [\"s\", 0, 0, 0, 0, 0, 0, 1], \"fringe\": [\"f\", 0, 0, 0, 0, 0, 0, 1], "
               "\"crown\": [\"c\", 0, 0, 0, 0, 0, 0, 1], \"back\": [\"b\", 0, 0, 0, 0, 0, 0, 1]}"));
  ASSERT_TRUE(p) << p.error().to_string();
  std::vector<std::string> order;
  for (const auto& [name, d] : p->definitions) order.push_back(name);
  EXPECT_EQ(order, (std::vector<std::string>{"back", "crown", "fringe", "side"}));

  // White space after the document is fine.
  EXPECT_TRUE(HairPackage::from_json(SMALL + " \t\r\n  \n"));
}

TEST(HairPackage, refusals_report_kind_message_and_position) {
  struct Case {
    const char* what;
    std::string text;
    std::string at;  // the text the error position points at (first occurrence)
    ReadErrorKind kind;
    std::string message;
  };
  // With two required fields gone the reader must still give one predictable message. The lack
  // shows only when the object closes, so the position is that of the final brace.
  const std::string no_asset_no_guides =
      replaced(replaced(SMALL, "\"asset\": \"short01\", ", ""), ",\n \"guides\": []", "");
  // The added key comes after the original asset, so the first occurrence of "asset": "x" is the
  // repeated one, and the error must point at its opening quote.
  const std::string twice_asset = replaced(SMALL, "\"revision\"", "\"asset\": \"x\", \"revision\"");
  const Case cases[] = {
      {"version with fraction", replaced(SMALL, "\"version\": 1", "\"version\": 1.0"), "1.0",
       ReadErrorKind::InvalidType, "invalid type: floating point `1.0`, expected u32"},
      {"negative version", replaced(SMALL, "\"version\": 1", "\"version\": -1"), "-1", ReadErrorKind::InvalidValue,
       "invalid value: integer `-1`, expected u32"},
      {"version of 2^32", replaced(SMALL, "\"version\": 1", "\"version\": 4294967296"), "4294967296",
       ReadErrorKind::InvalidValue, "invalid value: integer `4294967296`, expected u32"},
      {"short uv", replaced(SMALL, "\"uv\": [0.5, 0.5]", "\"uv\": [0.5]"), "]}], \"indices\"",
       ReadErrorKind::InvalidLength, "invalid length 1, expected an array of 2 numbers"},
      {"long tangent", replaced(SMALL, "[1, 0, 0, 1]", "[1, 0, 0, 1, 0]"), "0], \"guide\"",
       ReadErrorKind::TrailingCharacters, "trailing characters"},
      {"both asset and guides missing: asset reported", no_asset_no_guides, "}\r\n", ReadErrorKind::MissingField,
       "missing field `asset`"},
      {"asset given twice fails at the second", twice_asset, "\"asset\": \"x\"", ReadErrorKind::DuplicateField,
       "duplicate field `asset`"},
      {"trailing x", SMALL + "x", "x", ReadErrorKind::TrailingCharacters, "trailing characters"},
      {"card array too short", replaced(SMALL, "[[4, 0, 2, 0, 3]]", "[[4, 0, 2, 0]]"), "]], \"card_count\"",
       ReadErrorKind::InvalidLength, "invalid length 4, expected struct HairCardRange with 5 elements"},
      {"card array too long", replaced(SMALL, "[[4, 0, 2, 0, 3]]", "[[4, 0, 2, 0, 3, 9]]"), "9]]",
       ReadErrorKind::TrailingCharacters, "trailing characters"},
      {"vertex array without uv", replaced(SMALL, "[[1, 2, 3], [0, 0, 1], [1, 1]]", "[[1, 2, 3], [0, 0, 1]]"),
       "]], \"indices\": [0, 1", ReadErrorKind::InvalidLength,
       "invalid length 2, expected struct HairVertex with 6 elements"},
      {"string where a list goes", replaced(SMALL, "\"guides\": []", "\"guides\": \"none\""), "\"none\"",
       ReadErrorKind::InvalidType, "invalid type: string \"none\", expected a sequence"},
      {"not JSON", "hair", "hair", ReadErrorKind::Syntax, "expected value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = HairPackage::from_json(c.text);
    // This stops the test if the text was read after all, since error() below needs a failed
    // result.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind) << r.error().to_string();
    EXPECT_EQ(r.error().message, c.message);
    // The expected position is worked out from the text, so the table stays right when SMALL gets
    // longer or its lines are split differently.
    const auto at = c.text.find(c.at);
    ASSERT_NE(at, std::string::npos);
    const auto [line, column] = position_of(c.text, at);
    EXPECT_EQ(r.error().line, line);
    EXPECT_EQ(r.error().column, column);
  }
}

TEST(HairPackage, nesting_is_limited_to_127_levels) {
  // The levels are nested arrays inside guide_method, which takes any JSON value, so nothing but
  // the depth can make this document fail. With 126 arrays the depth is 127, with 127 it is 128.
  auto nested = [](int levels) {
    return replaced(SMALL, "\"guide_method\": {\"any\": [1, \"value\", null]}",
                    "\"guide_method\": " + std::string(static_cast<std::size_t>(levels), '[') +
                        std::string(static_cast<std::size_t>(levels), ']'));
  };
  // The document itself is level 1, so 126 more levels still read.
  EXPECT_TRUE(HairPackage::from_json(nested(126)));
  auto r = HairPackage::from_json(nested(127));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ReadErrorKind::RecursionLimit);
}

TEST(HairPackage, builtin_reads_and_passes_every_rule) {
  const std::string_view text = builtin_hair_package_text();
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  // The text is read here once more, apart from builtin_hair_package(), so that a read error is
  // printed with its position before the shared package is used.
  auto read = HairPackage::from_json(text);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(first_consistency_failure(*read), std::nullopt);
  const HairPackage& p = builtin_hair_package();
  EXPECT_EQ(p.version, 1u);
  EXPECT_EQ(p.asset, "short01");
  EXPECT_EQ(p.guides.size(), 199u);
  std::vector<std::string> order;
  for (const auto& [name, g] : p.groups) order.push_back(name);
  // The groups come out in byte order of their names, whatever order the document lists them in.
  EXPECT_EQ(order, (std::vector<std::string>{"back", "crown", "fringe", "side"}));
  EXPECT_EQ(p.definitions.size(), 4u);
  EXPECT_EQ(p.definitions.at("crown").root_region, "vertex scalp");
  EXPECT_EQ(p.definitions.at("side").stiffness, 0.66f);
}

TEST(HairPackage, builtin_has_the_stated_sizes) {
  const HairPackage& p = builtin_hair_package();
  EXPECT_EQ(p.scalp.vertices.size(), 1331u);
  EXPECT_EQ(p.scalp.indices.size(), 6600u);
  struct Size {
    const char* group;
    std::size_t vertices, indices, cards;
  };
  // The card counts add up to the guide count: 11 + 51 + 57 + 80 = 199.
  for (const Size& want : {Size{"fringe", 148, 408, 11}, Size{"side", 494, 1236, 51}, Size{"back", 456, 1026, 57},
                           Size{"crown", 748, 1764, 80}}) {
    SCOPED_TRACE(want.group);
    const HairGroupData& g = p.groups.at(want.group);
    EXPECT_EQ(g.vertices.size(), want.vertices);
    EXPECT_EQ(g.indices.size(), want.indices);
    EXPECT_EQ(g.cards.size(), want.cards);
    std::size_t guides = 0;
    // The comparison adds 1 for a guide of this group and 0 otherwise. A group must own as many
    // guides as it has cards.
    for (const HairGuideData& guide : p.guides) guides += guide.group == want.group;
    EXPECT_EQ(guides, want.cards);
    for (const HairCardRange& card : g.cards) {
      EXPECT_GE(card.vertex_count, 8u);
      EXPECT_LE(card.vertex_count, 28u);
    }
  }
  ASSERT_FALSE(p.guides.empty());
  EXPECT_EQ(p.guides.front().source_component, 0u);
  // Source components rise along the guide list, so the last one is also the largest. It stays
  // below the limit of 2984 that the consistency rules set.
  EXPECT_EQ(p.guides.back().source_component, 2974u);
}

TEST(HairPackage, builtin_has_the_untested_package_properties) {
  const HairPackage& p = builtin_hair_package();
  for (const HairVertex& v : p.scalp.vertices) {
    EXPECT_FALSE(v.tangent || v.guide || v.along);
  }
  // Counts how many cards name each guide. It is filled across the four groups and checked after
  // the loop, as a guide could be named from more than one of them.
  std::vector<int> cards_per_guide(p.guides.size(), 0);
  for (const auto& [name, g] : p.groups) {
    // The cards must lie one after another in both arrays, with no gap and no overlap. Each card
    // has to start where the previous one ended, and after the last card the running sums must
    // equal the array sizes.
    std::uint64_t next_vertex = 0, next_index = 0;
    for (const HairCardRange& card : g.cards) {
      EXPECT_EQ(card.vertex_start, next_vertex);
      EXPECT_EQ(card.index_start, next_index);
      EXPECT_EQ(card.index_count % 3, 0u);
      next_vertex += card.vertex_count;
      next_index += card.index_count;
      // The guide number is used as an index in the next two statements, so a bad one has to end
      // the test here.
      ASSERT_LT(card.guide, p.guides.size());
      EXPECT_EQ(p.guides[card.guide].group, name);
      ++cards_per_guide[card.guide];
      // Indices count from the start of the group, not of the card. A card with vertex_start 8 and
      // vertex_count 8 may use 8 to 15, so no triangle joins two cards.
      for (std::uint64_t i = card.index_start; i < card.index_start + card.index_count; ++i) {
        EXPECT_GE(g.indices[i], card.vertex_start);
        EXPECT_LT(g.indices[i], card.vertex_start + card.vertex_count);
      }
    }
    EXPECT_EQ(next_vertex, g.vertices.size());
    EXPECT_EQ(next_index, g.indices.size());
    for (const HairVertex& v : g.vertices) {
      // The three optional fields are dereferenced below, so the test must stop if one is empty.
      ASSERT_TRUE(v.tangent && v.guide && v.along);
      EXPECT_GE(*v.along, 0.0f);
      EXPECT_LE(*v.along, 1.0f);
      EXPECT_EQ(v.tangent->w, 1.0f);
      EXPECT_NEAR(v.normal.length(), 1.0f, 1e-5f);
      EXPECT_NEAR((fw::Vec3{v.tangent->x, v.tangent->y, v.tangent->z}).length(), 1.0f, 1e-5f);
    }
  }
  // One card for each guide: a count of 0 would be a guide without a card, and 2 a guide shared by
  // two cards.
  for (int n : cards_per_guide) EXPECT_EQ(n, 1);
  for (std::size_t i = 0; i < p.guides.size(); ++i) {
    const auto& pts = p.guides[i].points;
    // The middle point lies halfway between the outer two, so a guide starts out as a straight
    // line with two equal parts.
    EXPECT_EQ(pts[1], (pts[0] + pts[2]) * 0.5f);
    // Strictly rising, so no source component appears twice.
    if (i > 0) {
      EXPECT_GT(p.guides[i].source_component, p.guides[i - 1].source_component);
    }
  }
}

TEST(HairPackage, consistency_rules_name_the_first_failure) {
  // A copy, because the cases change packages and the built-in one is handed out by reference to
  // other tests as well.
  const HairPackage good = builtin_hair_package();
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing. Each one damages a
    // single thing in the package it is given.
    void (*spoil)(HairPackage&);
    std::string message;
  };
  // Messages carry the actual numbers, for example 52 cards counted but 51 listed for "side".
  // Clearing the groups removes all four, and the message names "fringe", so the check follows an
  // order of its own and not that of the map, which would begin with "back". NaN has a case to
  // itself because comparisons such as < and > are false for it, so a check that looks only for
  // values too low or too high would let it pass.
  const Case cases[] = {
      {"version", [](HairPackage& p) { p.version = 2; }, "hair package version 2 is not 1"},
      {"asset", [](HairPackage& p) { p.asset = "long02"; }, "hair package asset \"long02\" is not \"short01\""},
      {"guide count", [](HairPackage& p) { p.guides.pop_back(); }, "hair package holds 198 guides instead of 199"},
      {"no groups", [](HairPackage& p) { p.groups.clear(); }, "hair package has no group \"fringe\""},
      {"no definition", [](HairPackage& p) { p.definitions.erase("back"); },
       "hair package has no definition of group \"back\""},
      {"card count", [](HairPackage& p) { p.groups["side"].card_count += 1; },
       "hair group \"side\" counts " + std::to_string(good.groups.at("side").cards.size() + 1) + " cards but lists " +
           std::to_string(good.groups.at("side").cards.size())},
      {"density NaN", [](HairPackage& p) { p.definitions["crown"].visual_density = std::nanf(""); },
       "hair group \"crown\" has a visual density outside 0.1 to 1"},
      {"density low", [](HairPackage& p) { p.definitions["crown"].visual_density = 0.09f; },
       "hair group \"crown\" has a visual density outside 0.1 to 1"},
      {"index", [](HairPackage& p) { p.groups["fringe"].indices[0] = 1u << 30; },
       "hair group \"fringe\" index 0 names vertex 1073741824 of " +
           std::to_string(good.groups.at("fringe").vertices.size())},
      {"guide points", [](HairPackage& p) { p.guides[5].points.pop_back(); },
       "hair guide 5 has 2 points instead of 3"},
      {"guide group", [](HairPackage& p) { p.guides[7].group = "beard"; },
       "hair guide 7 names an unknown group \"beard\""},
      {"source component", [](HairPackage& p) { p.guides[9].source_component = 2984; },
       "hair guide 9 has source component 2984, not below 2984"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so the damage of one case cannot be reported by the next.
    HairPackage p = good;
    c.spoil(p);
    EXPECT_EQ(first_consistency_failure(p), c.message) << c.what;
  }
  // Both ends of the density range are allowed.
  HairPackage p = good;
  p.definitions["crown"].visual_density = 0.1f;
  p.definitions["back"].visual_density = 1.0f;
  EXPECT_EQ(first_consistency_failure(p), std::nullopt);
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair
