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

#include <array>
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
          const garments::QualityTier garment_tier = static_cast<garments::QualityTier>(tier);
          garments::GarmentMeshBuilder built = garments::apparel::build_garment_mesh(
              *row, body, GarmentQuality::for_tier(garment_tier), layering.context, catalog_rows());
          const std::optional<garments::GarmentMeshBuilder> authored =
              model::decode_authored_garment(*row, body, static_cast<std::uint8_t>(tier), layering.context,
                                             layering.hem_floor, layering.trouser_hem_limit);
          const garments::GarmentMeshBuilder& shown = authored ? *authored : built;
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

}  // namespace
}  // namespace kelvo::apparel
