/*
 * Moves the real clock from one chosen source, derives the virtual clock from it and spends
 * virtual time in fixed steps. time_system leaves the frame's delta in Time<Virtual>, and
 * run_fixed_main_loop reads it from there, so the loop has to run after it in the frame. Both
 * replace Time<>, and each ends with it holding the virtual clock.
 */
#include "fw/time/time.hpp"

#include <optional>

#include "fw/app/schedule_runner.hpp"
#include "fw/app/task_pool_plugin.hpp"
#include "fw/time/time_plugin.hpp"

namespace fw {

TimeChannels create_time_channels() {
  auto [tx, rx] = bounded<Instant>(2);
  return TimeChannels{TimeSender{std::move(tx)}, TimeReceiver{std::move(rx)}};
}

void time_system(World& world) {
  // The strategy's one value is taken out here rather than the variant
  // copied: GCC's -O3 reads a copied variant's inactive member as maybe
  // uninitialised in the branches below.
  std::optional<Duration> manual_step;
  std::optional<Instant> manual_instant;
  if (const auto* strategy = world.get_resource<TimeUpdateStrategy>()) {
    if (const auto* m = std::get_if<TimeUpdateStrategy::ManualDuration>(&strategy->mode)) manual_step = m->duration;
    if (const auto* i = std::get_if<TimeUpdateStrategy::ManualInstant>(&strategy->mode)) manual_instant = i->instant;
  }
  auto real = world.resource_mut<Time<Real>>();
  Time<Real>& r = real.write();
  // The render world sends an instant every frame whatever the strategy, so
  // the channel is drained every frame: a full channel stops the sender.
  std::optional<Instant> received;
  if (auto rx = world.get_resource_mut<TimeReceiver>()) {
    while (auto got = rx->bypass_change_detection().receiver.try_recv()) received = *got;
  }
  auto advance_to = [&](Instant now) {
    // The first instant has nothing to be measured from, so it gives a zero delta. first_update
    // and last_update are set together here and in the manual-step branch, which is why
    // last_update can be read without a check below.
    if (!r.context().first_update) {
      r.context().first_update = now;
      r.advance_by(Duration::zero());
    } else {
      r.advance_by(now - *r.context().last_update);
    }
    r.context().last_update = now;
  };
  if (manual_step) {
    // Unlike an instant, a manual step counts in full from the first frame. last_update moves by
    // the same step, so it follows the simulated time, counted from startup when there was no
    // earlier update.
    const Instant last = r.context().last_update.value_or(r.context().startup.value_or(Instant::now()));
    if (!r.context().first_update) r.context().first_update = last;
    r.advance_by(*manual_step);
    r.context().last_update = last + *manual_step;
  } else if (manual_instant) {
    advance_to(*manual_instant);
  } else {
    // The latest instant sent this frame, else now.
    advance_to(received.value_or(Instant::now()));
  }
  const Duration real_delta = r.delta();

  Time<Virtual>& v = world.resource_mut<Time<Virtual>>().write();
  // The clamp comes before the speed: a real delta of 2 s with max_delta 250 ms and speed 2.0
  // gives 500 ms, so the result can exceed max_delta.
  Duration d = real_delta < v.context().max_delta ? real_delta : v.context().max_delta;
  if (v.context().paused) {
    d = Duration::zero();
  } else if (v.context().relative_speed != 1.0) {
    d = Duration::from_secs_f64(d.as_secs_f64() * v.context().relative_speed);
  }
  v.advance_by(d);
  world.insert_resource(v.as_generic());
}

void run_fixed_main_loop(World& world) {
  const Duration virtual_delta = world.resource<Time<Virtual>>().delta();
  world.resource_mut<Time<Fixed>>().write().accumulate(virtual_delta);
  // expend moves the fixed clock before the schedule runs, so FixedMain sees the time with its own
  // step included. What is left below one step waits for the next frame. The loop ends only with a
  // timestep above zero.
  while (world.resource_mut<Time<Fixed>>().write().expend()) {
    world.insert_resource(world.resource<Time<Fixed>>().as_generic());
    world.run_schedule(label<FixedMain>());
  }
  // Runs after zero steps too.
  world.insert_resource(world.resource<Time<Virtual>>().as_generic());
}

void TimePlugin::build(App& app) {
  Time<Real> real;
  real.context().startup = Instant::now();
  app.insert_resource(std::move(real));
  app.init_resource<Time<Virtual>>();
  app.init_resource<Time<Fixed>>();
  app.init_resource<Time<>>();
  app.init_resource<TimeUpdateStrategy>();
  app.configure_sets(First{}, fw::chain_sets(label<TimeSystems>(), label<MessageUpdateSystems>()));
  app.add_systems(First{}, SystemConfigs(system("fw::time_system", &time_system)).in_set(label<TimeSystems>()));
  app.add_systems(RunFixedMainLoop{}, system("fw::run_fixed_main_loop", &run_fixed_main_loop));
}

PluginGroupBuilder MinimalPlugins::build() {
  PluginGroupBuilder g("MinimalPlugins");
  g.add(TaskPoolPlugin{}).add(TimePlugin{}).add(ScheduleRunnerPlugin{});
  return g;
}

}  // namespace fw
