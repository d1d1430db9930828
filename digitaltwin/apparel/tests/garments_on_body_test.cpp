// Outfits against the generated scan bodies they are worn over: at every
// tier and on both bodies, each garment as the wardrobe builds it (the
// authored mesh where the row has one, else the builder's), counted
// against the decoded body of that tier. The outfits: the demo outfit, and
// each authored top worn without the coat over the rest of it.
//
// No garment of the demo outfit draws a vertex inside the body the garment
// tables themselves measure. What holds the cloth clear: each trouser leg
// keeps to its own side of the middle; the shoes' last is kept outside the
// foot field's plan; the top's and the coat's necklines hug the neck's
// base; at the arms the generated arm's inner face lies clear of the torso
// below the armpit, the coat's side panel (and a top's without the coat)
// is pressed in between arm and torso under the sleeve, and the sleeves
// and the top's armhole are pushed out of both.
//
// TOP-01 and TOP-11 without the coat draw none inside either. The other
// tops without the coat still leave a few (the ceilings below): on
// TOP-02/03/04 a point or two of the neckline's front at the neck's base
// (|x| about 7 cm, 1.35 to 1.43 m); on TOP-04 (male) the sleeve head over
// the shoulder inside the arm; and the backpack's straps over TOP-02 (and
// TOP-03 at ultra) on the male shoulder (|x| about 11 cm, 1.39 to 1.41 m).
// A vertex found inside is named with its place, so a change to the
// generator or to a fit that sinks cloth says where.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <cstddef>
#include <string>
#include <vector>

#include "body_solid.hpp"
#include "kelvo/digitaltwin/apparel/model/authored_garment.hpp"
#include "kelvo/digitaltwin/apparel/wardrobe_system.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/body_model.hpp"
#include "kelvo/digitaltwin/scan_character/scan_geometry.hpp"
#include "kelvo/tools/scan_asset_writer.hpp"

namespace kelvo::apparel {
namespace {

namespace sc = digitaltwin::scan_character;

// Drawn vertices inside the body allowed per body (male, female) and tier
// (eco..ultra); zero where nothing is named.
using Ceiling = std::array<std::array<std::size_t, 4>, 2>;

struct Held {
  const char* id;
  Ceiling ceiling;
};
struct OutfitCase {
  std::vector<const char*> ids;
  std::vector<Held> held;  // the garments allowed some; every other must have none
};

// The demo outfit, and each authored top worn without the coat over the
// rest of it.
const std::vector<OutfitCase>& outfit_cases() {
  static const std::vector<OutfitCase> cases = {
      {{"TOP-01", "COA-01", "TRS-01", "SHO-33", "HAT-13", "BPK-19"}, {}},
      {{"TOP-01", "TRS-01", "SHO-33", "HAT-13", "BPK-19"}, {}},
      {{"TOP-02", "TRS-01", "SHO-33", "HAT-13", "BPK-19"},
       {{"TOP-02", {{{2, 2, 0, 2}, {0, 2, 1, 4}}}}, {"BPK-19", {{{2, 1, 4, 8}, {0, 0, 0, 0}}}}}},
      {{"TOP-03", "TRS-01", "SHO-33", "HAT-13", "BPK-19"},
       {{"TOP-03", {{{0, 2, 0, 2}, {0, 2, 2, 2}}}}, {"BPK-19", {{{0, 0, 0, 2}, {0, 0, 0, 0}}}}}},
      {{"TOP-04", "TRS-01", "SHO-33", "HAT-13", "BPK-19"},
       {{"TOP-04", {{{0, 4, 0, 6}, {0, 2, 2, 2}}}}}},
      {{"TOP-11", "TRS-01", "SHO-33", "HAT-13", "BPK-19"}, {}},
  };
  return cases;
}

testing::BodySolid decoded_body(sc::BodySex sex, sc::QualityTier tier) {
  const auto decoded = sc::decode_scan_geometry(sc::encode_scan_geometry(tools::scan_body_file(sex, tier, {})));
  EXPECT_TRUE(decoded.has_value());
  const auto& positions = *decoded->mesh.attribute(fw::mesh_attributes::POSITION)->as<fw::Vec3>();
  return testing::BodySolid(positions, decoded->mesh.indices()->to_u32());
}

// A garment as the wardrobe shows it: the authored mesh where the row has
// one, else the builder's.
garments::GarmentMeshBuilder shown_garment(const GarmentSpec& row, const garments::FitBody& body, sc::QualityTier tier,
                                           const WardrobeLayering& layering) {
  std::optional<garments::GarmentMeshBuilder> authored = model::decode_authored_garment(
      row, body, static_cast<std::uint8_t>(tier), layering.context, layering.hem_floor, layering.trouser_hem_limit);
  if (authored) return std::move(*authored);
  return garments::apparel::build_garment_mesh(row, body, GarmentQuality::for_tier(static_cast<garments::QualityTier>(tier)),
                                               layering.context, catalog_rows());
}

TEST(GarmentsOnBody, no_drawn_vertex_of_an_outfit_lies_inside_the_generated_body_at_any_tier) {
  constexpr std::array<sc::QualityTier, 4> TIERS = {sc::QualityTier::Eco, sc::QualityTier::Balanced,
                                                    sc::QualityTier::Power, sc::QualityTier::Ultra};
  for (const sc::BodySex sex : {sc::BodySex::Male, sc::BodySex::Female}) {
    const garments::FitBody body = garments::fit::fit_body(static_cast<std::uint8_t>(sex));
    for (std::size_t tier_index = 0; tier_index < TIERS.size(); ++tier_index) {
      const sc::QualityTier tier = TIERS[tier_index];
      const testing::BodySolid solid = decoded_body(sex, tier);
      // Legs, feet, torso, arms, neck and head; the rig's chest point is
      // inside the body, a point a metre in front of it is not.
      EXPECT_GT(solid.parts(), 5u);
      const fw::Vec3 chest = sc::body_contact_proxies(sex).joints[1];
      EXPECT_TRUE(solid.inside(chest));
      EXPECT_FALSE(solid.inside(chest + fw::Vec3{0.0f, 0.0f, 1.0f}));
      for (const OutfitCase& c : outfit_cases()) {
        WardrobeOutfit outfit;
        for (const char* id : c.ids) ASSERT_TRUE(outfit.equip(id)) << id;
        const WardrobeLayering layering = wardrobe_layering(outfit);
        for (std::size_t slot = 0; slot < SLOT_COUNT; ++slot) {
          const GarmentSpec* row = outfit.equipped_spec(static_cast<GarmentSlot>(slot));
          if (row == nullptr) continue;
          SCOPED_TRACE(std::string(sc::sex_word(sex)) + " " + sc::tier_name(tier) + " " + row->identifier + " in " +
                       std::to_string(c.ids.size()) + " garments with " + c.ids.front());
          const garments::GarmentMeshBuilder shown = shown_garment(*row, body, tier, layering);
          ASSERT_FALSE(shown.positions.empty());
          // Only the vertices a kept triangle draws: the top under the
          // double-breasted coat is tucked in and hidden there, and its
          // hidden vertices, in no triangle, are never drawn.
          std::vector<bool> drawn(shown.positions.size(), false);
          for (const std::uint32_t i : shown.indices) drawn.at(i) = true;
          std::size_t ceiling = 0;
          for (const Held& held : c.held)
            if (row->identifier == held.id) ceiling = held.ceiling[sex == sc::BodySex::Male ? 0 : 1][tier_index];
          std::size_t inside = 0;
          for (std::size_t v = 0; v < shown.positions.size(); ++v) {
            const fw::Vec3 p = shown.positions[v];
            if (!drawn[v] || !solid.inside(p)) continue;
            if (++inside <= 3 && ceiling == 0)
              ADD_FAILURE() << "vertex " << v << " inside at " << p.x << "," << p.y << "," << p.z;
          }
          EXPECT_LE(inside, ceiling) << "of " << shown.positions.size();
        }
      }
    }
  }
}

// The rows that still sink when worn alone, with the most drawn vertices
// inside at any tier on either body, as the generator and the fits make
// them today (taken from this test's own table, never by hand). The
// body-clearance step the authored and the procedural builders share
// clears the neckline, the armhole, the sleeve roots, the side panel under
// the arm and a long hem at the calves; on the procedural tops and coats it
// took the vertices inside from 135,594 to 17,096 over the catalog, but it
// does not reach all of them (TOP-31, TOP-35 and COA-48 keep the most), and
// no rule of the step fits the shoes yet: their heel blocks and toes keep
// what they had (10,104; SHO-42 the most). These are open faults, listed so
// that a fit that sinks more cloth fails here.
const std::map<std::string, std::size_t>& sinking_rows() {
  static const std::map<std::string, std::size_t> rows = {
      {"COA-02", 6},
      {"COA-03", 10},
      {"COA-04", 1},
      {"COA-05", 98},
      {"COA-06", 3},
      {"COA-07", 14},
      {"COA-09", 2},
      {"COA-11", 6},
      {"COA-12", 98},
      {"COA-13", 4},
      {"COA-14", 114},
      {"COA-15", 10},
      {"COA-16", 2},
      {"COA-17", 98},
      {"COA-18", 2},
      {"COA-19", 2},
      {"COA-20", 38},
      {"COA-22", 1},
      {"COA-27", 30},
      {"COA-30", 16},
      {"COA-31", 14},
      {"COA-32", 2},
      {"COA-33", 4},
      {"COA-34", 100},
      {"COA-35", 12},
      {"COA-37", 98},
      {"COA-38", 4},
      {"COA-39", 16},
      {"COA-40", 14},
      {"COA-41", 8},
      {"COA-42", 2},
      {"COA-43", 8},
      {"COA-44", 4},
      {"COA-46", 4},
      {"COA-48", 317},
      {"COA-49", 4},
      {"COA-50", 168},
      {"SHO-01", 50},
      {"SHO-02", 78},
      {"SHO-04", 78},
      {"SHO-05", 12},
      {"SHO-06", 51},
      {"SHO-07", 14},
      {"SHO-08", 63},
      {"SHO-09", 78},
      {"SHO-10", 82},
      {"SHO-11", 10},
      {"SHO-12", 6},
      {"SHO-13", 10},
      {"SHO-14", 36},
      {"SHO-16", 224},
      {"SHO-17", 180},
      {"SHO-18", 236},
      {"SHO-19", 104},
      {"SHO-20", 110},
      {"SHO-21", 272},
      {"SHO-22", 284},
      {"SHO-23", 142},
      {"SHO-24", 138},
      {"SHO-25", 32},
      {"SHO-26", 6},
      {"SHO-27", 2},
      {"SHO-28", 10},
      {"SHO-29", 32},
      {"SHO-30", 60},
      {"SHO-34", 28},
      {"SHO-35", 24},
      {"SHO-41", 68},
      {"SHO-42", 322},
      {"SHO-43", 10},
      {"SHO-44", 178},
      {"SHO-45", 112},
      {"SHO-46", 32},
      {"SHO-47", 78},
      {"SHO-48", 104},
      {"SHO-49", 46},
      {"SHO-50", 24},
      {"TOP-05", 10},
      {"TOP-06", 25},
      {"TOP-07", 152},
      {"TOP-08", 32},
      {"TOP-09", 58},
      {"TOP-10", 217},
      {"TOP-12", 8},
      {"TOP-13", 64},
      {"TOP-14", 82},
      {"TOP-15", 22},
      {"TOP-16", 134},
      {"TOP-17", 138},
      {"TOP-18", 103},
      {"TOP-19", 170},
      {"TOP-20", 235},
      {"TOP-21", 28},
      {"TOP-22", 75},
      {"TOP-23", 116},
      {"TOP-24", 107},
      {"TOP-25", 31},
      {"TOP-26", 122},
      {"TOP-27", 22},
      {"TOP-28", 26},
      {"TOP-29", 132},
      {"TOP-30", 129},
      {"TOP-31", 376},
      {"TOP-32", 147},
      {"TOP-33", 105},
      {"TOP-34", 114},
      {"TOP-35", 345},
      {"TOP-36", 72},
      {"TOP-38", 6},
      {"TOP-39", 171},
      {"TOP-40", 54},
      {"TOP-41", 28},
      {"TOP-42", 263},
      {"TOP-43", 24},
      {"TOP-44", 146},
      {"TOP-46", 6},
      {"TOP-47", 54},
      {"TOP-48", 71},
      {"TOP-49", 55},
      {"TOP-50", 6}};
  return rows;
}

// Every top, coat, pair of trousers and pair of shoes of the catalog, each
// worn alone, at every tier on both bodies: the drawn vertices inside the
// generated body, counted as above, against the row's ceiling above (none
// listed: none allowed). The table of counts is printed, worst first.
TEST(GarmentsOnBody, no_drawn_vertex_of_any_catalog_row_worn_alone_lies_inside_the_generated_body) {
  constexpr std::array<sc::QualityTier, 4> TIERS = {sc::QualityTier::Eco, sc::QualityTier::Balanced,
                                                    sc::QualityTier::Power, sc::QualityTier::Ultra};
  struct Count {
    std::string id;
    std::size_t worst = 0, total = 0;
  };
  std::vector<Count> counts;
  std::map<std::string, std::size_t> index;
  for (const sc::BodySex sex : {sc::BodySex::Male, sc::BodySex::Female}) {
    const garments::FitBody body = garments::fit::fit_body(static_cast<std::uint8_t>(sex));
    for (std::size_t tier_index = 0; tier_index < TIERS.size(); ++tier_index) {
      const sc::QualityTier tier = TIERS[tier_index];
      const testing::BodySolid solid = decoded_body(sex, tier);
      for (const GarmentSlot slot : {GarmentSlot::Top, GarmentSlot::Coat, GarmentSlot::Trousers, GarmentSlot::Shoes}) {
        for (const GarmentSpec* row : slot_rows(slot)) {
          WardrobeOutfit outfit;
          ASSERT_TRUE(outfit.equip(row->identifier)) << row->identifier;
          const WardrobeLayering layering = wardrobe_layering(outfit);
          const garments::GarmentMeshBuilder shown = shown_garment(*row, body, tier, layering);
          std::vector<bool> drawn(shown.positions.size(), false);
          for (const std::uint32_t i : shown.indices) drawn.at(i) = true;
          std::size_t inside = 0;
          for (std::size_t v = 0; v < shown.positions.size(); ++v)
            if (drawn[v] && solid.inside(shown.positions[v])) ++inside;
          auto [at, fresh] = index.emplace(row->identifier, counts.size());
          if (fresh) counts.push_back({row->identifier});
          Count& c = counts[at->second];
          c.worst = std::max(c.worst, inside);
          c.total += inside;
          const auto listed = sinking_rows().find(row->identifier);
          const std::size_t ceiling = listed == sinking_rows().end() ? 0 : listed->second;
          EXPECT_LE(inside, ceiling) << std::string(sc::sex_word(sex)) << " " << sc::tier_name(tier) << " "
                                     << row->identifier << " of " << shown.positions.size();
        }
      }
    }
  }
  std::sort(counts.begin(), counts.end(), [](const Count& a, const Count& b) { return a.worst > b.worst; });
  std::size_t sinking = 0;
  for (const Count& c : counts) sinking += c.worst > 0;
  std::printf("%zu of %zu rows sink\n", sinking, counts.size());
  for (const Count& c : counts)
    if (c.worst > 0) std::printf("  %s: worst %zu, %zu over both bodies and every tier\n", c.id.c_str(), c.worst, c.total);
}

}  // namespace
}  // namespace kelvo::apparel
