// The demo outfit against the generated scan bodies it is worn over: at
// every tier and on both bodies, each garment as the wardrobe builds it
// (the authored mesh where the row has one, else the builder's), counted
// against the decoded body of that tier.
//
// No garment of it draws a vertex inside the body the garment tables
// themselves measure. What holds the cloth clear: each trouser leg keeps
// to its own side of the middle; the shoes' last is kept outside the foot
// field's plan; the top's and the coat's necklines hug the neck's base; at
// the arms the generated arm's inner face lies clear of the torso below
// the armpit, the coat's side panel is pressed in between arm and torso
// under the sleeve, and the sleeves and the top's armhole are pushed out
// of both. A vertex found inside is named with its place, so a change to
// the generator or to a fit that sinks cloth says where.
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

constexpr std::array<const char*, 6> DEMO_OUTFIT = {"TOP-01", "COA-01", "TRS-01", "SHO-33", "HAT-13", "BPK-19"};

testing::BodySolid decoded_body(sc::BodySex sex, sc::QualityTier tier) {
  const auto decoded = sc::decode_scan_geometry(sc::encode_scan_geometry(tools::scan_body_file(sex, tier, {})));
  EXPECT_TRUE(decoded.has_value());
  const auto& positions = *decoded->mesh.attribute(fw::mesh_attributes::POSITION)->as<fw::Vec3>();
  return testing::BodySolid(positions, decoded->mesh.indices()->to_u32());
}

TEST(GarmentsOnBody, no_drawn_vertex_of_the_demo_outfit_lies_inside_the_generated_body_at_any_tier) {
  WardrobeOutfit outfit;
  for (const char* id : DEMO_OUTFIT) ASSERT_TRUE(outfit.equip(id)) << id;
  const WardrobeLayering layering = wardrobe_layering(outfit);
  for (const sc::BodySex sex : {sc::BodySex::Male, sc::BodySex::Female}) {
    const garments::FitBody body = garments::fit::fit_body(static_cast<std::uint8_t>(sex));
    for (const sc::QualityTier tier :
         {sc::QualityTier::Eco, sc::QualityTier::Balanced, sc::QualityTier::Power, sc::QualityTier::Ultra}) {
      const testing::BodySolid solid = decoded_body(sex, tier);
      // Legs, feet, torso, arms, neck and head; the rig's chest point is
      // inside the body, a point a metre in front of it is not.
      EXPECT_GT(solid.parts(), 5u);
      const fw::Vec3 chest = sc::body_contact_proxies(sex).joints[1];
      EXPECT_TRUE(solid.inside(chest));
      EXPECT_FALSE(solid.inside(chest + fw::Vec3{0.0f, 0.0f, 1.0f}));
      for (std::size_t slot = 0; slot < SLOT_COUNT; ++slot) {
        const GarmentSpec* row = outfit.equipped_spec(static_cast<GarmentSlot>(slot));
        ASSERT_NE(row, nullptr);
        SCOPED_TRACE(std::string(sc::sex_word(sex)) + " " + sc::tier_name(tier) + " " + row->identifier);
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
        std::size_t inside = 0;
        for (std::size_t v = 0; v < shown.positions.size(); ++v) {
          const fw::Vec3 p = shown.positions[v];
          if (!drawn[v] || !solid.inside(p)) continue;
          if (++inside <= 3) ADD_FAILURE() << "vertex " << v << " inside at " << p.x << "," << p.y << "," << p.z;
        }
        EXPECT_EQ(inside, 0u) << "of " << shown.positions.size();
      }
    }
  }
}

}  // namespace
}  // namespace kelvo::apparel
