/*
 * Runs the ordered lists of schedules that make up a frame and a fixed step, and edits those
 * lists. The lists are world resources, so plugins can insert their own labels before the runner
 * functions walk them. Startup labels run once, ahead of the first frame, within the same call.
 */
#include "fw/app/main_schedule.hpp"

#include <algorithm>

#include "fw/core/fatal.hpp"
#include "fw/ecs/schedule.hpp"

namespace fw {
namespace {

// Offset 0 inserts before the anchor, 1 after it: X after A in {A, B} gives {A, X, B}. A second
// insert after A lands ahead of X.
void insert_at(std::vector<Label>& labels, Label anchor, Label l, std::ptrdiff_t offset) {
  auto it = std::find(labels.begin(), labels.end(), anchor);
  if (it == labels.end()) fatal("Expected " + std::string(anchor.name()) + " to exist");
  labels.insert(it + offset, l);
}

}  // namespace

void MainScheduleOrder::insert_after(Label anchor, Label l) { insert_at(labels, anchor, l, 1); }
void MainScheduleOrder::insert_before(Label anchor, Label l) { insert_at(labels, anchor, l, 0); }
void MainScheduleOrder::insert_startup_after(Label anchor, Label l) { insert_at(startup_labels, anchor, l, 1); }
void MainScheduleOrder::insert_startup_before(Label anchor, Label l) { insert_at(startup_labels, anchor, l, 0); }
void FixedMainScheduleOrder::insert_after(Label anchor, Label l) { insert_at(labels, anchor, l, 1); }
void FixedMainScheduleOrder::insert_before(Label anchor, Label l) { insert_at(labels, anchor, l, 0); }

void run_main_schedule(World& world, bool& startup_done) {
  if (!startup_done) {
    startup_done = true;
    // Copied, because the startup schedules get the whole world and may change the resource while
    // the loop runs.
    const std::vector<Label> startup = world.resource<MainScheduleOrder>().startup_labels;
    for (Label l : startup) world.try_run_schedule(l);
  }
  world.resource_scope<MainScheduleOrder>([](World& w, Mut<MainScheduleOrder> order) {
    for (Label l : order->labels) w.try_run_schedule(l);
  });
}

void run_fixed_main_schedule(World& world) {
  world.resource_scope<FixedMainScheduleOrder>([](World& w, Mut<FixedMainScheduleOrder> order) {
    for (Label l : order->labels) w.try_run_schedule(l);
  });
}

void set_main_schedules_executor(World& world, ExecutorKind kind) {
  // The labels are gathered by value before schedule_entry starts to modify the world. Only labels
  // listed at the time of the call are affected.
  std::vector<Label> labels;
  if (const auto* order = world.get_resource<MainScheduleOrder>()) {
    labels = order->startup_labels;
    labels.insert(labels.end(), order->labels.begin(), order->labels.end());
  }
  if (const auto* fixed = world.get_resource<FixedMainScheduleOrder>())
    labels.insert(labels.end(), fixed->labels.begin(), fixed->labels.end());
  for (Label l : labels) schedule_entry(world, l).set_executor_kind(kind);
}

}  // namespace fw
