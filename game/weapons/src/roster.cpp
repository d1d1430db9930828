/*
 * Maps weapon ids to indices, model file names and model placement, and checks at setup that the
 * roster text agrees with WEAPON_IDS. The index order is shared by the per-weapon tables.
 */
#include "kelvo/game/weapons/roster.hpp"

#include <vector>

#include <nlohmann/json.hpp>

#include "fw/core/fatal.hpp"

namespace kelvo::game::weapons {

// The match is exact, and an unknown id gives NO_WEAPON, which callers must test before indexing.
std::uint8_t weapon_index(std::string_view id) {
  for (std::size_t i = 0; i < WEAPON_COUNT; ++i) {
    if (WEAPON_IDS[i] == id) return static_cast<std::uint8_t>(i);
  }
  return NO_WEAPON;
}

fw::Transform model_group_transform(std::uint8_t weapon) {
  // The range test comes first to guard the table. An index out of range gets the second
  // placement.
  const bool a = weapon < WEAPON_COUNT && MODEL_GROUP_A[weapon];
  fw::Transform t;
  t.translation = a ? fw::Vec3{0.0f, 0.008f, -0.035f} : fw::Vec3{0.0f, -0.028f, -0.014f};
  const float s = a ? 1.16f : 0.93f;
  t.scale = {s, s, s};
  // Half a turn about +y, as the model files face +z and the view looks down -z.
  t.rotation = fw::Quat::from_xyzw(0.0f, 1.0f, 0.0f, -4.371139e-8f);
  return t;
}

std::string model_file(std::string_view id) { return "weapon-" + std::string(id) + ".glb"; }
std::string detail_model_file(std::string_view id) { return "weapon-" + std::string(id) + "-detail.glb"; }

void check_roster_text(std::string_view text) {
  std::vector<std::string> ids;
  try {
    // Broken JSON and JSON that is not an array of strings both throw a type caught below.
    ids = nlohmann::json::parse(text).get<std::vector<std::string>>();
  } catch (const nlohmann::json::exception&) {
    fw::fatal("Drovan weapon roster");
  }
  // The size is compared first, so the loop cannot read past ids. Order counts too: the same names
  // shuffled are fatal.
  bool same = ids.size() == WEAPON_COUNT;
  for (std::size_t i = 0; same && i < WEAPON_COUNT; ++i) same = ids[i] == WEAPON_IDS[i];
  if (!same) fw::fatal("Drovan weapon assets must match the playable roster");
}

}  // namespace kelvo::game::weapons
