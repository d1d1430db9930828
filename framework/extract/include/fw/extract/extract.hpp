#pragma once
// Extracting sub-apps. A sub-app made by add_extract_sub_app reads the main
// world once a frame in its extract step: a pre-extract function, then entity
// synchronisation, then ExtractSchedule with the main world reachable through
// MainWorld. Commands queued by extract systems are not applied during
// extraction: the sub-app's own schedule applies them in the set named by the
// configuration, so the main world is never borrowed longer than the step.
//
// Threads: the extract step runs with both worlds exclusively borrowed (the
// main thread). Failure: reaching MainWorld outside the step is fatal.

#include <algorithm>
#include <functional>
#include <optional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>
#include <unordered_map>

#include "fw/app/app.hpp"
#include "fw/core/log.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/ecs/label.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/ecs/type_name.hpp"
#include "fw/ecs/world.hpp"

namespace fw {

// Labels of the render sub-app and of the hand-over sub-app.
struct RenderApp {};
struct RenderExtractApp {};
// The sub-world schedule run by the extract step.
struct ExtractSchedule {};

// Sub-world resource present only while the extract step runs.
struct MainWorld {
  World* world = nullptr;
  World& get() const;
};

// Links between a synchronised main entity and its sub-world counterpart.
struct MainEntity {
  Entity entity;
};
struct SubEntity {
  Entity entity;
};
// Main-world marker: the entity gets a sub-world counterpart.
struct SyncToSubWorld {};
// Sub-world marker: despawned at the end of every sub-world frame.
struct TemporarySubEntity {};

// Sub-world resource: main entity -> its counterpart.
struct SubEntityMap {
  std::unordered_map<Entity, Entity> links;
};

struct ExtractConfig {
  // Runs first in every extract step.
  std::function<void(World& main, World& sub)> pre_extract;
  // Builds the sub-app's own schedule (for example the render schedule).
  std::function<Schedule()> build_schedule;
  Label schedule_label;
  // Where ExtractSchedule's queued commands are applied.
  Label apply_set;
  // Where TemporarySubEntity entities are despawned.
  Label despawn_set;
};

// Creates the sub-app, ExtractSchedule (no automatic command application),
// the built schedule with the two steps in their sets and the extract
// function, and inserts the sub-app under `label`.
void add_extract_sub_app(App& app, Label label, ExtractConfig config);

// One synchronisation pass: spawns a counterpart for every main entity that
// has SyncToSubWorld and none yet, and despawns counterparts whose main
// entity lost the marker or no longer exists.
void sync_sub_world(World& main, World& sub);

// Runs `pre`, sync_sub_world and ExtractSchedule with MainWorld set.
void run_extract(World& main, World& sub, const std::function<void(World&, World&)>& pre);

// A system parameter of an extract system that fetches P (a Res, Option<Res>,
// Query, ...) against the main world, with its own cached state and ticks:
// change detection compares with this system's previous run on the main
// world. The main world is read only, so only read-only parameters are
// accepted. Fetching outside the extract step, or against another main
// world than the one the state was built for, is fatal.
template <class P>
class Extract {
public:
  explicit Extract(P inner) : inner_(std::move(inner)) {}
  P& operator*() { return inner_; }
  P* operator->() { return &inner_; }
  P& get() { return inner_; }

private:
  P inner_;
};

template <class P>
struct SystemParamTraits<Extract<P>> {
  static_assert(SystemParamTraits<P>::read_only, "Extract only takes read-only parameters of the main world");
  struct State {
    std::optional<typename SystemParamTraits<P>::State> inner;
    std::shared_ptr<SystemMeta> meta = std::make_shared<SystemMeta>();
    std::optional<WorldId> main_id;
  };
  static constexpr bool read_only = true;
  static State init(World&, SystemMeta& m) {
    m.resource_reads.push_back(detail::type_index<MainWorld>());
    return State{};
  }
  static ParamValidation validate(State&, World& w, const SystemMeta&) {
    return w.contains_resource<MainWorld>() ? ParamValidation::ok()
                                            : ParamValidation::invalid("MainWorld does not exist");
  }
  static Extract<P> fetch(State& s, World& w, SystemMeta&, Tick) {
    World& main = w.resource<MainWorld>().get();
    if (!s.inner) {
      s.meta->name = "Extract";
      s.inner.emplace(SystemParamTraits<P>::init(main, *s.meta));
      s.main_id = main.id();
    } else if (*s.main_id != main.id()) {
      fatal("Extract state was built for another main world");
    }
    const Tick this_run = main.change_tick();
    P value = SystemParamTraits<P>::fetch(*s.inner, main, *s.meta, this_run);
    s.meta->last_run = this_run;
    return Extract<P>(std::move(value));
  }
};

// Copies R from the main world into the RenderApp world when it was added or
// changed since the last copy (inserting it the first time).
template <class R>
class ExtractResourcePlugin : public Plugin {
public:
  void build(App& app) override {
    SubApp* sub = app.get_sub_app(label<RenderApp>());
    if (!sub) {
      FW_ERROR_ONCE("fw_extract", "Sub app did not exist when trying to add `extract_resource` for <{}>.",
                    detail::type_name<R>());
      return;
    }
    struct Seen {
      bool any = false;
      Tick changed{};
    };
    auto seen = std::make_shared<Seen>();
    sub->add_systems(ExtractSchedule{}, system("fw::extract_resource", [seen](World& sub_world) {
                       World& main = sub_world.resource<MainWorld>().get();
                       const auto ticks = main.resource_ticks<R>();
                       if (!ticks) return;
                       if (seen->any && ticks->changed == seen->changed && sub_world.contains_resource<R>()) return;
                       seen->any = true;
                       seen->changed = ticks->changed;
                       sub_world.insert_resource(R(main.resource<R>()));
                     }));
  }
  bool is_unique() const override { return true; }
};

namespace detail {
template <class C>
concept HasExtractedForm = requires(const C& c) { C::extract(c); };
template <class C>
struct ExtractedOf {
  using type = C;
};
template <class C>
  requires HasExtractedForm<C>
struct ExtractedOf<C> {
  using type = typename decltype(C::extract(std::declval<const C&>()))::value_type;
};
// The main-world query of ExtractComponentPlugin, with its optional filter.
template <class D, class Filter>
struct ExtractQuery {
  using Q = Query<D, Filter>;
  static auto state(World& w) { return w.query<D, Filter>(); }
};
template <class D>
struct ExtractQuery<D, void> {
  using Q = Query<D>;
  static auto state(World& w) { return w.query<D>(); }
};
}  // namespace detail

// Main-world resource: whether a main entity is visible in some view this
// frame, for extract plugins with visible_only. The visibility module
// installs it; extraction itself knows nothing of views.
struct ExtractVisibility {
  std::function<bool(const World&, Entity)> is_visible;
};

// Copies C (or its extracted form, `static std::optional<Out> extract(const
// C&)`) from every synchronised main entity onto its counterpart each frame.
// A counterpart whose main entity no longer has C (or whose extract gave
// nothing) loses the copy at the next extract. With visible_only, entities
// that ExtractVisibility calls invisible are treated as not having C; without
// that resource (no visibility is computed) every entity counts as visible,
// which is logged once. Filter (a query filter such as With<T>, Without<T>
// or Changed<T>; void for none) narrows the main entities read; change
// filters compare against the previous extraction, and entities it leaves
// out lose their copy like those without C.
template <class C, class Filter = void>
class ExtractComponentPlugin : public Plugin {
public:
  using Out = typename detail::ExtractedOf<C>::type;
  bool visible_only = false;

  ExtractComponentPlugin() = default;
  explicit ExtractComponentPlugin(bool visible_only_) : visible_only(visible_only_) {}

  void build(App& app) override {
    SubApp* sub = app.get_sub_app(label<RenderApp>());
    if (!sub) return;
    using Data = std::tuple<Entity, const C&, const SubEntity&>;
    using Read = detail::ExtractQuery<Data, Filter>;
    using State = decltype(Read::state(std::declval<World&>()));
    auto previous = std::make_shared<std::vector<Entity>>();
    auto last_run = std::make_shared<Tick>();
    // Kept between frames for the main world it was made for: made afresh it
    // matches every main table again and allocates its match lists, about as
    // much as an empty extraction's whole work.
    auto kept = std::make_shared<std::optional<State>>();
    const bool only_visible = visible_only;
    sub->add_systems(ExtractSchedule{}, system("fw::extract_component", [previous, last_run, kept, only_visible](World& sub_world) {
                       World& main = sub_world.resource<MainWorld>().get();
                       const ExtractVisibility* visibility = only_visible ? main.get_resource<ExtractVisibility>() : nullptr;
                       if (only_visible && !visibility)
                         FW_WARN_ONCE("fw_extract",
                                      "visible_only extraction of <{}> without ExtractVisibility: every entity counts as visible",
                                      detail::type_name<C>());
                       std::vector<std::pair<Entity, Out>> batch;
                       {
                         if (!*kept || (*kept)->world_id() != main.id()) kept->emplace(Read::state(main));
                         State& state = **kept;
                         state.update_archetypes(main);
                         const Tick this_run = main.change_tick();
                         typename Read::Q q(main, state, *last_run, this_run);
                         *last_run = this_run;
                         for (auto [e, c, link] : q) {
                           if (visibility && visibility->is_visible && !visibility->is_visible(main, e)) continue;
                           if constexpr (detail::HasExtractedForm<C>) {
                             if (auto out = C::extract(c)) batch.emplace_back(link.entity, std::move(*out));
                           } else {
                             batch.emplace_back(link.entity, c);
                           }
                         }
                       }
                       std::vector<Entity> now;
                       now.reserve(batch.size());
                       for (auto& [e, v] : batch) {
                         if (!sub_world.is_alive(e)) continue;
                         sub_world.insert(e, std::move(v));
                         now.push_back(e);
                       }
                       for (Entity e : *previous)
                         if (std::find(now.begin(), now.end(), e) == now.end() && sub_world.is_alive(e) &&
                             sub_world.contains<Out>(e))
                           sub_world.remove<Out>(e);
                       *previous = std::move(now);
                     }));
  }
};

namespace detail {
template <class Owner>
concept HasSyncedComponents = requires { typename Owner::SyncedComponents; };
}  // namespace detail

// Makes C require SyncToSubWorld, so entities with C get a counterpart.
//
// With an Owner that lists `using SyncedComponents = std::tuple<A, B, ...>`
// (the sub-world components its systems make from C), the counterpart of a
// main entity that loses C loses every listed component in the same extract
// step; without the list a removed C leaves the counterpart as it is (the
// counterpart itself goes only with SyncToSubWorld). The check runs first
// in ExtractSchedule over counterparts holding the first listed component.
template <class C, class Owner = void>
class SyncComponentPlugin : public Plugin {
public:
  void build(App& app) override {
    (void)app.register_required_components<C, SyncToSubWorld>();
    if constexpr (!std::is_void_v<Owner>) {
      if constexpr (detail::HasSyncedComponents<Owner>) {
        SubApp* sub = app.get_sub_app(label<RenderApp>());
        if (!sub) return;
        sub->add_systems(ExtractSchedule{}, system("fw::sync_component_removal", [](World& sub_world) {
                           remove_unsynced(sub_world, static_cast<typename Owner::SyncedComponents*>(nullptr));
                         }));
      }
    }
  }

private:
  template <class First, class... Rest>
  static void remove_unsynced(World& sub_world, std::tuple<First, Rest...>*) {
    const World& main = sub_world.resource<MainWorld>().get();
    std::vector<Entity> gone;
    auto state = sub_world.query<std::tuple<Entity, const MainEntity&>, With<First>>();
    Query<std::tuple<Entity, const MainEntity&>, With<First>> q(sub_world, state, {}, sub_world.change_tick());
    for (auto [e, link] : q)
      if (!main.is_alive(link.entity) || !main.contains<C>(link.entity)) gone.push_back(e);
    for (Entity e : gone) {
      sub_world.remove<First>(e);
      (sub_world.remove<Rest>(e), ...);
    }
  }
};

}  // namespace fw
