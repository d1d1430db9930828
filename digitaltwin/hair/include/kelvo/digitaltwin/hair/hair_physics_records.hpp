#pragma once
// The records through which hair attachment, guide simulation and the
// wardrobe's haircut systems talk: plain data only; the systems that fill
// and read them come with hair cards and hair physics. Positions are metres
// in the head bone's space unless a field says otherwise.

#include <array>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

#include "fw/math/mat4.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"

namespace kelvo::digitaltwin::hair::hair_physics {

// A character's hair quality tier: Auto follows the engine's tier.
enum class HairQuality : std::uint8_t { Auto = 0, Eco = 1, Balanced = 2, Power = 3, Ultra = 4 };

// Hair on a character; inserted and removed by its user. Values are clamped
// where they are used (tint 0.2..2, lod distance 0.5..20 m).
struct HairAttachment {
  std::array<float, 3> tint{1.0f, 1.0f, 1.0f};
  float lod_distance = 3.0f;
  HairQuality quality = HairQuality::Auto;
  bool visible = true;
};

// The rest guide strands, root first; `revision` names this set so derived
// records built from other guides can be told apart.
struct HairGuideRest {
  std::vector<std::vector<fw::Vec3>> guides;
  std::uint64_t revision = 0;
};

enum class HairGuideStatus : std::uint8_t {
  Rest = 0,
  CpuForced = 1,
  Cpu = 2,
  GpuPending = 3,
  GpuApplied = 4,
  InvalidGuides = 5,
  InvalidSettings = 6,
  NoHeadBone = 7,
};

// The simulated guides of one character. Not copyable: the solver state is
// large and owned by exactly one character.
struct HairGuideMotion {
  // Collision spheres (x, y, z, radius) of the last CPU update: head, chest,
  // neck, left and right upper arm, chest front; radius <= 0 = absent.
  std::optional<std::array<fw::Vec4, 6>> proxies;
  fw::Mat4 head_pose = fw::Mat4::IDENTITY;
  fw::Mat4 step_pose = fw::Mat4::IDENTITY;
  fw::Mat4 prev_step_pose = fw::Mat4::IDENTITY;
  std::vector<std::vector<fw::Vec3>> guides;     // output, head-bone space
  std::vector<std::vector<fw::Vec3>> positions;  // world space
  std::vector<std::vector<fw::Vec3>> previous;   // world space, one step earlier
  std::optional<float> gpu_latency_ms;
  std::uint64_t revision = 0;
  std::uint64_t active_guides = 0;
  std::uint64_t gpu_results = 0;
  float accumulator = 0.0f;  // seconds not yet stepped, at most 1/15
  bool force_cpu = true;
  HairGuideStatus status = HairGuideStatus::Rest;

  HairGuideMotion() = default;
  // A motion at rest: world positions (and previous ones) are the rest
  // points moved by `head`, the output guides the rest guides, all three
  // poses `head`, no proxies, nothing active, `force_cpu` set whatever the
  // settings say (the simulation overwrites it before storing an update).
  static HairGuideMotion from_rest(const HairGuideRest& rest, const fw::Mat4& head, HairGuideStatus status);

  HairGuideMotion(const HairGuideMotion&) = delete;
  HairGuideMotion& operator=(const HairGuideMotion&) = delete;
  HairGuideMotion(HairGuideMotion&&) noexcept = default;
  HairGuideMotion& operator=(HairGuideMotion&&) noexcept = default;
};
static_assert(!std::is_copy_constructible_v<HairGuideMotion>);

// The largest number of guides the character may simulate.
struct HairGuideBudget {
  std::uint64_t max_guides = 0;
};

// Scalp-contact mode: the index of the scalp chart (0 male, 1 female) the
// character's scalp collision uses.
struct ScanHairContact {
  std::uint8_t body = 0;
};

}  // namespace kelvo::digitaltwin::hair::hair_physics
