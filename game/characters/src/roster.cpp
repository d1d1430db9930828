/*
 * Holds the table of presets and turns its rows into characters in the world. spawn_characters
 * creates the avatar and two pedestrians and hands each to attach_scan_character, which obtains a
 * CharacterLook and inserts the body, face, outfit and hair components. A look is either the
 * preset as listed or a seeded mixture drawn from rows of the same sex. The draws are
 * deterministic, so their order and the order of the rows are part of the result.
 * toggle_pedestrian_colliders switches the pedestrians' colliders with survival mode.
 */
#include "kelvo/game/characters/roster.hpp"

#include <cmath>
#include <string>

#include "fw/core/fatal.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/scene/visibility.hpp"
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

// The preset table's garment lists and rows, in table order.
constexpr std::array<std::string_view, 3> G00 = {"TOP-01", "TRS-01", "SHO-01"};
// COA-01 here and BPK-01 in the next list are worn only when the preset is used as listed; drawn
// looks pick TOP-, TRS- and SHO- ids alone.
constexpr std::array<std::string_view, 4> G01 = {"TOP-03", "COA-01", "TRS-01", "SHO-03"};
constexpr std::array<std::string_view, 4> G02 = {"TOP-04", "TRS-06", "SHO-02", "BPK-01"};
constexpr std::array<std::string_view, 3> G03 = {"TOP-02", "TRS-02", "SHO-07"};
constexpr std::array<std::string_view, 3> G04 = {"TOP-05", "TRS-08", "SHO-04"};
constexpr std::array<std::string_view, 3> G05 = {"TOP-12", "TRS-11", "SHO-06"};
constexpr std::array<std::string_view, 3> G06 = {"TOP-18", "TRS-12", "SHO-10"};
constexpr std::array<std::string_view, 3> G07 = {"TOP-08", "TRS-19", "SHO-08"};
constexpr std::array<std::string_view, 3> G08 = {"TOP-15", "TRS-13", "SHO-05"};
constexpr std::array<std::string_view, 3> G09 = {"TOP-28", "TRS-22", "SHO-11"};
constexpr std::array<std::string_view, 3> G10 = {"TOP-19", "TRS-17", "SHO-12"};
constexpr std::array<std::string_view, 3> G11 = {"TOP-02", "TRS-04", "SHO-02"};
constexpr std::array<std::string_view, 3> G12 = {"TOP-11", "TRS-14", "SHO-16"};
constexpr std::array<std::string_view, 3> G13 = {"TOP-14", "TRS-16", "SHO-06"};
constexpr std::array<std::string_view, 3> G14 = {"TOP-24", "TRS-08", "SHO-10"};
constexpr std::array<std::string_view, 3> G15 = {"TOP-29", "TRS-10", "SHO-05"};
constexpr std::array<std::string_view, 3> G16 = {"TOP-07", "TRS-23", "SHO-19"};
constexpr std::array<std::string_view, 3> G17 = {"TOP-10", "TRS-15", "SHO-02"};
constexpr std::array<std::string_view, 3> G18 = {"TOP-38", "TRS-04", "SHO-15"};
constexpr std::array<std::string_view, 3> G19 = {"TOP-25", "TRS-27", "SHO-13"};

}  // namespace

// The row number is the preset's index elsewhere, and the order within a sex decides what a given
// seed draws, so moving a row changes existing looks. Draws need at least ten rows of each sex;
// the table has exactly ten male and ten female.
const std::array<CharacterPreset, PRESET_COUNT> CHARACTER_PRESETS = {{
    {"preset01", "Look 1", "ظاهر ۱", "textured-crop", G00, {0, 0, 1, 1, -1, 6, 2, 0, 0, 2, 0}, {45, 33, 27}, BodySex::Male},
    {"preset02", "Look 2", "ظاهر ۲", "french-bob", G01, {0, 0, -1, 0, 1, -4, 12, 1, 0, 2, -4}, {51, 32, 25}, BodySex::Female},
    {"preset03", "Look 3", "ظاهر ۳", "side-part", G02, {11, -3, 7, -2, -2, -10, -22, -1, 1, -1, 22}, {25, 20, 19}, BodySex::Male},
    {"preset04", "Look 4", "ظاهر ۴", "crew", G03, {-8, -5, 5, -3, 1, 12, 17, 1, -2, 5, -12}, {45, 38, 33}, BodySex::Male},
    {"preset05", "Look 5", "ظاهر ۵", "french-crop", G04, {6, 9, -5, 4, 0, 9, -14, 0, -2, 0, 14}, {66, 40, 29}, BodySex::Male},
    {"preset06", "Look 6", "ظاهر ۶", "low-taper", G05, {-10, 9, 8, -4, -1, -11, 13, 2, 2, 4, 11}, {27, 21, 18}, BodySex::Male},
    {"preset07", "Look 7", "ظاهر ۷", "temple-curls", G06, {14, 7, -7, 6, 2, 14, 2, -1, -2, 4, 30}, {75, 51, 36}, BodySex::Male},
    {"preset08", "Look 8", "ظاهر ۸", "curtains", G07, {-7, -10, -2, -1, 1, -3, 24, -2, 2, 0, -22}, {50, 38, 34}, BodySex::Male},
    {"preset09", "Look 9", "ظاهر ۹", "quiff", G08, {2, 13, 7, 2, -3, -13, -11, 2, -3, 3, 10}, {97, 71, 51}, BodySex::Male},
    {"preset10", "Look 10", "ظاهر ۱۰", "short-afro", G09, {10, 12, 3, 5, 0, 1, 16, -2, 0, 0, 28}, {33, 25, 23}, BodySex::Male},
    {"preset11", "Look 11", "ظاهر ۱۱", "slick-back", G10, {-4, 3, -6, 0, -2, 11, -17, -1, 1, 1, -15}, {53, 35, 30}, BodySex::Male},
    {"preset12", "Look 12", "ظاهر ۱۲", "italian-bob", G11, {-6, 10, 2, -3, 1, 12, 17, 1, 1, 5, 8}, {62, 41, 34}, BodySex::Female},
    {"preset13", "Look 13", "ظاهر ۱۳", "pixie", G12, {9, -5, -5, 3, 2, -5, 3, -2, -2, 3, 18}, {75, 48, 35}, BodySex::Female},
    {"preset14", "Look 14", "ظاهر ۱۴", "long-layers", G13, {-9, -6, 7, -2, -2, -12, -17, 2, 1, 4, 15}, {41, 30, 26}, BodySex::Female},
    {"preset15", "Look 15", "ظاهر ۱۵", "curly-shag", G14, {7, 11, 2, 4, -1, 14, 22, 0, -2, 2, 25}, {89, 64, 49}, BodySex::Female},
    {"preset16", "Look 16", "ظاهر ۱۶", "high-pony", G15, {4, -7, 5, 1, 1, -2, 11, 2, 2, 4, -23}, {44, 33, 30}, BodySex::Female},
    {"preset17", "Look 17", "ظاهر ۱۷", "ballet-bun", G16, {12, 6, -6, 5, 1, 5, -11, -1, -1, 1, 10}, {34, 25, 25}, BodySex::Female},
    {"preset18", "Look 18", "ظاهر ۱۸", "box-braids", G17, {-3, 14, 4, -4, -1, -9, -10, 2, 2, 5, 23}, {39, 32, 29}, BodySex::Female},
    {"preset19", "Look 19", "ظاهر ۱۹", "butterfly", G18, {-11, 2, -7, -1, 2, 10, 8, -2, 1, 1, -26}, {96, 62, 42}, BodySex::Female},
    {"preset20", "Look 20", "ظاهر ۲۰", "beach-waves", G19, {9, -2, 8, 3, -2, 2, 21, 1, -2, 3, 12}, {105, 77, 56}, BodySex::Female},
}};

namespace {

// The 32-bit finaliser of MurmurHash3. Each step can be undone, so different inputs give different
// outputs, while neighbouring inputs end up with very different bits. Zero maps to zero.
std::uint32_t murmur_finalise(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x85EBCA6Bu;
  x ^= x >> 13;
  x *= 0xC2B2AE35u;
  x ^= x >> 16;
  return x;
}

// The n-th preset (0..9) of a sex in table order.
const CharacterPreset& nth_of_sex(std::span<const CharacterPreset> table, BodySex sex, std::uint32_t n) {
  // Counts only rows of the wanted sex: in the built-in table, n of 1 for Male is the third row,
  // as the second is Female.
  std::uint32_t seen = 0;
  for (const CharacterPreset& p : table) {
    if (p.sex != sex) continue;
    if (seen == n) return p;
    ++seen;
  }
  fw::fatal("character presets: fewer than ten of one sex");
}

// Guards an index before the table is read; PRESET_COUNT itself is already out of range.
const CharacterPreset& checked_preset(std::size_t preset) {
  if (preset >= PRESET_COUNT)
    fw::fatal("character preset " + std::to_string(preset) + " is outside the table of " +
              std::to_string(PRESET_COUNT));
  return CHARACTER_PRESETS[preset];
}

}  // namespace

// Adds an odd constant and hashes the sum. The state wraps at 32 bits and passes through all 2^32
// values before it repeats; the same seed always gives the same sequence.
std::uint32_t LookDraws::next() {
  state += 0x9E3779B9u;
  return murmur_finalise(state);
}

apparel::WardrobeOutfit preset_outfit(std::size_t preset) {
  apparel::WardrobeOutfit outfit;
  for (std::string_view id : checked_preset(preset).garments) outfit.equip(id);
  return outfit;
}

CharacterLook character_look(std::size_t preset, bool drawn, std::uint32_t seed) {
  return character_look(CHARACTER_PRESETS, checked_preset(preset), drawn, seed);
}

CharacterLook character_look(std::span<const CharacterPreset> table, const CharacterPreset& own, bool drawn,
                             std::uint32_t seed) {
  CharacterLook look;
  // The seed is ignored here and hair_length keeps the default of CharacterLook.
  if (!drawn) {
    for (std::string_view id : own.garments) look.outfit.equip(id);
    look.haircut = std::string(own.haircut);
    look.hair_color = own.hair_color;
    return look;
  }
  // The draws come in a fixed order: haircut, colour, length, then donor and dye for each slot.
  // Adding or moving one shifts the later draws and changes the look behind a seed.
  LookDraws draws{seed};
  look.haircut = std::string(nth_of_sex(table, own.sex, draws.next() % 10).haircut);
  look.hair_color = HAIR_PALETTE[draws.next() % HAIR_PALETTE.size()];
  // Gives 75 to 130, a percentage that attach_scan_character divides by 100; the top value still
  // fits in eight bits.
  look.hair_length = static_cast<std::uint8_t>(draws.next() % 56 + 75);
  struct DrawnSlot {
    std::string_view prefix;
    apparel::GarmentSlot slot;
    std::span<const Rgb8> dyes;
  };
  const DrawnSlot slots[] = {{"TOP-", apparel::GarmentSlot::Top, TOP_DYES},
                             {"TRS-", apparel::GarmentSlot::Trousers, TROUSER_DYES},
                             {"SHO-", apparel::GarmentSlot::Shoes, SHOE_DYES}};
  // Each slot picks its own donor, so top, trousers and shoes can come from three different rows.
  for (const DrawnSlot& s : slots) {
    const CharacterPreset& donor = nth_of_sex(table, own.sex, draws.next() % 10);
    for (std::string_view id : donor.garments) {
      // A donor without a matching id leaves the slot empty and takes no dye draw, so the
      // following slots would draw other values.
      if (!id.starts_with(s.prefix)) continue;
      look.outfit.equip(id);
      look.outfit.set_dye(s.slot, s.dyes[draws.next() % s.dyes.size()]);
      break;
    }
  }
  return look;
}

std::optional<std::size_t> preset_index(std::string_view id) {
  for (std::size_t i = 0; i < PRESET_COUNT; ++i)
    if (CHARACTER_PRESETS[i].id == id) return i;
  return std::nullopt;
}

void attach_scan_character(fw::Commands& commands, fw::Entity entity, std::size_t preset, std::uint8_t tier, bool drawn,
                           std::uint32_t seed) {
  namespace sc = digitaltwin::scan_character;
  namespace hair = digitaltwin::hair;
  const CharacterPreset& p = checked_preset(preset);
  CharacterLook look = character_look(preset, drawn, seed);
  // The hair-physics contact bones in the rig's order; the first carries the
  // head pivot the haircut hangs from.
  std::array<fw::Entity, 5> bones{};
  for (std::size_t i = 0; i < bones.size(); ++i)
    bones[i] = commands
                   .spawn(i == 0 ? fw::Transform::from_translation(sc::scalp_pivot(p.sex)) : fw::Transform{},
                          fw::Visibility::Inherited, fw::ChildOf{entity})
                   .id();
  hair::hair_physics::HairPhysicsSettings settings;
  settings.wind = {0.0f, 0.0f, 0.0f};
  settings.gravity_scale = 0.36f;
  settings.damping = 0.25f;
  settings.stretch_stiffness = 0.98f;
  settings.bend_stiffness = 0.74f;
  settings.head_offset = {0.0f, 0.0f, 0.0f};
  // move_characters sets this again from the preset's sex when it changes the avatar's hair, so
  // both places must use the same function.
  settings.head_radius = sc::scalp_head_radius(p.sex);
  settings.body_radius = 0.15f;
  settings.force_cpu = true;
  settings.enabled = true;
  // sheen is not set here; move_characters gives the avatar its own from the groom once the body
  // has loaded.
  hair::WardrobeHair groom;
  groom.haircut = look.haircut;
  groom.length = static_cast<float>(look.hair_length) / 100.0f;
  groom.color = {look.hair_color[0] / 255.0f, look.hair_color[1] / 255.0f, look.hair_color[2] / 255.0f};
  groom.female = p.sex == BodySex::Female;
  const auto& f = p.face;
  commands.entity(entity).insert(
      sc::ScanCharacter{.sex = p.sex, .tier = static_cast<sc::QualityTier>(tier)},
      sc::ScanFace{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10]}, std::move(look.outfit),
      sc::ScanLocomotion{0.0f}, sc::ScanJumpProgress{}, sc::ScanSeated{}, sc::ScanTraversal{}, weapons::CombatAnimation{},
      hair::hair_physics::HairPhysicsRig{bones[0], bones[1], bones[2], bones[3], bones[4]}, settings, std::move(groom));
}

void spawn_characters(fw::Commands commands) {
  struct Row {
    CharacterKind kind;
    std::uint32_t route;
    std::size_t preset;
    std::uint8_t tier;
    bool drawn;
  };
  // Columns are kind, route, preset, tier and drawn. The avatar starts with preset 0 as listed;
  // the pedestrians take only the sex and face of presets 1 and 2, with outfit and hair drawn.
  constexpr Row ROWS[] = {{CharacterKind::Avatar, 0, 0, 3, false},
                          {CharacterKind::Pedestrian, 0, 1, 1, true},
                          {CharacterKind::Pedestrian, 1, 2, 1, true}};
  for (const Row& r : ROWS) {
    const bool walker = r.kind == CharacterKind::Pedestrian;
    // The phase offset keeps the routes out of step: route 0 starts at 0, route 1 at 1.8. side
    // decides which way the walker dodges first, so preset 1 starts with -1 and preset 2 with 1.
    Character c{.kind = r.kind,
                .route = r.route,
                .yaw = 0.0f,
                .phase = walker ? static_cast<float>(r.route) * 1.8f : 0.0f,
                .knockdown = 0.0f,
                .side = r.preset % 2 == 0 ? 1.0f : -1.0f};
    fw::Vec3 at{0.0f, 0.0f, 0.0f};
    if (walker) {
      const PedestrianRoute& route = PEDESTRIAN_ROUTES[r.route];
      const float dx = route.end.x - route.start.x, dz = route.end.z - route.start.z;
      const float length = std::sqrt(dx * dx + dz * dz);
      // Places the walker as far along the route as its phase says: 1.8 on a 10 m route is 0.18 of
      // the way. The height is provisional, as move_characters sets it from the ground once the
      // pedestrian is shown.
      const float t = c.phase / length;
      at = {route.start.x + dx * t, 0.006f, route.start.z + dz * t};
    }
    const fw::Entity e = commands.spawn(c, fw::Transform::from_translation(at), fw::Visibility::Hidden).id();
    if (walker) {
      // A collider without a body of its own: parentless, at the global
      // pose the pedestrian's walk gives it.
      const fw::Entity body =
          commands
              .spawn(fw::Transform::from_translation(PEDESTRIAN_COLLIDER_OFFSET), fw::ChildOf{e},
                     physics::bridge::ColliderShape{
                         geometry::make_capsule_y(PEDESTRIAN_COLLIDER_HALF_HEIGHT, PEDESTRIAN_COLLIDER_RADIUS)},
                     PEDESTRIAN_COLLIDER_GROUPS)
              .id();
      commands.entity(body).insert(ExplorePedestrianCollider{});
    }
    // One is added because route 0 would otherwise give seed 0. The avatar shares route 0's seed,
    // which does not matter since its look is not drawn. For route 1 the product wraps to
    // 0x3C6EF372.
    const std::uint32_t seed = (r.route + 1u) * 0x9E3779B9u;
    attach_scan_character(commands, e, r.preset, r.tier, r.drawn, seed);
  }
}

// pedestrian_shown hides pedestrians in survival mode, and their colliders must go with them or
// invisible obstacles would remain. An entity is touched only when its state differs from the
// mode, so a settled scene issues no commands.
void toggle_pedestrian_colliders(
    fw::Commands commands,
    fw::Query<std::tuple<fw::Entity, fw::Has<physics::bridge::ColliderDisabled>>, fw::With<ExplorePedestrianCollider>>
        colliders) {
  const bool survival = SURVIVAL_MODE.get();
  for (auto [entity, disabled] : colliders) {
    if (survival && !disabled) commands.entity(entity).insert(physics::bridge::ColliderDisabled{});
    if (!survival && disabled) commands.entity(entity).remove<physics::bridge::ColliderDisabled>();
  }
}

}  // namespace kelvo::game::characters
