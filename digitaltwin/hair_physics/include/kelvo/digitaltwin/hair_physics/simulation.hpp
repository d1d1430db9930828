#pragma once
// The one system that moves hair guides, and the pieces of it that are
// checked on their own: bone poses from the transform chain, rest-guide
// limits, guide budgets, collision spheres and the continue-or-restart
// test. Every decision ends up in the character's HairGuideMotion.
//
// Characters with scalp contact or forced CPU step on the CPU. The others
// try the compute path when GpuState exists (an application with a render
// sub-application): at most one job at a time, uploaded with its read-back
// request and watched (2 s without a result, a lost character or disabled
// physics end it and pause new jobs for 5 s); whoever the GPU cannot take
// is stepped on the CPU.

#include <array>
#include <cstdint>
#include <optional>

#include "fw/ecs/entity.hpp"
#include "fw/ecs/world.hpp"
#include "fw/math/mat4.hpp"
#include "kelvo/digitaltwin/hair/hair_physics_records.hpp"
#include "kelvo/digitaltwin/hair_physics/cpu_solver.hpp"
#include "kelvo/digitaltwin/hair_physics/head_pose.hpp"
#include "kelvo/digitaltwin/hair_physics/settings.hpp"

namespace kelvo::digitaltwin::hair::hair_physics {

inline constexpr std::uint64_t AUTO_GUIDE_BUDGET = 128;  // without the engine's quality controller
inline constexpr std::size_t MAX_SIMULATED_CHARACTERS = 4;
inline constexpr std::size_t MAX_REST_GUIDES = 3000;
inline constexpr float RESTART_DISTANCE_M = 0.5f;
inline constexpr float RESTART_ANGLE_RAD = 1.2f;
inline constexpr float RESTART_SCALE_CHANGE = 0.1f;

// The world matrix of `e` from the local transforms of its parent chain,
// when `root` lies on the chain (or is `e`), every transform is finite with
// a positive smallest scale, the chain is at most 64 parent steps, and the
// result is finite with |determinant| > 1e-6; otherwise none.
std::optional<fw::Mat4> bone_world_matrix(const fw::World& world, fw::Entity e, fw::Entity root);

// Head, chest, neck, left and right upper arm.
using RigBones = std::array<std::optional<fw::Entity>, 5>;
using RigPoses = std::array<std::optional<fw::Mat4>, 5>;
RigPoses bone_world_matrices(const fw::World& world, const RigBones& bones, fw::Entity root);

// At most 3000 guides of 2..16 finite points, consecutive points
// 0.001..0.15 m apart.
bool rest_guides_valid(const HairGuideRest& rest);

// The guide budget of a character: the automatic budget, cut by its hair
// request (hidden 0; Eco 0, Balanced 128, Power 1000, Ultra 3000, Auto
// keeps it) and by its wardrobe budget.
std::uint64_t guide_budget(std::uint64_t automatic, const HairAttachment* request, const HairGuideBudget* budget);

// The six collision spheres for head pose `head` (its largest axis scale
// scales every radius), the posed rig bones and the character's own world
// matrix (for the chest-front offset along its +Z).
Spheres collision_spheres(const fw::Mat4& head, const HairPhysicsSettings& s, const RigPoses& poses,
                          const std::optional<fw::Mat4>& character);

// Whether the previous motion has to be dropped for a fresh start at `head`.
bool must_start_afresh(const HairGuideMotion* previous, const HairGuideRest& rest, const HairPhysicsSettings& s,
                       const fw::Mat4& head);

// The exclusive post-update system (set Simulate).
void simulate_hair_guides(fw::World& world);

}  // namespace kelvo::digitaltwin::hair::hair_physics
