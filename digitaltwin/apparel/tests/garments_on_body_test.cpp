// Outfits against the generated scan bodies they are worn over: at every
// tier and on both bodies, each garment as the wardrobe builds it (the
// authored mesh where the row has one, else the builder's), counted
// against the decoded body of that tier. The outfits: the demo outfit, and
// each authored top worn without the coat over the rest of it.
//
// No garment of these outfits draws a vertex inside the body the garment
// tables themselves measure, at any tier. What holds the cloth clear is the
// body-clearance step both builders run: each trouser leg keeps to its own
// side of the middle; the tops' and coats' necklines hug the neck's base; at
// the arms the generated arm's inner face lies clear of the torso below the
// armpit, the side panel is pressed in between arm and torso under the
// sleeve, and the sleeves and the armhole are pushed out of both; then
// every point of a top, coat, pair of shoes or backpack still inside the
// generated torso, a leg, an arm or a foot leaves it by its shortest way
// out. A vertex found inside is named with its place, so a change to the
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
      {{"TOP-02", "TRS-01", "SHO-33", "HAT-13", "BPK-19"}, {}},
      {{"TOP-03", "TRS-01", "SHO-33", "HAT-13", "BPK-19"}, {}},
      {{"TOP-04", "TRS-01", "SHO-33", "HAT-13", "BPK-19"}, {}},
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
// body-clearance step the authored and the procedural builders share took
// the catalog's tops and coats from 135,594 vertices inside (over both
// bodies and every tier) to 17,096 with the neckline, armhole, sleeve,
// side-panel and calf rules, and its generated-body rules (the torso, the
// legs, the arms and the feet read as the body generator lofts them) took
// those to 49 and the shoes from 10,104 to none. What is left cannot be
// cleared without changing the row's shape beyond its own fit:
//   - TOP-08, TOP-29, TOP-35, TOP-39 and COA-48: the armhole's lowest
//     vertices at the top of the armpit (|x| about 0.16 to 0.17 m, 1.29 to
//     1.33 m male-scale), where the generated arm rises into the torso and
//     the two leave no gap: out of one leads into the other, and forward,
//     back or up the nearest way out is more than 4 cm (the arm's shoulder
//     section is 7 cm across); they lie 2 to 8 mm deep, under the arm;
//   - COA-14 (a rain cape, female): the cape's lower edge hangs over the
//     hands at 0.83 m, which no rule reads (the arm is read to the wrist).
const std::map<std::string, std::size_t>& sinking_rows() {
  static const std::map<std::string, std::size_t> rows = {
      {"COA-14", 2}, {"COA-48", 4}, {"TOP-08", 2}, {"TOP-29", 2}, {"TOP-35", 7}, {"TOP-39", 2}};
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
