#pragma once
// A sub-application: its own world (with its schedules), an optional update
// schedule and an optional extract function that reads the main world. A
// SubApp can be taken out of its App and moved to another thread.

#include <functional>
#include <optional>
#include <utility>

#include "fw/ecs/label.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/ecs/world.hpp"

namespace fw {

using AppLabel = Label;
using ExtractFn = std::function<void(World& main, World& sub)>;

class SubApp {
public:
  SubApp();
  SubApp(const SubApp&) = delete;

  World& world() noexcept { return *world_; }
  const World& world() const noexcept { return *world_; }

  void set_update_schedule(Label l) { update_schedule_ = l; }
  template <IntoLabel L>
  void set_update_schedule(L l) {
    update_schedule_ = into_label(l);
  }
  std::optional<Label> update_schedule() const noexcept { return update_schedule_; }
  void set_extract(ExtractFn fn) { extract_ = std::move(fn); }
  bool has_extract() const noexcept { return static_cast<bool>(extract_); }

  // Runs the extract function (if set) with the main world.
  void extract(World& main);
  // Runs the update schedule when set and present.
  void run_default_schedule();
  // The update schedule, then clear_trackers on this world.
  void run_update();
  void update() { run_update(); }

  template <class L, class... S>
  SubApp& add_systems(L label, S&&... s) {
    schedule_entry(*world_, into_label(label)).add_systems(std::forward<S>(s)...);
    return *this;
  }
  template <class L, class... C>
  SubApp& configure_sets(L label, C&&... c) {
    auto& sched = schedule_entry(*world_, into_label(label));
    (sched.configure_sets(std::forward<C>(c)), ...);
    return *this;
  }
  void add_schedule(Schedule s);
  template <class T>
  SubApp& insert_resource(T v) {
    world_->insert_resource(std::move(v));
    return *this;
  }
  template <class T>
  SubApp& init_resource() {
    world_->init_resource<T>();
    return *this;
  }

private:
  std::unique_ptr<World> world_;
  std::optional<Label> update_schedule_;
  ExtractFn extract_;
};

}  // namespace fw
