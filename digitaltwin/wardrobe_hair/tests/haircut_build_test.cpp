// Haircut build and release in a headless app: the three entities, two
// meshes, two materials and five components of one haircut; recolouring in
// place; rebuilds by clamped length; unknown haircuts; release.

#include "kelvo/digitaltwin/wardrobe_hair/haircut_build.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "fw/scene/light.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/testing/log_capture.hpp"
#include "haircut_app_fixture.hpp"
#include "kelvo/digitaltwin/hair/hair_physics_records.hpp"
#include "kelvo/digitaltwin/scan_character/character.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"

namespace haircut_test {
namespace {

namespace hp = hair::hair_physics;
namespace wh = hair::wardrobe_hair;
using kelvo::lit_renderer::MeshMaterial3d;

// `name` is empty when the entity has no name component.
struct Child {
  fw::Entity entity;
  std::string name;
};

// Keeps the order of the child list, which the tests rely on: fibres first, scalp second. A root
// without children gives an empty vector.
std::vector<Child> children(const fw::World& w, fw::Entity root) {
  std::vector<Child> out;
  if (const fw::Children* c = w.get<fw::Children>(root))
    for (fw::Entity e : *c) out.push_back({e, w.get<fw::Name>(e) ? w.get<fw::Name>(e)->as_str() : ""});
  return out;
}

// One frame must complete the whole build. The test follows the links from the character to its
// instance, from there to the root under the head, and on to the meshes and materials.
TEST_F(HaircutApp, a_character_gets_three_entities_two_meshes_two_materials_five_components) {
  const fw::Entity c = spawn_character(hair::WardrobeHair{.haircut = "bixie", .female = true});
  frame();
  const hair::WardrobeInstance* built = instance(c);
  ASSERT_NE(built, nullptr);
  const fw::World& w = app.world();
  EXPECT_TRUE(w.contains<hp::HairGuideRest>(c));
  EXPECT_TRUE(w.contains<hp::HairGuideBudget>(c));
  EXPECT_TRUE(w.contains<hair::WardrobePerfStatus>(c));
  ASSERT_TRUE(w.contains<hp::ScanHairContact>(c));
  // The contact body follows the sex of the choice; a female character uses body 1.
  EXPECT_EQ(w.get<hp::ScanHairContact>(c)->body, 1);
  // The generation counts the builds of this character, starting at 1. The guide rest data carries
  // it as its revision, so guide motion can be matched to the haircut it was computed for.
  EXPECT_EQ(built->generation, 1u);
  EXPECT_EQ(built->haircut, "bixie");
  EXPECT_EQ(built->length_scale, 1.0f);
  EXPECT_TRUE(built->female);
  EXPECT_EQ(w.get<hp::HairGuideRest>(c)->guides, built->groom.strands);
  EXPECT_EQ(w.get<hp::HairGuideRest>(c)->revision, built->generation);

  // The root hangs from the head and carries the row's label.
  const fw::Entity head = *w.get<hp::HairPhysicsRig>(c)->head;
  // The root is a child of the head, not of the character, so the hair follows the head's
  // transform.
  EXPECT_EQ(built->anchor, head);
  ASSERT_TRUE(w.is_alive(built->root));
  EXPECT_EQ(w.get<fw::ChildOf>(built->root)->parent, head);
  // The name comes from the catalogue's label, while the choice and the instance hold the id
  // "bixie".
  EXPECT_EQ(w.get<fw::Name>(built->root)->as_str(), "Bixie");
  const std::vector<Child> parts = children(w, built->root);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "Hair fibers");
  EXPECT_EQ(parts[1].name, "Scalp coverage and hairline");
  EXPECT_EQ(parts[1].entity, built->scalp_entity);
  for (const Child& part : parts) {
    // Both parts name the character itself as owner, not the root or the head they hang from.
    EXPECT_EQ(w.get<kelvo::digitaltwin::scan_character::ScanViewOccluder>(part.entity)->owner, c);
  }
  EXPECT_EQ(w.get<fw::Mesh3d>(parts[0].entity)->handle.id(), built->fibre_mesh.id());
  EXPECT_EQ(w.get<fw::Mesh3d>(parts[1].entity)->handle.id(), built->scalp_mesh.id());
  EXPECT_EQ(w.get<MeshMaterial3d<hair::HairMaterial>>(parts[0].entity)->id(), built->fibre_material.id());
  EXPECT_EQ(w.get<MeshMaterial3d<hair::HairMaterial>>(parts[1].entity)->id(), built->scalp_material.id());
  // The fibres carry the marker even at level 3, where the scalp does cast shadows.
  EXPECT_TRUE(w.contains<fw::NotShadowCaster>(parts[0].entity));
  // No camera, no quality controller: level 3, so the scalp casts shadows.
  EXPECT_FALSE(w.contains<fw::NotShadowCaster>(parts[1].entity));
  EXPECT_EQ(*status(c), (hair::WardrobePerfStatus{.guide_budget = 240, .card_stride = 1, .update_rate_hz = 30,
                                                   .level = 3}));
  // The stores hold nothing but this haircut's assets, so these counts would also show a leaked or
  // doubled one.
  EXPECT_EQ(meshes().len(), 2u);
  EXPECT_EQ(materials().len(), 2u);

  // The scalp mesh's positions are the stored rest positions.
  const fw::Mesh* scalp = meshes().get(built->scalp_mesh.id());
  ASSERT_NE(scalp, nullptr);
  EXPECT_EQ(*scalp->attribute(fw::mesh_attributes::POSITION)->as<fw::Vec3>(), built->scalp_rest_positions);
  // Needed beside the comparison above, which two empty lists would pass as well.
  EXPECT_FALSE(built->scalp_rest_positions.empty());

  // Materials: fibre then scalp values with the default sheen 0.55.
  const hair::HairMaterial* fibre = materials().get(built->fibre_material.id());
  const hair::HairMaterial* scalp_mat = materials().get(built->scalp_material.id());
  ASSERT_NE(fibre, nullptr);
  ASSERT_NE(scalp_mat, nullptr);
  EXPECT_EQ(fibre->base.alpha_mode, kelvo::lit_renderer::AlphaMode::mask(0.26f));
  EXPECT_EQ(scalp_mat->base.alpha_mode, kelvo::lit_renderer::AlphaMode::mask(0.23f));
  // The sheen lowers the fibre roughness: 0.82 - 0.17 * 0.55 = 0.7265. The scalp's 0.96 is fixed.
  EXPECT_FLOAT_EQ(fibre->base.perceptual_roughness, 0.82f - 0.17f * 0.55f);
  EXPECT_FLOAT_EQ(scalp_mat->base.perceptual_roughness, 0.96f);
  EXPECT_FLOAT_EQ(fibre->base.reflectance, 0.21f);
  EXPECT_FLOAT_EQ(scalp_mat->base.reflectance, 0.055f);
  EXPECT_FLOAT_EQ(fibre->extension.sheen.x, 0.48f * 0.55f + 0.3f);
  EXPECT_FLOAT_EQ(fibre->extension.sheen.y, 0.15f * 0.55f);
  EXPECT_FLOAT_EQ(fibre->extension.sheen.z, 0.09f * 0.55f);
  EXPECT_FLOAT_EQ(scalp_mat->extension.sheen.x, 0.09f);
  EXPECT_FLOAT_EQ(scalp_mat->extension.sheen.w, 1.0f);
  for (const hair::HairMaterial* m : {fibre, scalp_mat}) {
    EXPECT_TRUE(m->base.double_sided);
    EXPECT_FLOAT_EQ(m->base.diffuse_transmission, 0.001f);
    EXPECT_FLOAT_EQ(m->base.anisotropy_strength, 0.001f);
    ASSERT_TRUE(m->base.base_color_texture.has_value());
    // Both materials share the one texture held by the resource.
    EXPECT_EQ(m->base.base_color_texture->id(), w.resource<hair::WardrobeHairTexture>().handle.id());
  }

  // Nothing changed: later frames build nothing more.
  frame();
  frame();
  // A further build would raise the generation even if it left the asset counts at two.
  EXPECT_EQ(instance(c)->generation, 1u);
  EXPECT_EQ(meshes().len(), 2u);
  EXPECT_EQ(materials().len(), 2u);
}

// Colour and sheen live only in the materials, so changing them must keep the root, the meshes and
// the material ids. Only the values behind those ids change.
TEST_F(HaircutApp, colour_or_sheen_change_updates_both_materials_in_place) {
  const fw::Entity c = spawn_character(hair::WardrobeHair{});
  frame();
  const fw::Entity root = instance(c)->root;
  const fw::AssetId<fw::Mesh> fibre_mesh = instance(c)->fibre_mesh.id();
  const fw::AssetId<hair::HairMaterial> fibre = instance(c)->fibre_material.id();
  const fw::AssetId<hair::HairMaterial> scalp = instance(c)->scalp_material.id();
  // Drops the events of the first build, so that what is found below comes from the edit.
  material_events.clear();
  // Channels are cleaned one by one: 2 is clamped to 1 and a NaN is replaced by 0.2, while the
  // valid 0.5 passes unchanged.
  choice(c).color = {0.5f, 2.0f, std::numeric_limits<float>::quiet_NaN()};  // used as 0.5, 1, 0.2
  choice(c).sheen = 0.0f;
  frame();
  EXPECT_EQ(instance(c)->generation, 1u);
  EXPECT_EQ(instance(c)->root, root);
  EXPECT_EQ(instance(c)->fibre_mesh.id(), fibre_mesh);
  EXPECT_EQ(meshes().len(), 2u);
  const fw::Color want = fw::Color::srgba(0.5f, 1.0f, 0.2f, 1.0f);
  EXPECT_EQ(materials().get(fibre)->base.base_color, want);
  EXPECT_EQ(materials().get(scalp)->base.base_color, want);
  // With sheen 0 just the constant parts remain: 0.82 - 0.17 * 0 for the roughness and 0.48 * 0 +
  // 0.3 for the x term.
  EXPECT_FLOAT_EQ(materials().get(fibre)->base.perceptual_roughness, 0.82f);
  EXPECT_FLOAT_EQ(materials().get(fibre)->extension.sheen.x, 0.3f);
  EXPECT_FLOAT_EQ(materials().get(fibre)->extension.sheen.y, 0.0f);
  EXPECT_FLOAT_EQ(materials().get(scalp)->extension.sheen.x, 0.09f) << "the scalp's sheen never follows";
  const auto modified = [&](fw::AssetId<hair::HairMaterial> id) {
    return std::any_of(material_events.begin(), material_events.end(), [&](const auto& e) { return e.is_modified(id); });
  };
  EXPECT_TRUE(modified(fibre));
  EXPECT_TRUE(modified(scalp));
}

// Length shapes the geometry, so a new value needs a new build. The comparison uses the clamped
// length, which keeps changes beyond the limit from rebuilding the same hair.
TEST_F(HaircutApp, length_rebuilds_only_when_the_clamped_value_changes) {
  const fw::Entity c = spawn_character(hair::WardrobeHair{.haircut = "lob"});
  frame();
  // The old ids are copied now, because the rebuild replaces the instance's contents.
  const fw::Entity old_root = instance(c)->root;
  const fw::AssetId<fw::Mesh> old_mesh = instance(c)->fibre_mesh.id();
  choice(c).length = 1.5f;
  frame();
  ASSERT_EQ(instance(c)->generation, 2u);
  // 1.5 exceeds the upper limit and is stored as 1.45.
  EXPECT_EQ(instance(c)->length_scale, 1.45f);
  EXPECT_FALSE(app.world().is_alive(old_root));
  EXPECT_FALSE(meshes().contains(old_mesh));
  // Two, not four: the old pair of meshes went when the new one came.
  EXPECT_EQ(meshes().len(), 2u);
  EXPECT_EQ(materials().len(), 2u);
  EXPECT_NE(instance(c)->root, old_root);

  choice(c).length = 1.6f;  // also 1.45 once clamped
  frame();
  EXPECT_EQ(instance(c)->generation, 2u);
  // A different haircut or sex rebuilds too.
  choice(c).female = true;
  frame();
  EXPECT_EQ(instance(c)->generation, 3u);
  // The contact body is renewed along with the rebuild.
  EXPECT_EQ(app.world().get<hair::hair_physics::ScanHairContact>(c)->body, 1);
}

// Haircuts are looked up by id, so even a valid label is unknown. A failed lookup leaves the
// character as it was, with or without hair.
TEST_F(HaircutApp, unknown_haircut_warns_and_builds_nothing) {
  // The capture has to be in place before the frame that logs the warning.
  fw::testing::LogCapture log(fw::LogLevel::Warn);
  const fw::Entity c = spawn_character(hair::WardrobeHair{.haircut = "Textured crop"});  // a label, not an id
  frame();
  EXPECT_EQ(log.count("Unknown wardrobe haircut"), 1u);
  EXPECT_EQ(instance(c), nullptr);
  EXPECT_EQ(meshes().len(), 0u);
  EXPECT_EQ(materials().len(), 0u);

  // A built haircut stays when the choice turns unknown.
  choice(c).haircut = "buzz";
  frame();
  ASSERT_NE(instance(c), nullptr);
  choice(c).haircut = "no-such-cut";
  frame();
  // The count runs over the whole test: one warning for each unknown choice and none for "buzz".
  EXPECT_EQ(log.count("Unknown wardrobe haircut"), 2u);
  ASSERT_NE(instance(c), nullptr);
  EXPECT_EQ(instance(c)->haircut, "buzz");
  EXPECT_EQ(meshes().len(), 2u);
}

// The build needs a transform on the head and is tried when the choice or the rig changes. Giving
// the head a transform later triggers nothing by itself.
TEST_F(HaircutApp, a_head_without_transform_gets_no_haircut_until_the_rig_changes) {
  fw::World& w = app.world();
  const fw::Entity c = w.spawn(fw::Transform::IDENTITY).id();
  const fw::Entity bare = w.spawn_empty().id();
  w.insert(c, hair::WardrobeHair{}, hair::hair_physics::HairPhysicsRig{.head = bare, .chest = {}, .neck = {}, .upper_arm_left = {}, .upper_arm_right = {}});
  frame();
  frame();
  EXPECT_EQ(instance(c), nullptr);
  w.insert(bare, fw::Transform::IDENTITY);
  frame();
  EXPECT_EQ(instance(c), nullptr) << "the rig did not change";
  // Nothing is assigned; write() alone marks the rig as changed and so triggers another attempt.
  w.get_mut<hair::hair_physics::HairPhysicsRig>(c)->write();
  frame();
  ASSERT_NE(instance(c), nullptr);
  EXPECT_EQ(instance(c)->anchor, bare);
}

// A haircut needs both the choice and the rig, so losing either one must release the entities, the
// assets and the components.
TEST_F(HaircutApp, removing_the_choice_or_the_rig_releases_everything) {
  for (const bool remove_rig : {false, true}) {
    SCOPED_TRACE(remove_rig ? "rig removed" : "choice removed");
    const fw::Entity c = spawn_character(hair::WardrobeHair{.haircut = "afro-puff"});
    frame();
    ASSERT_NE(instance(c), nullptr);
    // This reference points into the component that the release removes, so everything checked
    // afterwards is copied out of it first.
    const hair::WardrobeInstance& built = *instance(c);
    const fw::Entity root = built.root;
    const fw::Entity fibres = children(app.world(), root).at(0).entity;
    const fw::Entity scalp_entity = built.scalp_entity;
    const fw::AssetId<fw::Mesh> mesh_ids[2] = {built.fibre_mesh.id(), built.scalp_mesh.id()};
    const fw::AssetId<hair::HairMaterial> material_ids[2] = {built.fibre_material.id(), built.scalp_material.id()};
    // Clears the events of this build and of the previous pass, leaving those of the release.
    mesh_events.clear();
    material_events.clear();
    if (remove_rig) {
      app.world().remove<hair::hair_physics::HairPhysicsRig>(c);
    } else {
      app.world().remove<hair::WardrobeHair>(c);
    }
    frame();
    fw::World& w = app.world();
    for (fw::Entity e : {root, fibres, scalp_entity}) EXPECT_FALSE(w.is_alive(e));
    EXPECT_FALSE(w.contains<hair::WardrobeInstance>(c));
    EXPECT_FALSE(w.contains<hair::hair_physics::HairGuideRest>(c));
    EXPECT_FALSE(w.contains<hair::hair_physics::HairGuideBudget>(c));
    EXPECT_FALSE(w.contains<hair::WardrobePerfStatus>(c));
    EXPECT_FALSE(w.contains<hair::hair_physics::ScanHairContact>(c));
    // An empty store shows that no handle to the assets is left; the events below show that each
    // id was reported as removed.
    EXPECT_EQ(meshes().len(), 0u);
    EXPECT_EQ(materials().len(), 0u);
    for (const auto id : mesh_ids)
      EXPECT_TRUE(std::any_of(mesh_events.begin(), mesh_events.end(), [&](const auto& e) { return e.is_removed(id); }));
    for (const auto id : material_ids)
      EXPECT_TRUE(
          std::any_of(material_events.begin(), material_events.end(), [&](const auto& e) { return e.is_removed(id); }));
    // Both passes share one app, so this character goes before the next pass spawns its own.
    w.despawn(c);
  }
}

// Each argument is an optional upper limit, and a null one sets none. With no limit at all the
// level is 3.
TEST(HairLevel, minimum_of_the_quality_terms) {
  using kelvo::digitaltwin::scan_character::QualityTier;
  using kelvo::digitaltwin::scan_character::ScanCharacter;
  using kelvo::engine::DynamicQualityController;
  using kelvo::engine::QualityProfile;
  EXPECT_EQ(wh::hair_level(nullptr, nullptr, nullptr), 3);
  const hp::HairQuality codes[] = {hp::HairQuality::Auto, hp::HairQuality::Eco, hp::HairQuality::Balanced,
                                   hp::HairQuality::Power, hp::HairQuality::Ultra};
  // Auto limits nothing and gives 3, the same as Ultra; Eco to Power give 0 to 2.
  const std::uint8_t attachment_levels[] = {3, 0, 1, 2, 3};
  for (std::size_t i = 0; i < 5; ++i) {
    const hp::HairAttachment a{.quality = codes[i]};
    EXPECT_EQ(wh::hair_level(&a, nullptr, nullptr), attachment_levels[i]) << i;
  }
  const QualityProfile profiles[] = {QualityProfile::Eco, QualityProfile::Balanced, QualityProfile::Power,
                                     QualityProfile::Ultra};
  for (std::size_t i = 0; i < 4; ++i) {
    const DynamicQualityController controller(profiles[i], QualityProfile::Auto, 60.0f);
    EXPECT_EQ(wh::hair_level(nullptr, &controller, nullptr), i) << i;
    // The cast relies on the tiers being numbered 0 to 3 in the order of their levels.
    const ScanCharacter character{.tier = static_cast<QualityTier>(i)};
    EXPECT_EQ(wh::hair_level(nullptr, nullptr, &character), i) << i;
  }
  const hp::HairAttachment power{.quality = hp::HairQuality::Power};
  const ScanCharacter balanced{.tier = QualityTier::Balanced};
  // Power allows 2 and Balanced allows 1; the lower one wins.
  EXPECT_EQ(wh::hair_level(&power, nullptr, &balanced), 1);
}

// Checks that the build's guide data really feeds the guide simulation: after a few frames it must
// be moving guides on the CPU.
TEST_F(HaircutApp, haircut_guides_step_on_the_cpu_with_scalp_contact) {
  const fw::Entity c = spawn_character(hair::WardrobeHair{.haircut = "lob"});
  for (int i = 0; i < 4; ++i) frame();
  const hair::hair_physics::HairGuideMotion* m = app.world().get<hair::hair_physics::HairGuideMotion>(c);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->status, hair::hair_physics::HairGuideStatus::Cpu);
  EXPECT_GT(m->active_guides, 0u);
  // Equal revisions show that the motion belongs to the guides of the current build.
  EXPECT_EQ(m->revision, app.world().get<hair::hair_physics::HairGuideRest>(c)->revision);
}

}  // namespace
}  // namespace haircut_test
