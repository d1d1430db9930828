#pragma once
// The main schedule. On its first run Main runs PreStartup, Startup and
// PostStartup (each applying its commands at its end); then, every frame, the
// labels of MainScheduleOrder: First, PreUpdate, RunFixedMainLoop, Update,
// SpawnScene, PostUpdate, Last. RunFixedMainLoop is filled by the time plugin,
// which runs FixedMain (the labels of FixedMainScheduleOrder) zero or more
// times per frame.

#include <vector>

#include "fw/ecs/label.hpp"
#include "fw/ecs/world.hpp"

namespace fw {

struct Main {};
struct PreStartup {};
struct Startup {};
struct PostStartup {};
struct First {};
struct PreUpdate {};
struct RunFixedMainLoop {};
struct Update {};
struct SpawnScene {};
struct PostUpdate {};
struct Last {};
struct FixedMain {};
struct FixedFirst {};
struct FixedPreUpdate {};
struct FixedUpdate {};
struct FixedPostUpdate {};
struct FixedLast {};

// The set in First that swaps message buffers.
struct MessageUpdateSystems {};

class MainScheduleOrder {
public:
  std::vector<Label> labels{label<First>(),  label<PreUpdate>(),  label<RunFixedMainLoop>(), label<Update>(),
                            label<SpawnScene>(), label<PostUpdate>(), label<Last>()};
  std::vector<Label> startup_labels{label<PreStartup>(), label<Startup>(), label<PostStartup>()};

  // Inserts `l` after / before `anchor`; fatal when the anchor is absent.
  void insert_after(Label anchor, Label l);
  void insert_before(Label anchor, Label l);
  void insert_startup_after(Label anchor, Label l);
  void insert_startup_before(Label anchor, Label l);
};

class FixedMainScheduleOrder {
public:
  std::vector<Label> labels{label<FixedFirst>(), label<FixedPreUpdate>(), label<FixedUpdate>(),
                            label<FixedPostUpdate>(), label<FixedLast>()};
  void insert_after(Label anchor, Label l);
  void insert_before(Label anchor, Label l);
};

// The bodies of the Main and FixedMain schedules (exclusive systems).
// `startup_done` is the Main system's own flag: the start-up schedules run on
// its first run only.
void run_main_schedule(World& world, bool& startup_done);
void run_fixed_main_schedule(World& world);

enum class ExecutorKind;
// Sets the executor of every schedule Main and FixedMain run (start-up and
// frame labels of both orders, created empty where absent). Call after the
// plugins that insert labels; schedules added later keep their own setting.
void set_main_schedules_executor(World& world, ExecutorKind kind);

}  // namespace fw
