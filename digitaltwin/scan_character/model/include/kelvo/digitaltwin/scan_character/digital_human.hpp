#pragma once
// The digital-human description of a character, the bone entities that
// carry its joints, and the camera marker that drives digital-human level of
// detail. Plain data with small lookups; hair attachment and hair physics
// read them.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/ecs/entity.hpp"
#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"

namespace kelvo::digitaltwin::scan_character {

// One source file of the description: its name and SHA-256 digest (64
// lowercase hexadecimal characters).
struct DigitalHumanSource {
  std::string name;
  std::string sha256;
  friend bool operator==(const DigitalHumanSource&, const DigitalHumanSource&) = default;
};

// One bone at rest, relative to its parent (a root bone has none).
struct DigitalHumanBone {
  std::string name;
  std::optional<std::uint64_t> parent;
  fw::Quat rest_rotation = fw::Quat::IDENTITY;
  fw::Vec3 rest_translation{};
  fw::Vec3 rest_scale{1.0f, 1.0f, 1.0f};
};

struct DigitalHuman {
  std::uint64_t description = 0;  // presence of an asset description; 0 = none
  std::string rig_asset_id;
  std::string skin_asset_id;
  std::vector<DigitalHumanSource> sources;
  std::optional<std::vector<std::string>> mesh_parts;  // part name per mesh slot
  std::vector<DigitalHumanBone> bones;
  std::map<std::string, std::uint64_t, std::less<>> bone_names;  // name -> index into `bones`
  std::array<float, 3> hair_color{0.0f, 0.0f, 0.0f};  // linear red, green, blue

  // The source record of a mesh slot. With part names: the first record
  // named like the slot's part (none past the list or without a match).
  // Without: slot 0 is the one record whose name ends in ".drmesh" (none
  // when there is none or more than one); other slots have none.
  const DigitalHumanSource* mesh_source(std::size_t slot) const {
    if (mesh_parts) {
      if (slot >= mesh_parts->size()) return nullptr;
      for (const DigitalHumanSource& s : sources) {
        if (s.name == (*mesh_parts)[slot]) return &s;
      }
      return nullptr;
    }
    if (slot != 0) return nullptr;
    const DigitalHumanSource* found = nullptr;
    for (const DigitalHumanSource& s : sources) {
      if (!std::string_view(s.name).ends_with(".drmesh")) continue;
      if (found != nullptr) return nullptr;
      found = &s;
    }
    return found;
  }

  // The bone index of each name through `bone_names`; none for a name that
  // is not there.
  template <std::size_t N>
  std::array<std::optional<std::uint64_t>, N> bone_indices(const std::array<std::string_view, N>& names) const {
    std::array<std::optional<std::uint64_t>, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
      const auto it = bone_names.find(names[i]);
      if (it != bone_names.end()) out[i] = it->second;
    }
    return out;
  }

  // Rebuilds `bone_names` from `bones` (the first bone of a name wins).
  void index_bone_names() {
    bone_names.clear();
    for (std::uint64_t i = 0; i < bones.size(); ++i) bone_names.emplace(bones[i].name, i);
  }
};

// A bone entity of a digital human: the index into its bone list and the
// character that owns it.
struct HumanBone {
  std::uint64_t index = 0;
  fw::Entity owner = fw::Entity::PLACEHOLDER;
  friend bool operator==(const HumanBone&, const HumanBone&) = default;
};

// Marks the camera whose position drives digital-human level of detail.
struct EyeLodCamera {};

}  // namespace kelvo::digitaltwin::scan_character
