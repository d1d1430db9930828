// The apparel plugin in a headless app: the wardrobe record follows the
// outfit and the scan body, garments are torn down with it, and the plugin
// keeps a fabric library it finds.

#include "kelvo/digitaltwin/apparel/apparel_plugin.hpp"

#include <gtest/gtest.h>

#include "fw/app/main_schedule.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/transform_plugin.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/digitaltwin/apparel/material/fabric_library.hpp"

namespace kelvo::apparel {
namespace {

using digitaltwin::scan_character::ScanCharacter;

// Leaves ApparelPlugin out, so a test can put resources into the world before adding it, as the
// fabric library test does. Asset tasks run inline, and the mesh asset type is registered by hand.
fw::App headless_app() {
  fw::testing::init_task_pools();
  fw::App app;
  fw::AssetPlugin assets;
  assets.server_settings.inline_tasks = true;
  app.add_plugins(std::move(assets), fw::TransformPlugin{});
  fw::init_asset<fw::Mesh>(app);
  return app;
}

// The result of equip is dropped, so an id the outfit refuses would be missing here without
// failing the test.
WardrobeOutfit outfit_of(std::initializer_list<const char*> ids) {
  WardrobeOutfit outfit;
  for (const char* id : ids) outfit.equip(id);
  return outfit;
}

TEST(ApparelPlugin, a_dressed_character_gains_its_wardrobe_record_one_flush_after) {
  fw::App app = headless_app();
  app.add_plugins(ApparelPlugin{});
  // Of the three entities only this one has both a scan body and an outfit; each of the others
  // lacks one half and must stay without a record.
  const fw::Entity dressed = app.world().spawn(ScanCharacter{}, outfit_of({"TOP-01", "TRS-01"})).id();
  const fw::Entity undressed = app.world().spawn(ScanCharacter{}).id();
  const fw::Entity no_body = app.world().spawn(outfit_of({"TOP-01"})).id();
  // The outfit brings its status along.
  ASSERT_TRUE(app.world().get<WardrobeStatus>(dressed) != nullptr);
  EXPECT_EQ(*app.world().get<WardrobeStatus>(dressed), WardrobeStatus{});
  // 255 lies outside the tiers 0 to 3 that the walk tests use, so a fresh status can't be mistaken
  // for one of those.
  EXPECT_EQ(app.world().get<WardrobeStatus>(dressed)->tier, 255u);
  EXPECT_EQ(app.world().get<WardrobeMeshes>(dressed), nullptr);

  app.update();
  const WardrobeMeshes* record = app.world().get<WardrobeMeshes>(dressed);
  ASSERT_NE(record, nullptr);
  // The record arrives with every slot empty: being attached and having garments are separate
  // states.
  for (const auto& slot : record->slots) EXPECT_FALSE(slot.has_value());
  EXPECT_EQ(app.world().get<WardrobeMeshes>(undressed), nullptr);
  EXPECT_EQ(app.world().get<WardrobeMeshes>(no_body), nullptr);
  // A second update shows that the record stays once attached.
  app.update();
  EXPECT_NE(app.world().get<WardrobeMeshes>(dressed), nullptr);
}

TEST(ApparelPlugin, losing_the_scan_body_drops_the_record_and_the_garments_but_keeps_the_outfit) {
  fw::App app = headless_app();
  app.add_plugins(ApparelPlugin{});
  const WardrobeOutfit outfit = outfit_of({"TOP-01", "SHO-33"});
  const fw::Entity character = app.world().spawn(ScanCharacter{}, outfit).id();
  app.update();

  // Stand in for two built garments: a child entity and a mesh each.
  std::array<fw::Entity, 2> garments{};
  std::array<fw::AssetId<fw::Mesh>, 2> mesh_ids{};
  for (std::size_t i = 0; i < 2; ++i) {
    garments[i] = app.world().spawn(fw::ChildOf{character}).id();
    fw::Handle<fw::Mesh> mesh = app.world().resource_mut<fw::Assets<fw::Mesh>>().write().add(fw::Mesh{});
    // The id is read before the handle is moved into the entry. From then on the record holds the
    // test's only handle to the mesh, while the id kept here doesn't keep it alive.
    mesh_ids[i] = mesh.id();
    WardrobeSlotMesh entry;
    entry.entity = garments[i];
    entry.mesh = std::move(mesh);
    entry.triangles = 12;
    // Garment 0 goes to slot 0 and garment 1 to slot 3, so the teardown has to get past the empty
    // slots between them.
    app.world().get_mut<WardrobeMeshes>(character)->write().slots[i == 0 ? 0 : 3] = std::move(entry);
  }
  WardrobeStatus status;
  status.garments = 2;
  // Two garments of 12 triangles each. These values differ from a default status, so the later
  // comparison would notice a reset.
  status.garment_triangles = 24;
  status.tier = 2;
  app.world().get_mut<WardrobeStatus>(character)->write() = status;

  // Only the component goes and the character stays alive, so the child garments don't vanish
  // through a despawn of their parent.
  app.world().entity(character).remove<ScanCharacter>();
  app.update();
  EXPECT_EQ(app.world().get<WardrobeMeshes>(character), nullptr);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_FALSE(app.world().is_alive(garments[i])) << i;
    // The lookup by id finds nothing once the mesh itself has been freed, within the same single
    // update that dropped the record.
    EXPECT_EQ(app.world().resource<fw::Assets<fw::Mesh>>().get(mesh_ids[i]), nullptr) << i;
  }
  ASSERT_NE(app.world().get<WardrobeOutfit>(character), nullptr);
  EXPECT_EQ(*app.world().get<WardrobeOutfit>(character), outfit);
  EXPECT_EQ(*app.world().get<WardrobeStatus>(character), status);

  // The body coming back attaches the character again.
  app.world().entity(character).insert(ScanCharacter{});
  app.update();
  EXPECT_NE(app.world().get<WardrobeMeshes>(character), nullptr);

  // So does losing the outfit instead, without any garment built.
  app.world().entity(character).remove<WardrobeOutfit>();
  app.update();
  EXPECT_EQ(app.world().get<WardrobeMeshes>(character), nullptr);
  EXPECT_NE(app.world().get<WardrobeStatus>(character), nullptr);
}

TEST(ApparelPlugin, is_unique_and_keeps_a_fabric_library_it_finds) {
  fw::App app = headless_app();
  material::FabricLibrary library;
  // The null handle is enough, as the test only counts entries.
  library.shell_materials.emplace("eco", fw::Handle<material::Material>{});
  app.world().insert_resource(std::move(library));
  // The plugin must come after the insert, or there would be no library for it to find.
  app.add_plugins(ApparelPlugin{});
  EXPECT_EQ(app.world().resource<material::FabricLibrary>().shell_materials.size(), 1u);
  EXPECT_FATAL_PREFIX(app.add_plugins(ApparelPlugin{}), "Error adding plugin ");

  // The first app already holds a library, so the case where the plugin has to supply one needs a
  // new app.
  fw::App fresh = headless_app();
  fresh.add_plugins(ApparelPlugin{});
  ASSERT_TRUE(fresh.world().contains_resource<material::FabricLibrary>());
  EXPECT_TRUE(fresh.world().resource<material::FabricLibrary>().fabric_materials.empty());
}

}  // namespace
}  // namespace kelvo::apparel
