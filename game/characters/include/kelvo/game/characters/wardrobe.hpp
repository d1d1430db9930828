#pragma once
// The avatar's look per character preset and the character read-outs the
// HUD shows: the `Wardrobe` resource with its `Groom` and `BrowChoice`
// records, and the built-in eyebrow-style table the brows choices index.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kelvo/digitaltwin/apparel/catalog/wardrobe_outfit.hpp"

namespace kelvo::game::characters {

inline constexpr std::size_t PRESET_COUNT = 20;

using Rgb8 = std::array<std::uint8_t, 3>;

// One eyebrow style: id, labels and the five numbers the brow painting reads.
struct EyebrowStyle {
  std::string id;
  std::string label;
  std::string label_fa;
  std::array<float, 5> numbers{};
};

// The sixteen styles, parsed from the built-in text on first use (a broken
// text stops the program with "baked eyebrow styles").
std::span<const EyebrowStyle> eyebrow_styles();
// The index of the style with exactly this id; none otherwise.
std::optional<std::uint8_t> eyebrow_index(std::string_view id);

// Brows: the scan's own (no style) or an index into the eyebrow table, and
// the colour.
struct BrowChoice {
  std::optional<std::uint8_t> style;
  Rgb8 color{};

  // "original" selects the scan's own brows, an eyebrow id that style; any
  // other text changes nothing.
  void select_style(std::string_view text);
  // Own brows switch to "natural" first; then the colour is set.
  void set_color(Rgb8 rgb);
  friend bool operator==(const BrowChoice&, const BrowChoice&) = default;
};

struct Groom {
  std::string haircut;
  Rgb8 color{};
  std::uint8_t length = 100;  // percent, 65..145
  std::uint8_t sheen = 55;    // percent, 0..100
  friend bool operator==(const Groom&, const Groom&) = default;
};

struct StreetPose {
  float x = 0.0f, y = 0.0f, z = 0.0f;
  float knockdown = 0.0f;
  friend bool operator==(const StreetPose&, const StreetPose&) = default;
};

// Resource, one per game.
struct Wardrobe {
  std::array<std::optional<apparel::WardrobeOutfit>, PRESET_COUNT> outfits{};
  std::array<std::optional<BrowChoice>, PRESET_COUNT> brows{};
  std::uint64_t body_triangles = 0;
  std::uint64_t garment_triangles = 0;
  std::uint64_t cloth_particles = 0;
  std::string hair_style;
  std::uint64_t hair_guides = 0;
  float hair_root_error = 0.0f;
  float hair_tip_offset = 0.0f;
  std::uint8_t hair_status = 0;
  std::uint8_t hair_tier = 255;
  float blink = 0.0f;
  float cloth_displacement = 0.0f;
  float ground_height = 0.0f;
  float root_height = 0.0f;
  float sole_lift = 0.0f;
  std::array<std::int8_t, 11> face{};
  std::uint8_t tier = 255;
  std::uint8_t scan_sex = 2;
  bool failed = false;
  std::string gait;
  std::size_t active = 0;
  std::array<std::optional<Groom>, PRESET_COUNT> grooms{};
  std::uint64_t pedestrians = 0;
  std::array<StreetPose, 2> street_poses{};
  float inspect_yaw = 0.0f;
  float orbit = 0.0f;
  float avatar_yaw = 0.0f;
  bool closeup = false;
  bool scan_ready = false;
  std::uint8_t view = 0;  // 0 chase, 1 near, 2 inspect, 3 first
};

}  // namespace kelvo::game::characters
