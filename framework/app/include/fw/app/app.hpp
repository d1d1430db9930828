#pragma once
// The application: the main sub-app (main world, Main schedule, plugins) and
// labelled sub-apps in insertion order. update() runs Main, then each sub-app's
// extract and update, then clears the main world's trackers.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "fw/app/app_exit.hpp"
#include "fw/app/main_schedule.hpp"
#include "fw/app/plugin.hpp"
#include "fw/app/plugin_group.hpp"
#include "fw/app/reflect_component.hpp"
#include "fw/app/sub_app.hpp"
#include "fw/ecs/observer.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/reflect/app_type_registry.hpp"

namespace fw {

class App;
using Runner = std::function<AppExit(App&)>;

class App {
public:
  // An application with the Main schedule, its order resources, AppExit
  // messages, FrameCount and the main world's type registry (the leaves, math
  // and ECS types registered); no plugins.
  App();
  // Only a main world with no schedules at all.
  static App empty();
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  ~App();

  World& world() noexcept { return main_->world(); }
  const World& world() const noexcept { return main_->world(); }
  SubApp& main() noexcept { return *main_; }

  // ---- plugins ----
  template <class... P>
  App& add_plugins(P&&... plugins) {
    (add_one(std::forward<P>(plugins)), ...);
    return *this;
  }
  void add_boxed_plugin(std::unique_ptr<Plugin> plugin);
  template <class P>
  bool is_plugin_added() const {
    return is_plugin_added(detail::type_name<P>());
  }
  bool is_plugin_added(std::string_view name) const;
  template <class P>
  std::vector<const P*> get_added_plugins() const {
    std::vector<const P*> out;
    for (const auto& p : plugins_)
      if (auto* q = dynamic_cast<const P*>(p.get())) out.push_back(q);
    return out;
  }
  PluginsState plugins_state() const;
  // Calls finish on every plugin in addition order.
  void finish();
  // Calls cleanup on every plugin in addition order.
  void cleanup();

  // ---- running ----
  void update();
  void set_runner(Runner r) { runner_ = std::move(r); }
  // Polls ready (ticking the task pools), finish, cleanup, then the runner.
  // The default runner updates once.
  AppExit run();
  // The first AppExit error written, else Success when any AppExit was
  // written, else nothing.
  std::optional<AppExit> should_exit() const;

  // ---- main-world forwards ----
  template <class L, class... S>
  App& add_systems(L label, S&&... s) {
    main_->add_systems(label, std::forward<S>(s)...);
    return *this;
  }
  template <class L, class... C>
  App& configure_sets(L label, C&&... c) {
    main_->configure_sets(label, std::forward<C>(c)...);
    return *this;
  }
  void add_schedule(Schedule s) { main_->add_schedule(std::move(s)); }
  template <class T>
  App& insert_resource(T v) {
    world().insert_resource(std::move(v));
    return *this;
  }
  template <class T>
  App& init_resource() {
    world().init_resource<T>();
    return *this;
  }
  template <class T>
  App& add_message() {
    world().add_message<T>();
    return *this;
  }
  template <class F>
  App& add_observer(F&& fn) {
    fw::add_observer(world(), std::forward<F>(fn));
    return *this;
  }
  // Registers T (and its field types) with the main world's type registry,
  // which is created when missing (an App::empty()).
  template <Reflected T>
  App& register_type() {
    type_registry().register_type<T>();
    return *this;
  }
  // register_type plus the component reflection of T.
  template <Reflected T>
  App& register_component() {
    register_component_type<T>(type_registry());
    return *this;
  }
  TypeRegistry& type_registry();

  // Fails when T is already stored or the requirement exists; callers that
  // treat that as fatal unwrap the result.
  template <class T, class R>
  Expected<void, World::RequiredComponentsError> register_required_components() {
    return world().register_required_components<T, R>();
  }

  // ---- sub-apps ----
  // Fatal "No sub-app with label '{label}'" when absent.
  SubApp& sub_app(Label l);
  SubApp* get_sub_app(Label l) noexcept;
  void insert_sub_app(Label l, std::unique_ptr<SubApp> sub);
  std::unique_ptr<SubApp> remove_sub_app(Label l);
  template <IntoLabel L>
  SubApp& sub_app(L l) {
    return sub_app(into_label(l));
  }
  template <IntoLabel L>
  SubApp* get_sub_app(L l) noexcept {
    return get_sub_app(into_label(l));
  }
  template <IntoLabel L>
  void insert_sub_app(L l, std::unique_ptr<SubApp> sub) {
    insert_sub_app(into_label(l), std::move(sub));
  }
  template <IntoLabel L>
  std::unique_ptr<SubApp> remove_sub_app(L l) {
    return remove_sub_app(into_label(l));
  }

private:
  struct EmptyTag {};
  explicit App(EmptyTag);

  template <class P>
  void add_one(P&& p) {
    using D = std::decay_t<P>;
    if constexpr (std::is_base_of_v<Plugin, D>) {
      auto boxed = std::make_unique<D>(std::forward<P>(p));
      boxed->set_type_path(detail::type_name<D>());
      add_boxed_plugin(std::move(boxed));
    } else if constexpr (std::is_same_v<D, PluginGroupBuilder>) {
      add_group(std::move(p));
    } else if constexpr (std::is_base_of_v<PluginGroup, D>) {
      D group = std::forward<P>(p);
      add_group(group.build());
    } else {
      static_assert(sizeof(D) == 0, "add_plugins takes plugins, plugin groups or a PluginGroupBuilder");
    }
  }
  void add_group(PluginGroupBuilder group);

  std::unique_ptr<SubApp> main_;
  std::vector<std::pair<Label, std::unique_ptr<SubApp>>> sub_apps_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<std::string> plugin_names_;
  PluginsState state_ = PluginsState::Adding;
  Runner runner_;
};

// FrameCount(u32): += 1 in Last every frame, wrapping to 0 after the maximum.
struct FrameCount {
  std::uint32_t value = 0;
};
struct FrameCountSystems {};

}  // namespace fw
