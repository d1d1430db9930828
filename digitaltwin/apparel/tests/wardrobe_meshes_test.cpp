// The wardrobe mesh system in a headless app over the real catalog: which
// garments are built, rebuilt, re-tinted or swapped, the child entities
// and their components, and the status it writes.

#include "kelvo/digitaltwin/apparel/wardrobe_system.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "fw/asset/asset_plugin.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/scene/bounds.hpp"
#include "fw/scene/light.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/testing/counting_allocator.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/testing/task_pools.hpp"
#include "fw/transform/transform_plugin.hpp"
#include "kelvo/digitaltwin/apparel/apparel_plugin.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"

namespace kelvo::apparel {
namespace {

namespace sc = digitaltwin::scan_character;
using Material = lit_renderer::StandardMaterial;

// Each test builds its own app, so nothing carries over between tests. The asset server is set to
// inline tasks because the tests step with a fixed number of updates and never wait for work to
// finish.
fw::App wardrobe_app() {
  fw::testing::init_task_pools();
  fw::App app;
  fw::AssetPlugin assets;
  assets.server_settings.inline_tasks = true;
  app.add_plugins(std::move(assets), fw::TransformPlugin{}, ApparelPlugin{});
  return app;
}

// Uses EXPECT rather than ASSERT because a function returning a value cannot use gtest's fatal
// assertions. An id that will not equip is named, and the remaining ids are still tried.
WardrobeOutfit outfit_of(std::initializer_list<const char*> ids) {
  WardrobeOutfit outfit;
  for (const char* id : ids) EXPECT_TRUE(outfit.equip(id)) << id;
  return outfit;
}

// Stands in for the body loader: it states which tier and sex are resident without loading a body.
// The mesh system builds for this tier, and a character without this status gets no garments.
sc::CharacterAssetStatus resident(std::uint8_t tier, std::uint8_t sex = 0) {
  sc::CharacterAssetStatus s;
  s.resident_tier = tier;
  s.resident_sex = sex;
  return s;
}

// The character needs two updates before its garments can be read: the first attaches the
// WardrobeMeshes record, the second fills it. With skinned set it also carries ScanLocomotion, and
// its garments are then expected to be skinned; without it they have no ScanSkin.
fw::Entity spawn_character(fw::App& app, WardrobeOutfit outfit, std::uint8_t tier, bool skinned = true) {
  fw::EntityWorldMut e = app.world().spawn(sc::ScanCharacter{}, resident(tier), std::move(outfit));
  if (skinned) e.insert(sc::ScanLocomotion{});
  return e.id();
}

// Dereferences without a check, so the app must have been updated at least once since the spawn.
// The result refers to the live record, so what later updates write shows through it; copy the
// slot to compare before with after.
const WardrobeMeshes& record_of(fw::App& app, fw::Entity c) { return *app.world().get<WardrobeMeshes>(c); }
const WardrobeSlotMesh& slot_of(fw::App& app, fw::Entity c, GarmentSlot s) {
  return *record_of(app, c).slots[static_cast<std::size_t>(s)];
}
// Edits go straight into the character's component and take effect on the meshes at the next
// update, not at the call.
WardrobeOutfit& outfit_mut(fw::App& app, fw::Entity c) { return app.world().get_mut<WardrobeOutfit>(c)->write(); }

TEST(WardrobeMeshes, a_dressed_character_gets_one_child_per_garment_with_its_occluders_and_hidden_skins) {
  fw::App app = wardrobe_app();
  const fw::Entity c = spawn_character(app, outfit_of({"TOP-01", "COA-01", "TRS-01", "SHO-33"}), 1);
  app.update();  // attaches the record
  app.update();  // builds
  const WardrobeMeshes& record = record_of(app, c);
  EXPECT_EQ(record.garments(), 4u);
  std::uint64_t triangles = 0;
  for (GarmentSlot slot : {GarmentSlot::Top, GarmentSlot::Coat, GarmentSlot::Trousers, GarmentSlot::Shoes}) {
    const WardrobeSlotMesh& entry = slot_of(app, c, slot);
    const fw::Entity g = entry.entity;
    ASSERT_TRUE(app.world().is_alive(g));
    EXPECT_EQ(app.world().get<fw::ChildOf>(g)->parent, c);
    EXPECT_EQ(app.world().get<fw::Name>(g)->as_str(), find_garment(entry.garment_id)->name);
    // Trousers and shoes are marked as view occluders and name the character as owner; the top and
    // the coat must not carry the marker. The backpack, checked in the status test below, carries
    // it too.
    const bool occludes = slot == GarmentSlot::Trousers || slot == GarmentSlot::Shoes;
    EXPECT_EQ(app.world().get<sc::ScanViewOccluder>(g) != nullptr, occludes) << entry.garment_id;
    if (occludes) {
      EXPECT_EQ(app.world().get<sc::ScanViewOccluder>(g)->owner, c);
    }
    // This character was spawned with ScanLocomotion, so each garment has a ScanSkin and is still
    // Hidden after the update that built it.
    ASSERT_NE(app.world().get<sc::ScanSkin>(g), nullptr);
    EXPECT_EQ(*app.world().get<fw::Visibility>(g), fw::Visibility::Hidden);
    EXPECT_EQ(app.world().get<fw::NotShadowCaster>(g), nullptr);
    ASSERT_NE(app.world().get<fw::Aabb>(g), nullptr);
    EXPECT_GT(app.world().get<fw::Aabb>(g)->half_extents.y, 0.0f);
    EXPECT_EQ(app.world().get<fw::Mesh3d>(g)->handle.id(), entry.mesh.id());
    EXPECT_EQ(app.world().get<lit_renderer::MeshMaterial3d<Material>>(g)->handle.id(), entry.material.id());
    const fw::Mesh* mesh = app.world().resource<fw::Assets<fw::Mesh>>().get(entry.mesh);
    ASSERT_NE(mesh, nullptr);
    // The mesh is an indexed triangle list, so three indices make one triangle. The same count is
    // summed below and compared with the status.
    EXPECT_EQ(entry.triangles, mesh->indices()->len() / 3);
    // Procedural tops and coats carry their detail pass; nothing else does.
    const bool procedural_upper = (slot == GarmentSlot::Top || slot == GarmentSlot::Coat) &&
                                  std::find(material::AUTHORED_GARMENTS.begin(), material::AUTHORED_GARMENTS.end(),
                                            entry.garment_id) == material::AUTHORED_GARMENTS.end();
    EXPECT_EQ(entry.detail_parts > 0, procedural_upper) << entry.garment_id;
    EXPECT_TRUE(mesh->contains_attribute(fw::mesh_attributes::JOINT_INDEX.id));
    EXPECT_EQ(entry.tier, 1u);
    EXPECT_TRUE(entry.skinned);
    // The box encloses the positions, grown for a garment that moves.
    const std::vector<fw::Vec3>& positions = *mesh->attribute(fw::mesh_attributes::POSITION)->as<fw::Vec3>();
    // Recomputes the box from the positions stored in the mesh asset and expects exact equality,
    // so the system has to pass the same cloth to garment_bounds. A garment without cloth passes
    // null and gets the bare box.
    EXPECT_EQ(*app.world().get<fw::Aabb>(g), garment_bounds(positions, entry.cloth ? &*entry.cloth : nullptr))
        << entry.garment_id;
    triangles += entry.triangles;
  }
  // The three authored garments take the authored fabric atlas.
  EXPECT_EQ(app.world().resource<material::FabricLibrary>().authored_materials.size(), 3u);
  // The shoes do not move; the coat and the trousers do.
  EXPECT_FALSE(slot_of(app, c, GarmentSlot::Shoes).cloth.has_value());
  EXPECT_TRUE(slot_of(app, c, GarmentSlot::Coat).cloth.has_value());
  const WardrobeStatus& status = *app.world().get<WardrobeStatus>(c);
  EXPECT_EQ(status.garments, 4u);
  EXPECT_EQ(status.garment_triangles, triangles);
  // The status repeats totals held by the record. The check that follows, that the count is above
  // zero, keeps this one from passing on two zeros.
  EXPECT_EQ(status.cloth_particles, record.cloth_particles());
  EXPECT_GT(status.cloth_particles, 0u);
  EXPECT_EQ(status.tier, 1u);
}

TEST(WardrobeMeshes, the_coat_rebuilds_the_top_under_it_and_a_top_with_the_same_numbers_leaves_the_coat) {
  fw::App app = wardrobe_app();
  const fw::Entity c = spawn_character(app, outfit_of({"TOP-03"}), 1, false);
  app.update();
  app.update();
  const fw::Entity top = slot_of(app, c, GarmentSlot::Top).entity;
  // Only the coat is equipped here, yet the top must be rebuilt too: its layer key holds the
  // sleeve length of the coat over it, and that has just changed.
  outfit_mut(app, c).equip("COA-02");
  app.update();
  EXPECT_NE(slot_of(app, c, GarmentSlot::Top).entity, top);
  EXPECT_FLOAT_EQ(slot_of(app, c, GarmentSlot::Top).layer_key[1], find_garment("COA-02")->upper().sleeve_length);
  // The replaced entity is checked one update after the rebuild, so the test does not require it
  // to be gone in the same update that spawns its successor.
  app.update();
  EXPECT_FALSE(app.world().is_alive(top));
  const fw::Entity coat = slot_of(app, c, GarmentSlot::Coat).entity;
  const fw::Entity top2 = slot_of(app, c, GarmentSlot::Top).entity;
  // The coat is keyed on the top's numbers, not on its id. Swapping to a top with equal numbers
  // replaces the top's entity and keeps the coat's; TOP-02 below has different numbers and forces
  // the coat to be rebuilt.
  outfit_mut(app, c).equip("TOP-31");  // the same hem, ease and sleeve as TOP-03
  app.update();
  EXPECT_EQ(slot_of(app, c, GarmentSlot::Coat).entity, coat);
  EXPECT_NE(slot_of(app, c, GarmentSlot::Top).entity, top2);
  outfit_mut(app, c).equip("TOP-02");
  app.update();
  EXPECT_NE(slot_of(app, c, GarmentSlot::Coat).entity, coat);
}

TEST(WardrobeMeshes, the_layering_reaches_the_builders_and_trims_what_a_coat_hides) {
  const struct {
    const char* top;
    const char* coat;
  } cases[] = {{"TOP-03", "COA-02"}, {"TOP-01", "COA-01"}};
  for (const auto& k : cases) {
    fw::App app = wardrobe_app();
    // Both characters wear the same top at the same tier in one app, so the coat is the only
    // difference that can lower the triangle count.
    const fw::Entity alone = spawn_character(app, outfit_of({k.top}), 2, false);
    const fw::Entity covered = spawn_character(app, outfit_of({k.top, k.coat}), 2, false);
    app.update();
    app.update();
    EXPECT_LT(slot_of(app, covered, GarmentSlot::Top).triangles, slot_of(app, alone, GarmentSlot::Top).triangles)
        << k.top << " under " << k.coat;
  }
}

TEST(WardrobeMeshes, layering_keys_follow_openknit_coats_and_boot_heights) {
  // Works on a copy, since the catalog row is shared and the test changes the fabric. WornRows
  // holds a pointer to the copy, so the next wardrobe_layering call sees the change without worn
  // being filled again.
  GarmentSpec coat = *find_garment("COA-02");
  const GarmentSpec* top = find_garment("TOP-03");
  garments::apparel::WornRows worn;
  worn.top = top;
  worn.coat = &coat;
  EXPECT_FLOAT_EQ(slot_key(GarmentSlot::Top, wardrobe_layering(worn).context).layer_key[1], coat.upper().sleeve_length);
  coat.fabric = material::OPENKNIT;
  // The coat's sleeve length is unchanged, but with an openknit coat the top's key reads zero in
  // its place, so such a coat's sleeves do not shape the top beneath.
  EXPECT_EQ(slot_key(GarmentSlot::Top, wardrobe_layering(worn).context).layer_key[1], 0.0f);

  GarmentSpec shoes = *find_garment("SHO-03");
  garments::apparel::WornRows shod;
  shod.shoes = &shoes;
  shod.trousers = find_garment("TRS-01");
  const struct {
    float collar, boot_top;
  } cases[] = {{0.13f, 0.156f}, {0.129f, 0.0f}};
  // The two collars sit on either side of the boot limit: 0.13 counts as a boot and gives a boot
  // top of 0.156, while 0.129 does not and gives 0.
  for (const auto& k : cases) {
    shoes.shoes().collar_height = k.collar;
    const WardrobeLayering l = wardrobe_layering(shod);
    EXPECT_FLOAT_EQ(l.context.boot_top, k.boot_top) << k.collar;
    const SlotKey shoe_key = slot_key(GarmentSlot::Shoes, l.context);
    // Only boots key on the trousers over them.
    EXPECT_EQ(shoe_key.trousers_equipped, k.boot_top > 0.0f ? 1u : 0u) << k.collar;
    // The hem floor is the higher of shoe collar and boot top, so a low shoe with a boot top of 0
    // falls back to its collar. The trouser hem limit lies 0.055 above it: a floor of 0.156 gives
    // 0.211.
    EXPECT_FLOAT_EQ(l.hem_floor, std::max(l.context.shoe_collar, l.context.boot_top));
    EXPECT_FLOAT_EQ(l.trouser_hem_limit, l.hem_floor + 0.055f);
  }
}

TEST(WardrobeMeshes, a_dye_swaps_only_the_material_and_clearing_it_restores_the_untinted_one) {
  fw::App app = wardrobe_app();
  const fw::Entity c = spawn_character(app, outfit_of({"TOP-05"}), 1, false);
  app.update();
  app.update();
  // A copy, not a reference: the record is rewritten in place by the updates below, and a
  // reference would compare the slot with itself.
  const WardrobeSlotMesh before = slot_of(app, c, GarmentSlot::Top);
  outfit_mut(app, c).set_dye(GarmentSlot::Top, GarmentDye{200, 40, 40});
  app.update();
  const WardrobeSlotMesh& dyed = slot_of(app, c, GarmentSlot::Top);
  EXPECT_EQ(dyed.entity, before.entity);
  EXPECT_EQ(dyed.mesh.id(), before.mesh.id());
  // The tint is a second material beside the untinted one. The entity points at the tint while the
  // slot keeps the original handle, which is what lets clearing the dye restore it without a
  // rebuild.
  ASSERT_TRUE(dyed.tinted_material.has_value());
  EXPECT_EQ(app.world().get<lit_renderer::MeshMaterial3d<Material>>(dyed.entity)->handle.id(), dyed.tinted_material->id());
  const Material* tinted = app.world().resource<fw::Assets<Material>>().get(*dyed.tinted_material);
  ASSERT_NE(tinted, nullptr);
  const fw::Vec3 color = find_garment("TOP-05")->color;
  const fw::LinearRgba linear = tinted->base_color.to_linear();
  // The tint is the dye in linear light divided by the row's colour. The divisor is held to at
  // least 0.018 and the result to at most 30, so a black row cannot divide by zero. Red 200 is
  // about 0.578 linear: over a row red of 0.018 or less that would be 32.1, and is cut to 30.
  EXPECT_NEAR(linear.red, std::min(fw::srgb_to_linear(200.0f / 255.0f) / std::max(color.x, 0.018f), 30.0f), 1e-5f);

  outfit_mut(app, c).set_dye(GarmentSlot::Top, std::nullopt);
  app.update();
  const WardrobeSlotMesh& plain = slot_of(app, c, GarmentSlot::Top);
  EXPECT_EQ(plain.entity, before.entity);
  EXPECT_FALSE(plain.tinted_material.has_value());
  EXPECT_EQ(app.world().get<lit_renderer::MeshMaterial3d<Material>>(plain.entity)->handle.id(), plain.material.id());
}

// An authored garment's material carries its row's colour (its atlas is
// near white): the dye's quotient scales it, so the tint is the dye itself.
TEST(WardrobeMeshes, a_dyed_authored_garment_takes_the_dyes_colour) {
  fw::App app = wardrobe_app();
  const fw::Entity c = spawn_character(app, outfit_of({"COA-01"}), 3, false);
  app.update();
  // The dye is set after a single update, before the coat has been built, so this covers a garment
  // tinted in the update that builds it, where the previous test re-tints a finished one.
  outfit_mut(app, c).set_dye(GarmentSlot::Coat, GarmentDye{161, 178, 195});
  app.update();
  const WardrobeSlotMesh& dyed = slot_of(app, c, GarmentSlot::Coat);
  ASSERT_TRUE(dyed.tinted_material.has_value());
  const Material* tinted = app.world().resource<fw::Assets<Material>>().get(*dyed.tinted_material);
  ASSERT_NE(tinted, nullptr);
  const fw::LinearRgba linear = tinted->base_color.to_linear();
  // The row's colour cancels out: colour times dye over colour leaves the dye, so red 161 comes
  // out at about 0.356 linear. This holds as long as neither the 0.018 floor nor the cap of 30
  // comes into play.
  EXPECT_NEAR(linear.red, fw::srgb_to_linear(161.0f / 255.0f), 1e-5f);
  EXPECT_NEAR(linear.green, fw::srgb_to_linear(178.0f / 255.0f), 1e-5f);
  EXPECT_NEAR(linear.blue, fw::srgb_to_linear(195.0f / 255.0f), 1e-5f);
}

TEST(WardrobeMeshes, garment_boxes_grow_by_the_cloths_reach) {
  const std::vector<fw::Vec3> positions = {{-0.2f, 0.1f, 0.0f}, {0.2f, 1.1f, 0.1f}};
  GarmentCloth plain, rigged, colliding;
  rigged.body_link.emplace();
  colliding.body_link.emplace();
  // Body collision replaces the plain rigged margin rather than adding to it: sideways and in
  // depth the box grows more, 0.61 and 0.65 against 0.3, but in height less, 0.13 against 0.3.
  colliding.body_link->collide_body = true;
  const struct {
    const GarmentCloth* cloth;
    fw::Vec3 margin;
  } cases[] = {{nullptr, {0.0f, 0.0f, 0.0f}},
               {&plain, {0.11f, 0.11f, 0.11f}},
               {&rigged, {0.3f, 0.3f, 0.3f}},
               {&colliding, {0.61f, 0.13f, 0.65f}}};
  for (const auto& k : cases) {
    const fw::Aabb box = garment_bounds(positions, k.cloth);
    // The two points span a box with half extents 0.2, 0.5 and 0.05. The margin is added equally
    // on both sides, so the centre stays put whatever the cloth; the colliding case ends at 0.81,
    // 0.63 and 0.70.
    EXPECT_EQ(fw::Vec3(box.center), (fw::Vec3{0.0f, 0.6f, 0.05f}));
    EXPECT_NEAR(box.half_extents.x, 0.2f + k.margin.x, 1e-6f);
    EXPECT_NEAR(box.half_extents.y, 0.5f + k.margin.y, 1e-6f);
    EXPECT_NEAR(box.half_extents.z, 0.05f + k.margin.z, 1e-6f);
  }
  // No positions gives a zero-size box at the origin, which still grows by the cloth's margin,
  // instead of an inverted or infinite one.
  const fw::Aabb empty = garment_bounds({}, &plain);
  EXPECT_EQ(fw::Vec3(empty.center), fw::Vec3{});
  EXPECT_NEAR(empty.half_extents.y, 0.11f, 1e-6f);
}

TEST(WardrobeMeshes, the_tint_of_a_material_no_longer_resident_is_a_fatal_stop) {
  fw::Assets<Material> materials;
  fw::Handle<Material> gone = materials.add(Material{});
  // The handle is still held here, but its material has been removed. Tinting through it must stop
  // with the fatal message rather than carry on with a default material.
  materials.remove(gone.id());
  EXPECT_FATAL(tint_garment_material(materials, gone, {0.5f, 0.5f, 0.5f}, {1, 2, 3}), "resident fabric");
}

TEST(WardrobeMeshes, first_person_swaps_to_sleeve_meshes_and_rebuilds_only_when_one_is_missing) {
  fw::App app = wardrobe_app();
  const fw::Entity c = spawn_character(app, outfit_of({"TOP-05", "TRS-02"}), 1);
  app.update();
  app.update();
  const fw::Entity top = slot_of(app, c, GarmentSlot::Top).entity;
  const fw::Entity trousers = slot_of(app, c, GarmentSlot::Trousers).entity;
  app.world().entity(c).insert(sc::ScanFirstPerson{});
  app.update();
  // A live reference: the checks after the next update read the same slot again through fp.
  const WardrobeSlotMesh& fp = slot_of(app, c, GarmentSlot::Top);
  EXPECT_NE(fp.entity, top);  // no sleeve mesh yet: rebuilt
  // The trousers have no sleeves to show, so entering first person leaves their entity alone.
  EXPECT_EQ(slot_of(app, c, GarmentSlot::Trousers).entity, trousers);
  ASSERT_TRUE(fp.first_person_mesh.has_value());
  EXPECT_TRUE(fp.first_person);
  const fw::Entity rebuilt = fp.entity;
  app.update();
  // The swap to the sleeve mesh is checked one update after the rebuild. The entity then draws
  // first_person_mesh, while the slot keeps the full mesh for the way back.
  EXPECT_EQ(app.world().get<fw::Mesh3d>(rebuilt)->handle.id(), fp.first_person_mesh->id());
  const fw::Mesh* sleeves = app.world().resource<fw::Assets<fw::Mesh>>().get(*fp.first_person_mesh);
  ASSERT_NE(sleeves, nullptr);
  EXPECT_LT(sleeves->indices()->len() / 3, fp.triangles);

  app.world().entity(c).remove<sc::ScanFirstPerson>();
  app.update();
  app.update();
  EXPECT_EQ(slot_of(app, c, GarmentSlot::Top).entity, rebuilt);
  EXPECT_FALSE(slot_of(app, c, GarmentSlot::Top).first_person);
  EXPECT_EQ(app.world().get<fw::Mesh3d>(rebuilt)->handle.id(), slot_of(app, c, GarmentSlot::Top).mesh.id());
  // On the second entry both meshes already exist, so the entity survives and only its mesh handle
  // changes.
  app.world().entity(c).insert(sc::ScanFirstPerson{});
  app.update();
  app.update();
  EXPECT_EQ(slot_of(app, c, GarmentSlot::Top).entity, rebuilt);
  EXPECT_EQ(app.world().get<fw::Mesh3d>(rebuilt)->handle.id(), slot_of(app, c, GarmentSlot::Top).first_person_mesh->id());
}

TEST(WardrobeMeshes, the_status_follows_the_tier_the_first_visit_and_an_empty_outfit) {
  fw::App app = wardrobe_app();
  const fw::Entity bare = spawn_character(app, WardrobeOutfit{}, 2, false);
  // Spawned without a CharacterAssetStatus, so no tier is resident. It gets a record but no
  // garments, and its status keeps the tier 255 it has before the first write.
  const fw::Entity waiting = app.world().spawn(sc::ScanCharacter{}, outfit_of({"TOP-05"})).id();
  app.update();
  app.update();
  EXPECT_EQ(*app.world().get<WardrobeStatus>(bare), (WardrobeStatus{0, 0, 0, 0.0f, 2}));
  // Nothing resident: nothing built, the status untouched.
  EXPECT_EQ(app.world().get<WardrobeMeshes>(waiting)->garments(), 0u);
  EXPECT_EQ(app.world().get<WardrobeStatus>(waiting)->tier, 255u);

  // Spoils the status while outfit and tier stay the same. The system must compare what it would
  // write with what is there, not merely skip a character whose garments are unchanged.
  app.world().get_mut<WardrobeStatus>(bare)->write().tier = 3;
  app.update();
  EXPECT_EQ(app.world().get<WardrobeStatus>(bare)->tier, 2u);

  const fw::Entity c = spawn_character(app, outfit_of({"TOP-05", "SHO-01", "BPK-44"}), 0, false);
  app.update();
  app.update();
  EXPECT_EQ(app.world().get<WardrobeStatus>(c)->garments, 3u);
  const fw::Entity pack = slot_of(app, c, GarmentSlot::Backpack).entity;
  EXPECT_NE(app.world().get<fw::NotShadowCaster>(pack), nullptr);
  EXPECT_NE(app.world().get<sc::ScanViewOccluder>(pack), nullptr);
  EXPECT_EQ(app.world().get<sc::ScanSkin>(pack), nullptr);
  // Entities and mesh ids are copied out now, because emptying the outfit clears the slots they
  // are read from.
  std::array<fw::Entity, 3> entities{slot_of(app, c, GarmentSlot::Top).entity, slot_of(app, c, GarmentSlot::Shoes).entity,
                                     pack};
  // Ids rather than handles: a handle held by the test would keep its mesh alive, and the check
  // below that the meshes are gone would fail.
  std::array<fw::AssetId<fw::Mesh>, 3> meshes{slot_of(app, c, GarmentSlot::Top).mesh.id(),
                                              slot_of(app, c, GarmentSlot::Shoes).mesh.id(),
                                              slot_of(app, c, GarmentSlot::Backpack).mesh.id()};

  outfit_mut(app, c) = WardrobeOutfit{};
  app.update();
  app.update();
  EXPECT_EQ(*app.world().get<WardrobeStatus>(c), (WardrobeStatus{0, 0, 0, 0.0f, 0}));
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_FALSE(app.world().is_alive(entities[k])) << k;
    EXPECT_EQ(app.world().resource<fw::Assets<fw::Mesh>>().get(meshes[k]), nullptr) << k;
  }
}

TEST(WardrobeMeshes, twenty_unchanged_characters_mark_nothing_and_allocate_nothing) {
  fw::App app = wardrobe_app();
  std::vector<fw::Entity> characters;
  // Every second character is skinned, so the idle path is covered both with and without
  // ScanLocomotion.
  for (int k = 0; k < 20; ++k)
    characters.push_back(spawn_character(app, outfit_of({"TOP-05", "TRS-02", "SHO-01"}), 0, k % 2 == 0));
  app.update();
  app.update();
  app.update();
  // The system is registered and run on its own so that the allocation count covers it and not the
  // rest of the app's schedule. The first run takes any one-time setup before counting starts.
  const fw::SystemId system = app.world().register_system(fw::sys<&update_wardrobe_meshes>);
  app.world().run_system(system);
  std::vector<fw::Tick> record_ticks, status_ticks;
  for (fw::Entity c : characters) {
    // The ticks are read through get_mut without calling write(), so that reading them does not
    // count as a change.
    record_ticks.push_back(app.world().get_mut<WardrobeMeshes>(c)->last_changed());
    status_ticks.push_back(app.world().get_mut<WardrobeStatus>(c)->last_changed());
  }
  const fw::Tick meshes_tick = app.world().resource_mut<fw::Assets<fw::Mesh>>().last_changed();
  // Taken after the tick vectors are filled, so their own growth is not counted; only the system
  // run lies between the two readings.
  const std::uint64_t before = fw::testing::thread_allocation_count;
  app.world().run_system(system);
  EXPECT_EQ(fw::testing::thread_allocation_count - before, 0u);
  for (std::size_t k = 0; k < characters.size(); ++k) {
    EXPECT_EQ(app.world().get_mut<WardrobeMeshes>(characters[k])->last_changed(), record_ticks[k]) << k;
    EXPECT_EQ(app.world().get_mut<WardrobeStatus>(characters[k])->last_changed(), status_ticks[k]) << k;
    // Guards against an empty pass: with no garments built, unchanged ticks and zero allocations
    // would prove nothing.
    EXPECT_EQ(record_of(app, characters[k]).garments(), 3u);
  }
  EXPECT_EQ(app.world().resource_mut<fw::Assets<fw::Mesh>>().last_changed(), meshes_tick);
}

}  // namespace
}  // namespace kelvo::apparel
