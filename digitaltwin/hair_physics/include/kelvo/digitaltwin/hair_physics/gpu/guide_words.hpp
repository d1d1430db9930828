#pragma once
// The word layouts of a GPU guide job: what the main world uploads for the
// compute pass and what it reads back, and the checks and copies on both
// sides that need no world. 32-bit little-endian words; floats are stored
// by their bit patterns.
//
// Input, 34 + 145 G words: step length, gravity scale, damping, stretch,
// bend, wind x y z, six spheres (x, y, z, radius), a reserved word, the step
// count; then per guide its point count and three 16-point blocks (current
// and previous world positions, rest targets in world space).
// Output, 1 + 96 G words: the tag, then per guide 16 current and 16
// previous world positions.

#include <cstdint>
#include <span>
#include <vector>

#include "fw/math/mat4.hpp"
#include "kelvo/digitaltwin/hair/hair_physics_records.hpp"
#include "kelvo/digitaltwin/hair_physics/cpu_solver.hpp"
#include "kelvo/digitaltwin/hair_physics/settings.hpp"

namespace kelvo::digitaltwin::hair::hair_physics::gpu {

inline constexpr std::uint32_t OUTPUT_TAG = 0x48414952;  // "RIAH" in memory order
inline constexpr std::size_t INPUT_HEADER_WORDS = 34;
inline constexpr std::size_t INPUT_GUIDE_WORDS = 145;
inline constexpr std::size_t OUTPUT_GUIDE_WORDS = 96;
inline constexpr std::size_t BLOCK_WORDS = 48;  // 16 points x 3
inline constexpr std::uint32_t WORKGROUP_SIZE = 64;

// The input words for `guide_count` guides of `motion` (current and
// previous positions) with rest targets `head` x rest. At most four steps
// are asked for. Guides with more than 16 points are cut at 16 (the
// simulation's limits reject them before a job is made).
std::vector<std::uint32_t> input_words(const HairGuideMotion& motion, const HairGuideRest& rest,
                                       std::uint64_t guide_count, const HairPhysicsSettings& settings,
                                       const Spheres& spheres, const fw::Mat4& head, std::uint32_t steps);

inline std::size_t output_word_count(std::uint64_t guide_count) {
  return 1 + OUTPUT_GUIDE_WORDS * static_cast<std::size_t>(guide_count);
}

// Workgroups for G guides: ceil(G / 64) in 32-bit arithmetic (0 for none).
constexpr std::uint32_t workgroup_count(std::uint32_t guides) noexcept {
  return guides / WORKGROUP_SIZE + (guides % WORKGROUP_SIZE != 0 ? 1u : 0u);
}

// The solver steps one GPU job runs for a frame: the accumulator plus the
// frame (capped at 1/15 s) in whole 1/60 s steps, and what is left over.
// The step count is taken as a x 60, not a / (1/60): in floats the capped
// 1/15 s divided by 1/60 s falls just short of 4.
struct StepPlan {
  std::uint32_t steps = 0;
  float accumulator = 0.0f;
};
StepPlan plan_gpu_steps(float accumulator, float dt);

// Every current and previous coordinate of guides [first, end) within each
// guide's rest point count is finite. Words past the end count as a
// failure (the caller checks the word count first; this only keeps an
// unchecked call from reading outside the words).
bool readback_is_finite(std::span<const std::uint32_t> words, const HairGuideRest& rest, std::uint64_t first,
                        std::uint64_t end);

// Copies a checked result into the motion: positions and previous from the
// words, output guides through the inverse of the motion's head pose, and
// the roots from the head pose and the rest roots (never from the words).
// The caller has checked the word count, the shapes and the finiteness.
void copy_output(HairGuideMotion& motion, const HairGuideRest& rest, std::span<const std::uint32_t> words,
                 std::uint64_t guide_count);

}  // namespace kelvo::digitaltwin::hair::hair_physics::gpu
