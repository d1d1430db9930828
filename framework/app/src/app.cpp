/*
 * Builds an application around one main sub-app and drives it through its life. Plugins are built
 * as they are added; run() waits until they are ready, calls finish and cleanup where still
 * needed, then hands the App to its runner. Each update runs the main schedule first, then lets
 * every sub-app extract from the main world and update itself in insertion order. The state set by
 * finish and cleanup closes the App to further plugins.
 */
#include "fw/app/app.hpp"

#include <algorithm>
#include <thread>

#include "fw/app/ecs_reflect.hpp"

namespace fw {
namespace {

// Registered in First, so the message buffers advance before the later schedules of a frame.
void message_update_system(World& world) { world.update_messages(); }
// Runs in Last, so systems in earlier schedules of the first frame still read 0.
void frame_count_system(ResMut<FrameCount> count) { count.write().value += 1; }  // wraps at 2^32

}  // namespace

App::App(EmptyTag) : main_(std::make_unique<SubApp>()) {}

App App::empty() { return App(EmptyTag{}); }

App::App() : App(EmptyTag{}) {
  World& w = world();
  w.init_resource<MainScheduleOrder>();
  w.init_resource<FixedMainScheduleOrder>();
  w.init_resource<FrameCount>();
  w.add_message<AppExit>();
  (void)type_registry();
  // The Local flag lives with this system, so each App remembers for itself whether its startup
  // schedules have run.
  schedule_entry(w, label<Main>())
      .add_systems(system("fw::run_main_schedule", [](World& world, Local<bool> startup_done) {
        run_main_schedule(world, *startup_done);
      }));
  schedule_entry(w, label<FixedMain>()).add_systems(system("fw::run_fixed_main_schedule", &run_fixed_main_schedule));
  schedule_entry(w, label<First>())
      .add_systems(SystemConfigs(system("fw::message_update_system", &message_update_system))
                       .in_set(label<MessageUpdateSystems>()));
  schedule_entry(w, label<Last>())
      .add_systems(SystemConfigs(system("fw::frame_count_system", &frame_count_system)).in_set(label<FrameCountSystems>()));
  main_->set_update_schedule(label<Main>());
}

TypeRegistry& App::type_registry() {
  World& w = world();
  if (!w.contains_resource<AppTypeRegistry>()) {
    AppTypeRegistry registry;
    register_default_types(*registry);
    register_ecs_types(*registry);
    w.insert_resource(std::move(registry));
  }
  return *w.resource<AppTypeRegistry>();
}

App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

// Rejected plugins are never built. Non-unique plugins skip the duplicate test, but their names
// are recorded too.
void App::add_boxed_plugin(std::unique_ptr<Plugin> plugin) {
  if (state_ == PluginsState::Finished || state_ == PluginsState::Cleaned) {
    fatal("Plugins cannot be added after App::cleanup() or App::finish() has been called.");
  }
  const std::string name = plugin->name();
  if (plugin->is_unique() && std::find(plugin_names_.begin(), plugin_names_.end(), name) != plugin_names_.end()) {
    fatal("Error adding plugin " + name + ": : plugin was already added in application");
  }
  // build may add further plugins and make plugins_ reallocate; the raw pointer stays valid
  // because only the owning pointers move.
  Plugin* raw = plugin.get();
  plugins_.push_back(std::move(plugin));
  raw->build(*this);
  plugin_names_.push_back(name);
}

void App::add_group(PluginGroupBuilder group) {
  for (auto& e : group.entries()) {
    if (e.enabled) add_boxed_plugin(std::move(e.plugin));
  }
}

bool App::is_plugin_added(std::string_view name) const {
  return std::find(plugin_names_.begin(), plugin_names_.end(), name) != plugin_names_.end();
}

// Until finish, readiness is asked afresh on each call, and the first plugin that is not ready
// ends the poll.
PluginsState App::plugins_state() const {
  if (state_ == PluginsState::Finished || state_ == PluginsState::Cleaned) return state_;
  for (const auto& p : plugins_)
    if (!p->ready(*this)) return PluginsState::Adding;
  return PluginsState::Ready;
}

void App::finish() {
  // The count is fixed up front and access is by index, so a hook that adds a plugin does not
  // upset the loop.
  const std::size_t n = plugins_.size();
  for (std::size_t i = 0; i < n; ++i) plugins_[i]->finish(*this);
  state_ = PluginsState::Finished;
}

void App::cleanup() {
  const std::size_t n = plugins_.size();
  for (std::size_t i = 0; i < n; ++i) plugins_[i]->cleanup(*this);
  state_ = PluginsState::Cleaned;
}

void App::update() {
  main_->run_default_schedule();
  for (auto& [label, sub] : sub_apps_) {
    sub->extract(world());
    sub->run_update();
  }
  // Main trackers are cleared last, so extract functions can still see what changed during this
  // frame.
  world().clear_trackers();
}

// The first error wins over any success; otherwise the first message counts. Success, error(4),
// error(2) gives error(4). Older messages are scanned first to keep writing order.
std::optional<AppExit> App::should_exit() const {
  const auto* messages = world().get_resource<Messages<AppExit>>();
  if (!messages) return std::nullopt;
  std::optional<AppExit> out;
  auto scan = [&](const auto& buffer) {
    for (const auto& inst : buffer) {
      if (inst.message.is_error()) {
        if (!out || out->is_success()) out = inst.message;
      } else if (!out) {
        out = inst.message;
      }
    }
  };
  scan(messages->older());
  scan(messages->newer());
  return out;
}

AppExit App::run() {
  while (plugins_state() == PluginsState::Adding) std::this_thread::yield();
  if (state_ != PluginsState::Finished && state_ != PluginsState::Cleaned) finish();
  if (state_ != PluginsState::Cleaned) cleanup();
  // Moved to a local, so the callable being run is not a member of the App it receives. With no
  // runner set, one update is run.
  Runner runner = std::move(runner_);
  if (!runner) {
    runner = [](App& app) {
      app.update();
      return app.should_exit().value_or(AppExit::Success);
    };
  }
  return runner(*this);
}

SubApp& App::sub_app(Label l) {
  if (SubApp* s = get_sub_app(l)) return *s;
  fatal("No sub-app with label '" + std::string(l.name()) + "'");
}

SubApp* App::get_sub_app(Label l) noexcept {
  for (auto& [label, sub] : sub_apps_)
    if (label == l) return sub.get();
  return nullptr;
}

void App::insert_sub_app(Label l, std::unique_ptr<SubApp> sub) {
  for (auto& [label, existing] : sub_apps_) {
    if (label == l) {
      // Replacing keeps the label's place in the update order.
      existing = std::move(sub);
      return;
    }
  }
  sub_apps_.emplace_back(l, std::move(sub));
}

std::unique_ptr<SubApp> App::remove_sub_app(Label l) {
  for (auto it = sub_apps_.begin(); it != sub_apps_.end(); ++it) {
    if (it->first == l) {
      // Ownership is taken before erase, which would otherwise destroy the sub-app.
      auto out = std::move(it->second);
      sub_apps_.erase(it);
      return out;
    }
  }
  return nullptr;
}

}  // namespace fw
