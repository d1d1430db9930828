#pragma once
// The hair physics plugin: adds the guide simulation to the post-update
// schedule, in the set Simulate, before transform propagation (the scanned
// characters' posing runs before the set, the hair cards after it).
//
//   app.add_plugins(HairPhysicsPlugin{});
//
// With a render sub-app it also inserts GpuState and GpuDispatch, extracts
// GpuDispatch into the render world and adds the compute pass's systems
// (pipeline at RenderStartup, bind group in PrepareBindGroups, the pass in
// RenderGraph), so characters without scalp contact or forced CPU try the
// GPU. Without one every simulated character is stepped on the CPU.

#include <string>

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"

namespace kelvo::digitaltwin::hair::hair_physics {

inline constexpr const char* HAIR_PHYSICS_PLUGIN_NAME = "drovan_digitaltwin::hair_physics::HairPhysicsPlugin";

class HairPhysicsPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  std::string name() const override { return HAIR_PHYSICS_PLUGIN_NAME; }
};

}  // namespace kelvo::digitaltwin::hair::hair_physics
