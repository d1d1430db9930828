/*
 * Checks how a preset becomes a look and how that look reaches the entity world. character_look
 * gives either the preset's own outfit or, when drawing is on, one drawn from the seed;
 * attach_scan_character puts the same look on an entity, and spawn_characters builds the avatar
 * and two pedestrians with their colliders. The drawn looks depend on the exact order of the
 * LookDraws calls, so one draw more or less changes what follows it. Commands are queued first and
 * show in the world after they are applied, which the World helper does at the end of each run.
 */
#include "kelvo/game/characters/roster.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "fw/ecs/command_queue.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/function_system.hpp"
#include "fw/ecs/world.hpp"
#include <algorithm>
#include <cmath>
#include <functional>
#include "fw/scene/visibility.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/digitaltwin/hair/hair_physics_rig.hpp"
#include "kelvo/digitaltwin/hair/wardrobe_hair.hpp"
#include "kelvo/digitaltwin/hair_physics/settings.hpp"
#include "kelvo/digitaltwin/scan_character/character.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/body_model.hpp"
#include "kelvo/digitaltwin/scan_character/rig.hpp"
#include "kelvo/game/state/slots.hpp"
#include "kelvo/game/weapons/combat_records.hpp"
#include "kelvo/geometry/shape/shape.hpp"

namespace kelvo::game::characters {
namespace {

namespace sc = digitaltwin::scan_character;
using apparel::GarmentSlot;

std::string rgb_text(const Rgb8& c) {
  return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

// One line per look: haircut, colour, length, then per drawn slot the id
// and dye (or "-").
std::string describe(const CharacterLook& look) {
  // The result is compared whole with the golden file, so the separators and the order of the
  // parts belong to that file's format.
  std::string out = look.haircut + " " + rgb_text(look.hair_color) + " " + std::to_string(look.hair_length);
  for (GarmentSlot s : {GarmentSlot::Top, GarmentSlot::Trousers, GarmentSlot::Shoes}) {
    const apparel::GarmentSpec* row = look.outfit.equipped_spec(s);
    // Dyes share the slot's index with the garments. A worn garment without a dye prints "none",
    // an empty slot prints "-", so the two cases stay apart in the golden text.
    const auto& dye = look.outfit.dyes[static_cast<std::size_t>(s)];
    out += " | ";
    out += row ? row->identifier + " " + (dye ? rgb_text(*dye) : std::string("none")) : std::string("-");
  }
  return out;
}

TEST(Roster, own_look_of_preset02_wears_its_list_without_dyes) {
  const CharacterLook look = character_look(1, false, 1234);
  // The index is the GarmentSlot value: top 0, coat 1, trousers 2, shoes 3, then hat and backpack,
  // both empty in this look.
  const char* expected[] = {"TOP-03", "COA-01", "TRS-01", "SHO-03", nullptr, nullptr};
  for (std::size_t s = 0; s < 6; ++s) {
    const apparel::GarmentSpec* row = look.outfit.equipped_spec(static_cast<GarmentSlot>(s));
    if (expected[s]) {
      // A fatal check, since the next line reads through the pointer.
      ASSERT_NE(row, nullptr) << s;
      EXPECT_EQ(row->identifier, expected[s]);
    } else {
      EXPECT_EQ(row, nullptr) << s;
    }
    EXPECT_FALSE(look.outfit.dyes[s].has_value());
  }
  EXPECT_EQ(look.haircut, "french-bob");
  EXPECT_EQ(look.hair_length, 100);
  EXPECT_EQ(look.hair_color, (Rgb8{51, 32, 25}));
}

TEST(Roster, drawn_looks_match_the_golden_file) {
  std::ifstream in(std::string(KELVO_CHARACTERS_GOLDEN_DIR) + "/drawn_looks.txt");
  // Without this stop a missing file would show up as a difference against an empty text.
  ASSERT_TRUE(in) << "golden file";
  std::stringstream golden;
  golden << in.rdbuf();
  std::string produced;
  // Seeds outside, presets inside is the line order of the golden file. The third seed is twice
  // the second, wrapped to 32 bits.
  for (std::uint32_t seed : {0u, 0x9E3779B9u, 0x3C6EF372u})
    for (std::size_t preset : {1u, 2u}) {
      char head[64];
      std::snprintf(head, sizeof head, "seed %08X preset %zu: ", seed, preset);
      produced += head + describe(character_look(preset, true, seed)) + "\n";
    }
  EXPECT_EQ(produced, golden.str());
}

TEST(Roster, drawn_looks_keep_sex_and_draw_from_the_same_sex) {
  for (std::uint32_t seed = 0; seed < 200; ++seed) {
    const CharacterLook female = character_look(1, true, seed);
    // A drawn look may mix presets, but its haircut has to belong to some female preset. Many
    // seeds are tried because one draw could hit the right sex by chance.
    bool found = false;
    for (const CharacterPreset& p : CHARACTER_PRESETS)
      if (p.sex == BodySex::Female && p.haircut == female.haircut) found = true;
    EXPECT_TRUE(found) << seed;
    EXPECT_GE(female.hair_length, 75);
    EXPECT_LE(female.hair_length, 130);
  }
}

TEST(Roster, a_slot_without_the_prefix_stays_empty_and_takes_no_dye_draw) {
  // Ten presets of one sex, none with shoes, the first without a top.
  static constexpr std::array<std::string_view, 1> BOTTOMS = {"TRS-01"};
  // The rows are built from spans over these arrays, so the arrays must outlive the table; static
  // storage sees to that.
  static constexpr std::array<std::string_view, 2> TOP_AND_BOTTOMS = {"TOP-02", "TRS-03"};
  std::array<CharacterPreset, 10> table{};
  for (std::size_t i = 0; i < table.size(); ++i)
    table[i] = CharacterPreset{"p", "P", "P", "crew", i == 0 ? std::span<const std::string_view>(BOTTOMS)
                                                             : std::span<const std::string_view>(TOP_AND_BOTTOMS),
                               {}, {1, 2, 3}, BodySex::Male};
  for (std::uint32_t seed = 0; seed < 64; ++seed) {
    const CharacterLook look = character_look(table, table[0], true, seed);
    // A second generator with the same seed replays the draws of character_look, so the calls
    // below must keep its order and number.
    LookDraws d{seed};
    // Three draws are spent before the first garment.
    d.next(), d.next(), d.next();
    // The fourth draw picks the preset that lends its top. With ten rows, a remainder of 0 picks
    // the first row, the one without a top.
    const bool top = d.next() % 10 != 0;
    // A top takes one more draw for its dye before the trousers' preset is drawn. The trousers'
    // dye is therefore the seventh draw with a top and the sixth without; a dye drawn for the
    // empty slot would shift it.
    std::uint32_t next = top ? (d.next(), d.next()) : d.next();  // the trousers' preset draw
    (void)next;
    const std::uint32_t trouser_dye = d.next() % TROUSER_DYES.size();
    EXPECT_EQ(look.outfit.equipped_spec(GarmentSlot::Top) != nullptr, top) << seed;
    ASSERT_NE(look.outfit.equipped_spec(GarmentSlot::Trousers), nullptr);
    EXPECT_EQ(look.outfit.dyes[2], TROUSER_DYES[trouser_dye]) << seed;
    // No row has shoes, so this slot stays empty and undyed for each seed.
    EXPECT_EQ(look.outfit.equipped_spec(GarmentSlot::Shoes), nullptr);
    EXPECT_FALSE(look.outfit.dyes[3].has_value());
  }
}

TEST(Roster, seed_zero_first_draw_hashes_the_golden_step) {
  LookDraws d{0};
  // The state is stepped before it is hashed. Hashing the seed 0 itself would give 0, as the
  // shifts and multiplications below keep zero at zero.
  std::uint32_t x = 0x9E3779B9u;
  x ^= x >> 16, x *= 0x85EBCA6Bu, x ^= x >> 13, x *= 0xC2B2AE35u, x ^= x >> 16;
  EXPECT_EQ(d.next(), x);
}

TEST(Roster, preset_index_matches_whole_ids_only) {
  // Ids count from 01, indices from 0. A shortened id, a trailing space, a changed capital and the
  // number after the last all give no index.
  EXPECT_EQ(preset_index("preset01"), 0u);
  EXPECT_EQ(preset_index("preset20"), 19u);
  for (const char* id : {"preset01 ", "", "Preset01", "preset0", "preset21"}) EXPECT_FALSE(preset_index(id)) << id;
  EXPECT_EQ(CHARACTER_PRESETS[0].label, "Look 1");
  EXPECT_EQ(CHARACTER_PRESETS[19].label_fa, "ظاهر ۲۰");
}

// Runs a function with Commands and then applies the queue. Nothing that was queued can be read
// from the world inside f, so checks belong after run.
struct World {
  fw::World world;
  fw::CommandQueue queue;
  void run(const std::function<void(fw::Commands&)>& f) {
    fw::Commands commands(queue, world.entities());
    f(commands);
    world.apply_commands(queue);
  }
};

TEST(Roster, attach_queues_five_bones_and_the_character_bundle) {
  World w;
  const fw::Entity e = w.world.spawn(fw::Transform{}).id();
  // Preset index 1, tier 1, drawing on, seed 77. The outfit check below calls character_look with
  // the same preset and seed, which must give an equal outfit.
  w.run([&](fw::Commands& c) { attach_scan_character(c, e, 1, 1, true, 77); });
  const auto* character = w.world.get<sc::ScanCharacter>(e);
  ASSERT_NE(character, nullptr);
  EXPECT_EQ(character->sex, BodySex::Female);
  EXPECT_EQ(character->tier, sc::QualityTier::Balanced);
  EXPECT_EQ(w.world.get<sc::ScanFace>(e)->fields(), CHARACTER_PRESETS[1].face);
  EXPECT_EQ(*w.world.get<apparel::WardrobeOutfit>(e), character_look(1, true, 77).outfit);
  const auto* settings = w.world.get<digitaltwin::hair::hair_physics::HairPhysicsSettings>(e);
  ASSERT_NE(settings, nullptr);
  // The settings are read by position in numbers(), so a change in the order of those values has
  // to be followed here. The head radius depends on the sex.
  EXPECT_EQ(settings->numbers()[10], sc::scalp_head_radius(BodySex::Female));
  EXPECT_EQ(settings->numbers()[4], 0.25f);
  const auto* hair = w.world.get<digitaltwin::hair::WardrobeHair>(e);
  EXPECT_TRUE(hair->female);
  EXPECT_EQ(hair->sheen, 0.55f);
  EXPECT_NE(w.world.get<weapons::CombatAnimation>(e), nullptr);
  EXPECT_NE(w.world.get<sc::ScanSeated>(e), nullptr);
  EXPECT_NE(w.world.get<sc::ScanJumpProgress>(e), nullptr);
  const auto* rig = w.world.get<digitaltwin::hair::hair_physics::HairPhysicsRig>(e);
  ASSERT_NE(rig, nullptr);
  const auto bones = rig->entries();
  for (std::size_t i = 0; i < bones.size(); ++i) {
    // Stops before an empty entry is read through below.
    ASSERT_TRUE(bones[i]);
    EXPECT_EQ(w.world.get<fw::ChildOf>(*bones[i])->parent, e);
    // The first bone carries the scalp pivot; the others start with no offset of their own. Each
    // is a direct child of the character.
    const fw::Vec3 at = i == 0 ? sc::scalp_pivot(BodySex::Female) : fw::Vec3{};
    EXPECT_EQ(w.world.get<fw::Transform>(*bones[i])->translation, at);
  }
}

TEST(Roster, attach_with_a_preset_past_the_table_stops_naming_the_index) {
  World w;
  const fw::Entity e = w.world.spawn(fw::Transform{}).id();
  // The valid indices are 0 to 19, so 20 is the first one past the end.
  EXPECT_FATAL(w.run([&](fw::Commands& c) { attach_scan_character(c, e, 20, 1, false, 0); }),
               "character preset 20 is outside the table of 20");
}

TEST(Roster, spawn_places_the_avatar_and_two_pedestrians) {
  World w;
  w.run([](fw::Commands& c) { spawn_characters(c); });
  std::vector<std::pair<Character, fw::Vec3>> found;
  fw::SystemState<fw::Query<std::tuple<const Character&, const fw::Transform&, const fw::Visibility&>>> state(w.world);
  auto [q] = state.get(w.world);
  q.for_each(
      [&](const Character& c, const fw::Transform& t, const fw::Visibility& v) {
        EXPECT_EQ(v, fw::Visibility::Hidden);
        found.emplace_back(c, t.translation);
      });
  ASSERT_EQ(found.size(), 3u);
  // The order of a query's results is not relied on. Sorting by kind and then route puts the
  // avatar first and the pedestrians in route order for the checks by index.
  std::sort(found.begin(), found.end(), [](auto& a, auto& b) {
    return std::pair(a.first.kind, a.first.route) < std::pair(b.first.kind, b.first.route);
  });
  EXPECT_EQ(found[0].first.kind, CharacterKind::Avatar);
  EXPECT_EQ(found[0].second, (fw::Vec3{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(found[1].first.side, -1.0f);  // preset 1
  EXPECT_EQ(found[1].second, PEDESTRIAN_ROUTES[0].start);
  EXPECT_EQ(found[2].first.side, 1.0f);  // preset 2
  EXPECT_FLOAT_EQ(found[2].first.phase, 1.8f);
  const PedestrianRoute& r = PEDESTRIAN_ROUTES[1];
  // Phase is the distance walked in metres, so the spawn position has to agree with it: start plus
  // the unit direction times 1.8. A mismatch would make the walker jump at the first step.
  const float dx = r.end.x - r.start.x, dz = r.end.z - r.start.z, l = std::sqrt(dx * dx + dz * dz);
  EXPECT_NEAR(found[2].second.x, r.start.x + dx * 1.8f / l, 1e-5f);
  EXPECT_NEAR(found[2].second.z, r.start.z + dz * 1.8f / l, 1e-5f);
  // One collision body per pedestrian, none for the avatar.
  std::vector<fw::Entity> parents;
  fw::SystemState<fw::Query<std::tuple<const fw::ChildOf&, const fw::Transform&, const physics::bridge::ColliderShape&,
                                       const physics::bridge::CollisionGroups&>,
                            fw::With<ExplorePedestrianCollider>>>
      bodies(w.world);
  auto [b] = bodies.get(w.world);
  for (auto [parent, t, shape, groups] : b) {
    EXPECT_EQ(w.world.get<Character>(parent.parent)->kind, CharacterKind::Pedestrian);
    parents.push_back(parent.parent);
    // The capsule reaches 0.53 + 0.32 = 0.85 below its centre, so lifting it by 0.85 puts its
    // lowest point at the character's feet.
    EXPECT_EQ(t.translation, (fw::Vec3{0.0f, 0.85f, 0.0f}));
    const auto* capsule = shape.shape->as<geometry::Capsule>();
    ASSERT_NE(capsule, nullptr);
    EXPECT_FLOAT_EQ(capsule->radius, 0.32f);
    EXPECT_EQ(capsule->segment.a, (geometry::Vec3{0.0f, -0.53f, 0.0f}));
    EXPECT_EQ(capsule->segment.b, (geometry::Vec3{0.0f, 0.53f, 0.0f}));
    EXPECT_EQ(groups.memberships, 4u);
    EXPECT_EQ(groups.filters, 2u);
  }
  // unique drops equal neighbours only, hence the sort. What is left is the number of different
  // pedestrians that own a body.
  std::sort(parents.begin(), parents.end());
  EXPECT_EQ(std::unique(parents.begin(), parents.end()) - parents.begin(), 2);
}

TEST(Roster, survival_mode_switches_the_pedestrian_colliders_off_and_back_exactly_as_they_were) {
  World w;
  w.run([](fw::Commands& c) { spawn_characters(c); });
  // A collider without the pedestrian marker, to show that the switch leaves others alone.
  const fw::Entity other = w.world.spawn(physics::bridge::ColliderShape{geometry::make_ball(1.0f)}).id();
  const auto disabled = [&] {
    std::size_t n = 0;
    fw::SystemState<fw::Query<fw::Entity, fw::With<ExplorePedestrianCollider>, fw::With<physics::bridge::ColliderDisabled>>>
        s(w.world);
    auto [q] = s.get(w.world);
    for (fw::Entity e : q) {
      (void)e;
      ++n;
    }
    return n;
  };
  const auto toggle = [&] {
    fw::run_system_once(w.world, fw::system("toggle", &toggle_pedestrian_colliders));
    // The system's changes are queued commands, so they must be flushed before disabled() can
    // count them.
    w.world.flush_commands();
  };
  toggle();
  EXPECT_EQ(disabled(), 0u);
  // SURVIVAL_MODE is shared by the whole process, so it has to be off again before the test ends.
  // The checks until then are EXPECT, which do not leave the test early.
  SURVIVAL_MODE.set(true);
  toggle();
  // A second run in the same mode must change nothing.
  toggle();
  EXPECT_EQ(disabled(), 2u);
  EXPECT_FALSE(w.world.contains<physics::bridge::ColliderDisabled>(other));  // only the pedestrians'
  SURVIVAL_MODE.set(false);
  toggle();
  EXPECT_EQ(disabled(), 0u);
}

}  // namespace
}  // namespace kelvo::game::characters
