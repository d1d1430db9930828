// attach_hair in a headless app: what a supported character gets, which
// characters are refused (and tried again), the head bone rules, the fit of
// the package to the head and the card strides per level.

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "fw/scene/mesh3d.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/testing/log_capture.hpp"
#include "hair_cards_fixture.hpp"
#include "kelvo/digitaltwin/hair/hair_package.hpp"
#include "kelvo/digitaltwin/hair/scalp_chart.hpp"
#include "kelvo/digitaltwin/hair/wardrobe_hair.hpp"
#include "kelvo/digitaltwin/hair_physics/settings.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"

namespace kelvo::digitaltwin::hair {
namespace {

using hair_physics::HairGuideRest;
using hair_physics::HairPhysicsSettings;
using testing::HairApp;
using testing::supported_human;

// A full build in a single frame: one scalp shell plus twelve card meshes give 13 meshes, and the
// root entity makes 14. The counts and the two materials hold because HairApp starts with empty
// asset stores and this test spawns one character.
TEST(AttachHair, builds_thirteen_meshes_fourteen_entities_and_the_rest_guides) {
  HairApp h;
  const fw::Entity c = h.character(supported_human());
  h.step(0.016);
  // A missing status is read as Unsupported here, so a character that attach skipped fails the
  // assertion instead of dereferencing null. The lines below read components without a null check
  // and depend on this Ready.
  ASSERT_EQ(h.world().get<HairStatus>(c) != nullptr ? *h.world().get<HairStatus>(c) : HairStatus::Unsupported,
            HairStatus::Ready);
  const HairAttached& attached = *h.world().get<HairAttached>(c);
  EXPECT_EQ(attached.meshes.size(), 13u);
  EXPECT_EQ(h.mesh_count(), 13u);
  EXPECT_EQ(h.material_count(), 2u);
  // This flag records that attach inserted the settings itself. Detach has to remove them in that
  // case and leave them alone otherwise, so it must agree with what was on the character before.
  EXPECT_TRUE(attached.added_physics_settings);
  ASSERT_NE(h.world().get<HairPhysicsSettings>(c), nullptr);
  EXPECT_TRUE(h.world().get<HairPhysicsSettings>(c)->same_as(HairPhysicsSettings::attached_hair()));

  const HairGuideRest& rest = *h.world().get<HairGuideRest>(c);
  EXPECT_EQ(rest.guides.size(), 199u);
  EXPECT_EQ(rest.revision, builtin_hair_package().revision);

  // Root, shell and twelve card meshes, all under the root, the root under
  // the head bone.
  EXPECT_EQ(h.world().get<fw::Name>(attached.root)->as_str(), HAIR_ROOT_NAME);
  const std::vector<fw::Entity> visuals = h.visuals(c);
  ASSERT_EQ(visuals.size(), 13u);
  std::set<std::string> names;
  for (fw::Entity e : visuals) {
    EXPECT_EQ(h.world().get<fw::ChildOf>(e)->parent, attached.root);
    names.insert(std::string(h.world().get<fw::Name>(e)->as_str()));
    const HairVisual& v = *h.world().get<HairVisual>(e);
    const fw::Mesh* mesh = h.world().resource<fw::Assets<fw::Mesh>>().get(h.world().get<fw::Mesh3d>(e)->handle.id());
    ASSERT_NE(mesh, nullptr);
    // The shell keeps no per-vertex rest data, while a card mesh carries rest positions, bindings
    // and tangents as parallel arrays with one entry per mesh vertex. An array of another length
    // would break indexing by vertex.
    if (v.kind == HairVisualKind::Shell) {
      EXPECT_TRUE(v.rest_positions.empty());
      EXPECT_EQ(h.world().get<lit_renderer::MeshMaterial3d<HairMaterial>>(e)->id(), attached.shell_material.id());
    } else {
      EXPECT_EQ(v.rest_positions.size(), mesh->count_vertices());
      EXPECT_EQ(v.bindings.size(), v.rest_positions.size());
      EXPECT_EQ(v.rest_tangents.size(), v.rest_positions.size());
      EXPECT_EQ(h.world().get<lit_renderer::MeshMaterial3d<HairMaterial>>(e)->id(), attached.card_material.id());
    }
  }
  // Names go into a set, so a size of 13 also proves that no two hair meshes share a name.
  EXPECT_EQ(names.size(), 13u);
  EXPECT_TRUE(names.contains(std::string(SCALP_SHELL_NAME)));
  EXPECT_TRUE(names.contains("crown hair cards LOD2"));
  EXPECT_TRUE(names.contains("fringe hair cards LOD0"));
  // The fixture spawns a single HumanBone here, so the front of the list is this character's head
  // bone.
  EXPECT_EQ(h.world().get<fw::ChildOf>(attached.root)->parent, h.with<scan_character::HumanBone>().front());
  const std::size_t entities_before = h.world().entities().len();
  // Acts once: the next frames build nothing more.
  h.step(0.016);
  EXPECT_EQ(h.mesh_count(), 13u);
  EXPECT_EQ(h.world().entities().len(), entities_before);
}

TEST(AttachHair, card_strides_follow_the_level_factor_and_density) {
  struct Case {
    float density;
    std::uint64_t strides[3];
  } cases[] = {{1.0f, {4, 2, 1}}, {0.5f, {8, 4, 2}}, {0.3f, {14, 7, 4}}, {0.1f, {40, 20, 10}}};
  for (const Case& c : cases) {
    for (std::uint64_t level = 0; level < 3; ++level) {
      EXPECT_EQ(card_stride(level, c.density), c.strides[level]) << c.density << " level " << level;
    }
  }
  // Two densities that cannot be divided by sensibly: NaN leaves level 2 at its plain factor of 1,
  // and zero gives the largest stride instead of a division result that has no integer value.
  EXPECT_EQ(card_stride(2, std::nanf("")), 1u);
  EXPECT_EQ(card_stride(0, 0.0f), std::numeric_limits<std::uint64_t>::max());
}

// Picking cards by stride starts at index 0, so the group's first card is present whatever the
// level. That makes it the one card whose vertices can be compared at the start of each mesh
// without knowing the stride.
TEST(AttachHair, every_level_starts_with_the_first_card_of_its_group) {
  HairApp h;
  const fw::Entity c = h.character(supported_human());
  h.step(0.016);
  const HairPackage& package = builtin_hair_package();
  std::size_t seen = 0;
  for (fw::Entity e : h.visuals(c)) {
    const HairVisual& v = *h.world().get<HairVisual>(e);
    if (v.kind != HairVisualKind::Cards) continue;
    const HairGroupData& group = package.groups.at(std::string(HAIR_GROUP_NAMES[v.group]));
    const HairCardRange& first = group.cards.front();
    // Guards the indexed reads below: a mesh shorter than the first card would otherwise be read
    // past its end.
    ASSERT_GE(v.bindings.size(), first.vertex_count);
    for (std::uint64_t i = 0; i < first.vertex_count; ++i) {
      EXPECT_EQ(v.rest_positions[i], group.vertices[first.vertex_start + i].position);
      // A card hangs on one guide, so its vertices all carry the guide index of the card.
      EXPECT_EQ(v.bindings[i].guide, first.guide);
    }
    // Level 2 keeps every card of the built-in package (density 1), level 0
    // every fourth.
    std::uint64_t all = 0;
    for (const HairCardRange& card : group.cards) all += card.vertex_count;
    if (v.lod == 2) {
      EXPECT_EQ(v.rest_positions.size(), all);
    }
    // Stride 4 keeps about a quarter of the cards. The bound is a third because cards may differ
    // in vertex count and the kept number is rounded up, so an exact quarter is not guaranteed.
    if (v.lod == 0) {
      EXPECT_LT(v.rest_positions.size(), all / 3);
    }
    ++seen;
  }
  // Without this count the test would pass even if no card mesh had been built and the loop body
  // never ran.
  EXPECT_EQ(seen, 12u);
}

// Each case spoils one property of an otherwise supported description in a fresh app, so a refusal
// can be traced to that property and the mesh count starts at zero.
TEST(AttachHair, refuses_other_rigs_skins_and_digests_and_tries_again_every_frame) {
  struct Case {
    const char* what;
    void (*spoil)(scan_character::DigitalHuman&);
  } cases[] = {
      {"no description", [](scan_character::DigitalHuman& d) { d.description = 0; }},
      {"another rig", [](scan_character::DigitalHuman& d) { d.rig_asset_id = "mpfb-base-body-game-rig-v2"; }},
      {"another skin", [](scan_character::DigitalHuman& d) { d.skin_asset_id = "mpfb-skin-plain"; }},
      {"the female body's digest",
       [](scan_character::DigitalHuman& d) { d.sources[0].sha256 = std::string(research_skin_digest()); }},
      {"an upper-case digest",
       [](scan_character::DigitalHuman& d) {
         // Digests are compared letter for letter, unlike the head bone's name, where case is
         // ignored.
         for (char& ch : d.sources[0].sha256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
       }},
      {"no body file", [](scan_character::DigitalHuman& d) { d.sources[0].name = "male-ultra.bin"; }},
      {"research skin without slot 2", [](scan_character::DigitalHuman& d) { d.skin_asset_id = RESEARCH_SKIN; }},
      {"no head bone", [](scan_character::DigitalHuman& d) { d.bones[1].name = "neck"; }},
      {"a longer head name", [](scan_character::DigitalHuman& d) { d.bones[1].name = "head_01"; }},
      {"a prefixed head name", [](scan_character::DigitalHuman& d) { d.bones[1].name = "c_head"; }},
  };
  for (const Case& k : cases) {
    HairApp h;
    scan_character::DigitalHuman d = supported_human();
    k.spoil(d);
    const fw::Entity c = h.character(d);
    h.step(0.016);
    ASSERT_NE(h.world().get<HairStatus>(c), nullptr) << k.what;
    EXPECT_EQ(*h.world().get<HairStatus>(c), HairStatus::Unsupported) << k.what;
    EXPECT_EQ(h.world().get<HairAttached>(c), nullptr) << k.what;
    EXPECT_EQ(h.mesh_count(), 0u) << k.what;
    // The status is not final: once the description fits, hair follows.
    h.world().insert(c, supported_human());
    h.step(0.016);
    EXPECT_EQ(*h.world().get<HairStatus>(c), HairStatus::Ready) << k.what;
  }
}

// Case is ignored but the whole name must match: the refusal cases above include "head_01" and
// "c_head", so a prefix or substring search would be too loose.
TEST(AttachHair, a_head_bone_in_any_letter_case_is_accepted) {
  for (const char* name : {"head", "Head", "HEAD", "hEaD"}) {
    HairApp h;
    const fw::Entity c = h.character(supported_human(name));
    h.step(0.016);
    ASSERT_NE(h.world().get<HairStatus>(c), nullptr) << name;
    EXPECT_EQ(*h.world().get<HairStatus>(c), HairStatus::Ready) << name;
  }
}

// Waiting differs from refusal: while the description fits but the bone entity has not been
// spawned, the character has no HairStatus at all, whereas a refused one carries Unsupported.
TEST(AttachHair, waits_silently_for_the_head_bone_entity) {
  HairApp h;
  fw::testing::LogCapture logs(fw::LogLevel::Warn);
  const fw::Entity c = h.character(supported_human(), {}, false);
  // Another character's head bone of the same index does not count.
  const fw::Entity other = h.world().spawn(fw::Transform::IDENTITY).id();
  // Index 1 is the right bone number but the owner is another entity. Matching by index alone
  // would hang the hair on a stranger's head.
  h.world().spawn(scan_character::HumanBone{1, other});
  h.step(0.016);
  h.step(0.016);
  EXPECT_EQ(h.world().get<HairStatus>(c), nullptr);
  EXPECT_EQ(h.mesh_count(), 0u);
  EXPECT_TRUE(logs.records().empty());
  h.spawn_head(c);
  h.step(0.016);
  ASSERT_NE(h.world().get<HairStatus>(c), nullptr);
  EXPECT_EQ(*h.world().get<HairStatus>(c), HairStatus::Ready);
}

// Twice the assets of one character: 2 x 13 meshes and 2 x 2 materials. Sharing them would let a
// tint or a moved card on one character show on the other.
TEST(AttachHair, two_characters_in_one_frame_get_their_own_assets) {
  HairApp h;
  const fw::Entity a = h.character(supported_human());
  const fw::Entity b = h.character(supported_human(), {}, true, fw::Vec3(2.0f, 0.0f, 0.0f));
  h.step(0.016);
  const HairAttached& ha = *h.world().get<HairAttached>(a);
  const HairAttached& hb = *h.world().get<HairAttached>(b);
  EXPECT_EQ(h.mesh_count(), 26u);
  EXPECT_EQ(h.material_count(), 4u);
  EXPECT_NE(ha.card_material.id(), hb.card_material.id());
  EXPECT_NE(ha.meshes.front().id(), hb.meshes.front().id());
  EXPECT_NE(ha.root, hb.root);
  // One package for the life of the program: both read the same record.
  EXPECT_EQ(&builtin_hair_package(), &builtin_hair_package());
  EXPECT_EQ(h.world().get<HairGuideRest>(a)->guides, h.world().get<HairGuideRest>(b)->guides);
}

// Settings that are present before the first build win over the attached-hair defaults, and the
// flag stays false so that detach will not take them away.
TEST(AttachHair, keeps_the_characters_own_physics_settings) {
  HairApp h;
  const fw::Entity c = h.character(supported_human());
  HairPhysicsSettings own;
  own.damping = 0.5f;
  h.world().insert(c, own);
  h.step(0.016);
  EXPECT_FALSE(h.world().get<HairAttached>(c)->added_physics_settings);
  EXPECT_EQ(h.world().get<HairPhysicsSettings>(c)->damping, 0.5f);
}

TEST(AttachHair, a_wardrobe_haircut_makes_the_cards_unsupported_with_one_warning) {
  HairApp h;
  fw::testing::LogCapture logs(fw::LogLevel::Warn);
  const fw::Entity c = h.character(supported_human());
  h.world().insert(c, WardrobeHair{});
  // Three frames are run because refused characters are tried again every frame; the warning must
  // still be logged once and not once per try.
  h.step(0.016);
  h.step(0.016);
  h.step(0.016);
  ASSERT_NE(h.world().get<HairStatus>(c), nullptr);
  EXPECT_EQ(*h.world().get<HairStatus>(c), HairStatus::Unsupported);
  EXPECT_EQ(h.world().get<HairGuideRest>(c), nullptr);
  EXPECT_EQ(h.mesh_count(), 0u);
  EXPECT_EQ(logs.count("wardrobe haircut"), 1u);
}

// The last two cases name the same skin and differ in the digest behind slot 2 alone, so the mesh
// digest, and not just the skin's name, decides the turn.
TEST(AttachHair, the_research_skin_turns_the_hair_half_way_round) {
  struct Case {
    const char* what;
    const char* skin;
    bool slot2_research;
    bool turned;
  } cases[] = {
      {"research skin", "mpfb-skin-research", true, true},
      {"neutral skin with a research slot 2", "mpfb-neutral-research", true, true},
      {"neutral skin", "mpfb-neutral-research", false, false},
  };
  for (const Case& k : cases) {
    scan_character::DigitalHuman d = supported_human();
    d.skin_asset_id = k.skin;
    // Slot 2 is the third mesh part, "skin.drmesh", although its digest is the second entry of the
    // sources. The body keeps the neutral digest in all cases, so attach accepts the character
    // either way.
    d.mesh_parts = std::vector<std::string>{"body.drmesh", "eyes.drmesh", "skin.drmesh"};
    d.sources = {{"body.drmesh", std::string(neutral_skin_digest())},
                 {"skin.drmesh", std::string(k.slot2_research ? research_skin_digest() : neutral_skin_digest())}};
    EXPECT_EQ(uses_research_skin_mesh(d), k.turned) << k.what;
    HairApp h;
    const fw::Entity c = h.character(d);
    h.step(0.016);
    ASSERT_NE(h.world().get<HairAttached>(c), nullptr) << k.what;
    const fw::Quat q = h.world().get<HairAttached>(c)->fit_rotation;
    const fw::Quat want = k.turned ? PACKAGE_TURN : fw::Quat::IDENTITY;
    // The fixture's bones are unrotated, so the fit rotation equals the turn itself and can be
    // compared exactly.
    EXPECT_EQ(q, want) << k.what;
  }
}

// With O the optional half turn, the fit must cancel the head pose: its rotation is inverse(head)
// * O and its translation is inverse(head) applied to (O ref - head position).
TEST(AttachHair, the_fit_measures_the_package_from_the_reference_head_point) {
  // A head bone turned a quarter about +y at (0.1, 1.6, 0): a package point
  // p lands at O (p + ref) in model space whatever the head's pose.
  scan_character::DigitalHuman d = supported_human();
  d.bones[0].rest_translation = fw::Vec3(0.1f, 0.0f, 0.0f);
  d.bones[1].rest_translation = fw::Vec3(0.0f, 1.6f, 0.0f);
  d.bones[1].rest_rotation = fw::Quat::from_rotation_y(1.5707964f);
  const RigidPose head = bone_model_pose(d, 1);
  // The 0.1 comes from the root bone and the head adds 0 in x, so this shows that the pose is
  // accumulated through the parent.
  EXPECT_NEAR(head.translation.x, 0.1f, 1e-6f);
  for (bool turn : {false, true}) {
    const RigidPose fit = hair_fit(head, turn);
    const fw::Vec3 p(0.01f, 0.02f, 0.03f);
    // Applied from the inside out: package to head bone space by the fit, then to model space by
    // the head pose.
    const fw::Vec3 model = head.translation + head.rotation.mul_vec3(fit.translation + fit.rotation.mul_vec3(p));
    const fw::Quat o = turn ? PACKAGE_TURN : fw::Quat::IDENTITY;
    const fw::Vec3 want = o.mul_vec3(p + REFERENCE_HEAD_POINT);
    EXPECT_NEAR((model - want).length(), 0.0f, 1e-6f) << turn;
  }
}

TEST(AttachHair, at_rest_the_scalp_shell_lies_on_the_male_scalp_chart) {
  HairApp h;
  const fw::Entity c = h.character(supported_human());
  h.step(0.016);
  const HairAttached& attached = *h.world().get<HairAttached>(c);
  // Relies on the shell being the first handle in the mesh list.
  const fw::Mesh& shell = *h.world().resource<fw::Assets<fw::Mesh>>().get(attached.meshes.front().id());
  const auto* positions = shell.attribute(fw::mesh_attributes::POSITION)->as<fw::Vec3>();
  ASSERT_NE(positions, nullptr);
  ASSERT_FALSE(positions->empty());
  const ScalpFit& chart = builtin_fits().by_sex(false);
  const fw::Transform& root = *h.world().get<fw::Transform>(attached.root);
  float worst = 0.0f;
  for (const fw::Vec3& p : *positions) {
    // Head bone at the reference point without rotation: model = head + root transform of p.
    const fw::Vec3 model = REFERENCE_HEAD_POINT + root.translation + root.rotation.mul_vec3(p);
    const fw::Vec3 q = model - chart.pivot_m;
    const float r = q.length();
    // Azimuth is zero along +z and grows towards +x, and polar is measured from +y. A point
    // straight out along +x therefore has both angles at a quarter turn.
    const float azimuth = std::atan2(q.x, q.z);
    // Rounding can push q.y / r just past 1, where acos returns NaN. std::max(worst, NaN) keeps
    // the old worst, so such a vertex would drop out of the check unnoticed.
    const float polar = std::acos(std::clamp(q.y / r, -1.0f, 1.0f));
    // The gap is measured along the ray from the chart's pivot, not to the nearest surface point.
    worst = std::max(worst, std::abs(r - chart.radius_at(azimuth, polar, 0.0f).length()));
  }
  EXPECT_LE(worst, 0.003f);
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair
