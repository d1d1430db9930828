#pragma once
// Where every game system of the main world runs: one ordered table of the
// composition's calls (schedule, systems, ordering constraints), applied
// once to the application before it runs.
//
// Systems are named without the program's "kelvo::" prefix
// ("vehicle::drive_and_camera"); the system added for a row carries the
// prefixed name, so a constraint on a row names that system whoever added
// it. A constraint naming a system that is never added has no effect.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/ecs/label.hpp"
#include "fw/ecs/schedule.hpp"

namespace kelvo::game::app {

enum class GameSchedule : std::uint8_t { Startup, FixedUpdate, Update };

// A target of a constraint: a system of the table, or a set of the physics
// step ("PhysicsSet::ApplyMotion", "PhysicsSet::Feedback": the physics
// plugin's PhysicsIntegrationSet values).
struct Constraint {
  enum class Kind : std::uint8_t { After, Before };
  Kind kind = Kind::After;
  std::string_view target;
};

struct SystemRow {
  std::string_view name;
  std::vector<Constraint> constraints;
};

enum class CallKind : std::uint8_t {
  RegisterAsset,  // an asset type with its change messages and tracking
  Register,       // a type's reflection registration
  InitResources,  // resources initialised to their defaults, in order
  AddSystems,     // one system or an unchained group
  AddChain,       // a group whose members run one after another
};

struct CompositionCall {
  std::uint8_t number = 0;
  CallKind kind = CallKind::AddSystems;
  GameSchedule schedule = GameSchedule::Update;
  std::vector<SystemRow> systems;       // AddSystems, AddChain
  std::vector<std::string_view> types;  // RegisterAsset, Register, InitResources
};

// The 43 calls in order.
const std::vector<CompositionCall>& composition_table();

// The label of a table name: the system "kelvo::<name>", or the physics set.
fw::Label system_label(std::string_view name);
fw::Label schedule_label(GameSchedule schedule);
std::string_view schedule_name(GameSchedule schedule);

// What the program has for one system row.
struct SystemSource {
  enum class Kind : std::uint8_t {
    Absent,    // its owner is not built: nothing is added
    Add,       // `system` is added here, under the row's name
    ByPlugin,  // a plugin added it as `plugin_system`; the row's constraints are put on it
  };
  Kind kind = Kind::Absent;
  std::optional<fw::SystemConfigs> system;
  std::string plugin_system;

  static SystemSource absent() { return {}; }
  static SystemSource add(fw::SystemConfigs s) { return {Kind::Add, std::move(s), {}}; }
  static SystemSource by_plugin(std::string name) { return {Kind::ByPlugin, std::nullopt, std::move(name)}; }
};

struct CompositionHooks {
  // The system for a row (called once per row, in table order).
  std::function<SystemSource(std::string_view name)> system;
  // Performs a registration or resource call for one type; false when its
  // owner is not built.
  std::function<bool(fw::App&, CallKind, std::string_view type)> other;
};

struct CompositionEntry {
  std::uint8_t call = 0;
  GameSchedule schedule = GameSchedule::Update;
  std::string name;       // table name (a type name for other calls)
  std::string placed_as;  // the system's own name when a plugin added it
  bool system = true;     // false for a registration or a resource
};
struct CompositionResult {
  std::vector<CompositionEntry> added;
  std::vector<CompositionEntry> absent;
};

// Applies the table to `app` in order. Systems added here carry the name
// "kelvo::<row name>" only when the hook's system has that name; the hook
// is responsible for naming (see `named_system`).
CompositionResult compose(fw::App& app, const std::vector<CompositionCall>& table, const CompositionHooks& hooks);

// "kelvo::" + name, the name a system of the table carries.
std::string system_name(std::string_view name);

}  // namespace kelvo::game::app
