// detach_hair in a headless app: built hair is taken down completely, with
// the physics settings only when attach inserted them; characters without
// built hair and requests made again before the run keep what they have.

#include <gtest/gtest.h>

#include "fw/scene/visibility.hpp"
#include "hair_cards_fixture.hpp"
#include "kelvo/digitaltwin/hair_physics/settings.hpp"

namespace kelvo::digitaltwin::hair {
namespace {

using hair_physics::HairAttachment;
using hair_physics::HairGuideRest;
using hair_physics::HairPhysicsSettings;
using testing::HairApp;
using testing::supported_human;

// Removing the HairAttachment request is what triggers the teardown, carried out in the next
// update. A second character stands by to show that the cleanup is limited to the owner's entities
// and assets.
TEST(DetachHair, leaves_no_entity_mesh_or_material_of_the_character) {
  HairApp h;
  const fw::Entity c = h.character(supported_human());
  const fw::Entity keep = h.character(supported_human(), {}, true, fw::Vec3(3.0f, 0.0f, 0.0f));
  h.step(0.016);
  ASSERT_NE(h.world().get<HairAttached>(c), nullptr);
  // The root's id is copied now because HairAttached is gone after the teardown.
  const fw::Entity root = h.world().get<HairAttached>(c)->root;
  const std::size_t entities = h.world().entities().len();
  h.world().remove<HairAttachment>(c);
  h.step(0.016);
  EXPECT_FALSE(h.world().is_alive(root));
  EXPECT_TRUE(h.visuals(c).empty());
  // 14 is the root plus its 13 meshes; the character and its head bone stay.
  EXPECT_EQ(h.world().entities().len(), entities - 14);
  EXPECT_EQ(h.mesh_count(), 13u);  // the other character's
  EXPECT_EQ(h.material_count(), 2u);
  EXPECT_EQ(h.world().get<HairAttached>(c), nullptr);
  EXPECT_EQ(h.world().get<HairStatus>(c), nullptr);
  EXPECT_EQ(h.world().get<HairGuideRest>(c), nullptr);
  EXPECT_EQ(h.world().get<HairPhysicsSettings>(c), nullptr) << "inserted by attach, removed by detach";
  EXPECT_EQ(h.visuals(keep).size(), 13u);
}

// The counterpart of the attach test with own settings: since attach inserted nothing, detach
// leaves the component and its values in place.
TEST(DetachHair, keeps_physics_settings_the_character_had_before) {
  HairApp h;
  const fw::Entity c = h.character(supported_human());
  HairPhysicsSettings own;
  own.bend_stiffness = 0.2f;
  h.world().insert(c, own);
  h.step(0.016);
  h.world().remove<HairAttachment>(c);
  h.step(0.016);
  EXPECT_EQ(h.world().get<HairAttached>(c), nullptr);
  ASSERT_NE(h.world().get<HairPhysicsSettings>(c), nullptr);
  EXPECT_EQ(h.world().get<HairPhysicsSettings>(c)->bend_stiffness, 0.2f);
}

// Neither character has a HairAttached record, for different reasons: the first is still waiting
// and has no status, the second was refused and has Unsupported. Both must come through the
// removal as they were.
TEST(DetachHair, changes_nothing_on_characters_without_built_hair) {
  struct Case {
    const char* what;
    bool supported;
    bool bones;
  } cases[] = {{"never built: bones not spawned", true, false}, {"unsupported", false, true}};
  for (const Case& k : cases) {
    HairApp h;
    scan_character::DigitalHuman d = supported_human();
    if (!k.supported) d.rig_asset_id = "another-rig";
    const fw::Entity c = h.character(d, {}, k.bones);
    // These settings belong to the character, and without a build there is no record that attach
    // added them, so detach must not touch them.
    h.world().insert(c, HairPhysicsSettings{});
    h.step(0.016);
    const HairStatus* before = h.world().get<HairStatus>(c);
    // Stored as a plain bool so that the pointer is not read after the world has changed.
    const bool had_status = before != nullptr;
    const std::size_t entities = h.world().entities().len();
    h.world().remove<HairAttachment>(c);
    h.step(0.016);
    EXPECT_EQ(h.world().entities().len(), entities) << k.what;
    EXPECT_NE(h.world().get<HairPhysicsSettings>(c), nullptr) << k.what;
    EXPECT_EQ(h.world().get<HairStatus>(c) != nullptr, had_status) << k.what;
    if (had_status) {
      EXPECT_EQ(*h.world().get<HairStatus>(c), HairStatus::Unsupported) << k.what;
    }
  }
}

// No update runs between the removal and the new insert, so by the time detach runs the request is
// back. It has to look at the present state, not just at the fact that a removal happened.
TEST(DetachHair, a_request_removed_and_made_again_keeps_the_built_hair) {
  HairApp h;
  const fw::Entity c = h.character(supported_human());
  h.step(0.016);
  // Taken as a copy, so the old root and material ids can be compared after the next run.
  const HairAttached before = *h.world().get<HairAttached>(c);
  h.world().remove<HairAttachment>(c);
  HairAttachment again;
  again.visible = false;
  again.tint = {2.0f, 1.0f, 1.0f};
  h.world().insert(c, again);
  h.step(0.016);
  ASSERT_NE(h.world().get<HairAttached>(c), nullptr);
  // The same root entity shows that the hair was kept, not torn down and built anew with equal
  // counts.
  EXPECT_EQ(h.world().get<HairAttached>(c)->root, before.root);
  EXPECT_EQ(h.mesh_count(), 13u);
  // The new request's visibility and tint apply from that run on.
  for (fw::Entity e : h.visuals(c)) EXPECT_EQ(*h.world().get<fw::Visibility>(e), fw::Visibility::Hidden);
  // Looked up through the old material id, so the new tint must have been written into the
  // existing material.
  const HairMaterial& card = *h.world().resource<fw::Assets<HairMaterial>>().get(before.card_material.id());
  EXPECT_EQ(card.base.base_color, hair_base_colour(supported_human().hair_color, again.tint));
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair
