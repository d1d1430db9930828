/*
 * Runs a sub-app's extract and update steps on the world it owns.
 */
#include "fw/app/sub_app.hpp"

namespace fw {

// Schedules is inserted at once, so systems can be added to a new sub-app straight away.
SubApp::SubApp() : world_(std::make_unique<World>()) { world_->insert_resource(Schedules{}); }

void SubApp::extract(World& main) {
  if (extract_) extract_(main, *world_);
}

void SubApp::run_default_schedule() {
  if (update_schedule_) world_->try_run_schedule(*update_schedule_);
}

void SubApp::run_update() {
  run_default_schedule();
  world_->clear_trackers();
}

void SubApp::add_schedule(Schedule s) {
  if (!world_->contains_resource<Schedules>()) world_->insert_resource(Schedules{});
  world_->resource_mut<Schedules>().bypass_change_detection().insert(std::move(s));
}

}  // namespace fw
