#pragma once
// The CPU step of one character's hair guides: position-based Verlet with a
// fixed 1/60 s step, at most four steps per update. Roots follow the head,
// free points fall under gravity and wind, keep their segment lengths and
// bend, stay outside up to six body spheres and, in scalp-contact mode,
// stay near their rest shape and outside the scalp chart. The output guides
// (head-bone space) blend the last two steps so the hair moves smoothly at
// any frame rate.

#include <array>
#include <cstdint>

#include "fw/math/mat4.hpp"
#include "fw/math/vec4.hpp"
#include "kelvo/digitaltwin/hair/hair_physics_records.hpp"
#include "kelvo/digitaltwin/hair/scalp_chart.hpp"
#include "kelvo/digitaltwin/hair_physics/settings.hpp"

namespace kelvo::digitaltwin::hair::hair_physics {

inline constexpr float SOLVER_STEP_S = 1.0f / 60.0f;
inline constexpr float MAX_ACCUMULATED_S = 1.0f / 15.0f;
inline constexpr float MAX_FRAME_S = 0.1f;
inline constexpr int MAX_STEPS_PER_UPDATE = 4;
inline constexpr int CONSTRAINT_ITERATIONS = 4;
inline constexpr std::uint64_t MAX_CPU_GUIDES = 256;
inline constexpr std::size_t MAX_GUIDE_POINTS = 16;
inline constexpr float GRAVITY_MPS2 = 9.81f;

// Collision sphere slots, in the order the solver tests them.
enum class SphereSlot : std::uint8_t { Head = 0, Chest = 1, Neck = 2, UpperArmLeft = 3, UpperArmRight = 4, ChestFront = 5 };
inline constexpr std::size_t SPHERE_COUNT = 6;
// (centre x, y, z, radius); a radius <= 0 marks an absent sphere.
using Spheres = std::array<fw::Vec4, SPHERE_COUNT>;
inline constexpr fw::Vec4 ABSENT_SPHERE{0.0f, 0.0f, 0.0f, -1.0f};

// One update's inputs, prepared by the simulation.
struct CpuStepInput {
  HairPhysicsSettings settings{};
  std::uint64_t budget = 0;  // guides the character may simulate
  float dt = 0.0f;           // frame duration, not negative
  fw::Mat4 head = fw::Mat4::IDENTITY;  // head-bone world matrix now
  Spheres spheres{ABSENT_SPHERE, ABSENT_SPHERE, ABSENT_SPHERE, ABSENT_SPHERE, ABSENT_SPHERE, ABSENT_SPHERE};
  bool contact = false;               // scalp-contact mode: two pinned points, rest pull, chart push
  const ScalpFit* chart = nullptr;    // the body record; required in contact mode
  HairGuideStatus status = HairGuideStatus::Cpu;  // written on the motion
};

// Steps `motion` (continued or fresh) against `rest` and returns the number
// of solver steps run. All per-guide work uses fixed 16-point arrays; the
// motion's lists are only resized when their shape does not match the rest
// guides (the simulation's checks make that a fresh start, not a step).
// Contact mode without a chart is a caller fault and stops the program with
// "hair contact needs a scalp chart".
int step_guides_cpu(HairGuideMotion& motion, const HairGuideRest& rest, const CpuStepInput& in);

}  // namespace kelvo::digitaltwin::hair::hair_physics
