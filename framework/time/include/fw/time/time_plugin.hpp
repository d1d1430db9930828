#pragma once
// TimePlugin: the clocks, their update in First (TimeSystems, before
// MessageUpdateSystems) and the fixed-step loop in RunFixedMainLoop.

#include "fw/app/app.hpp"
#include "fw/app/plugin_group.hpp"
#include "fw/time/time.hpp"

namespace fw {

struct TimeSystems {};

class TimePlugin : public Plugin {
public:
  void build(App& app) override;
};

// Updates Real, then Virtual, then sets Time<> to the virtual clock.
void time_system(World& world);
// Runs FixedMain once per whole step of accumulated virtual time, with Time<>
// set to the fixed clock; restores the virtual clock afterwards.
void run_fixed_main_loop(World& world);

// TaskPoolPlugin, TimePlugin, ScheduleRunnerPlugin.
struct MinimalPlugins : PluginGroup {
  PluginGroupBuilder build() override;
};

}  // namespace fw
