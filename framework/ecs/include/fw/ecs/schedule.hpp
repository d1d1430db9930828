#pragma once
// Schedules: a set of systems with sets, ordering constraints, run conditions
// and sync points, built once (again after any change) into a deterministic
// order: a topological sort of the explicit edges with ties broken by
// registration order. The single-threaded executor runs that order on the
// calling thread; the multi-threaded one walks it on the calling thread too
// but lets bodies whose access does not conflict run at the same time on the
// compute task pool, with results identical to the single-threaded order.
//
// Threads: a schedule runs on the thread that calls run (conditions,
// exclusive systems and command application stay there); it is taken out of
// the world's store while it runs, so a system may run another schedule but
// not its own. Cost: building sorts once per change; a run evaluates each
// condition once and costs about one function call per system plus its
// parameter fetches. A run applies the deferred commands of its systems at
// its sync points and at its end.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fw/ecs/function_system.hpp"
#include "fw/ecs/label.hpp"
#include "fw/ecs/system.hpp"
#include "fw/ecs/world.hpp"

namespace fw {

// ---- run conditions ----

namespace detail {
template <class Params>
struct AllReadOnly;
template <class... P>
struct AllReadOnly<std::tuple<P...>> : std::bool_constant<(ReadOnlyParam<P> && ... && true)> {};

template <class S>
std::unique_ptr<System> make_condition_system(const S& s) {
  return s.make();
}
}  // namespace detail

// A run condition: a factory of bool systems with read-only parameters
// (checked at compile time). Copies make independent systems, so run_if_each
// gives every member its own state.
class Condition {
public:
  template <auto F>
  Condition(SystemFn<F> s) : make_([s] { return s.make(); }) {
    using Sig = detail::Signature<decltype(F)>;
    static_assert(std::is_same_v<typename Sig::Ret, bool>, "a run condition returns bool");
    static_assert(detail::AllReadOnly<typename Sig::Params>::value, "a run condition has read-only parameters");
  }
  template <class L>
  Condition(NamedSystem<L> s) : make_([s] { return s.make(); }) {
    using Sig = detail::CallableSignature<L>;
    static_assert(std::is_same_v<typename Sig::Ret, bool>, "a run condition returns bool");
    static_assert(detail::AllReadOnly<typename Sig::Params>::value, "a run condition has read-only parameters");
  }
  // A lambda condition.
  template <class L>
    requires(!IntoSystem<std::decay_t<L>> && !std::is_same_v<std::decay_t<L>, Condition> &&
             requires { &std::decay_t<L>::operator(); })
  Condition(L&& fn) : Condition(system("<condition>", std::forward<L>(fn))) {}

  explicit Condition(std::function<std::unique_ptr<System>()> make) : make_(std::move(make)) {}
  std::unique_ptr<System> make() const { return make_(); }

private:
  std::function<std::unique_ptr<System>()> make_;
};

Condition not_(Condition c);
Condition and_(Condition a, Condition b);
Condition or_(Condition a, Condition b);

template <class T>
Condition resource_exists() {
  return system("resource_exists", [](Option<Res<T>> r) { return static_cast<bool>(r); });
}
template <class T>
Condition resource_added() {
  return system("resource_added", [](Option<Res<T>> r) { return r && (*r).is_added(); });
}
template <class T>
Condition resource_changed() {
  return system("resource_changed", [](Option<Res<T>> r) { return r && (*r).is_changed(); });
}
template <class T>
Condition resource_exists_and_changed() {
  return resource_changed<T>();
}
template <class T>
Condition resource_equals(T value) {
  return system("resource_equals", [value](Option<Res<T>> r) { return r && **r == value; });
}
template <class T>
Condition any_with_component() {
  return system("any_with_component", [](Query<Entity, With<T>> q) { return !q.is_empty(); });
}

// ---- configuration ----

namespace detail {
template <class X>
Label target_label(const X& x) {
  if constexpr (IntoSystem<X>) {
    return x.key();
  } else {
    return into_label(x);
  }
}
}  // namespace detail

class SystemConfigs {
public:
  enum class Chain { None, Chained, ChainedIgnoreDeferred };

  SystemConfigs() = default;
  template <class S>
    requires IntoSystem<S>
  SystemConfigs(const S& s) : system_(s.make()) {}
  SystemConfigs(SystemConfigs&&) noexcept = default;
  SystemConfigs& operator=(SystemConfigs&&) noexcept = default;

  static SystemConfigs group(std::vector<SystemConfigs> members, Chain chain) {
    SystemConfigs c;
    c.members_ = std::move(members);
    c.chain_ = chain;
    return c;
  }

  template <class L>
  SystemConfigs in_set(L l) && {
    in_sets_.push_back(into_label(l));
    return std::move(*this);
  }
  template <class X>
  SystemConfigs before(const X& x) && {
    before_.push_back(detail::target_label(x));
    return std::move(*this);
  }
  template <class X>
  SystemConfigs after(const X& x) && {
    after_.push_back(detail::target_label(x));
    return std::move(*this);
  }
  // One condition; on a group it is evaluated at most once per run for all.
  SystemConfigs run_if(Condition c) && {
    conditions_.push_back(std::move(c));
    return std::move(*this);
  }
  // A copy of the condition for each member.
  SystemConfigs run_if_each(Condition c) && {
    each_conditions_.push_back(std::move(c));
    return std::move(*this);
  }
  // Ambiguity exemptions only affect the ambiguity report, which the
  // single-threaded executor does not produce; they are accepted and kept.
  template <class X>
  SystemConfigs ambiguous_with(const X& x) && {
    ambiguous_with_.push_back(detail::target_label(x));
    return std::move(*this);
  }
  SystemConfigs ambiguous_with_all() && {
    ambiguous_with_all_ = true;
    return std::move(*this);
  }
  SystemConfigs chain() && {
    chain_ = Chain::Chained;
    return std::move(*this);
  }
  SystemConfigs chain_ignore_deferred() && {
    chain_ = Chain::ChainedIgnoreDeferred;
    return std::move(*this);
  }

private:
  friend class Schedule;
  std::unique_ptr<System> system_;
  std::vector<SystemConfigs> members_;
  Chain chain_ = Chain::None;
  std::vector<Label> in_sets_, before_, after_, ambiguous_with_;
  std::vector<Condition> conditions_, each_conditions_;
  bool ambiguous_with_all_ = false;
};

namespace detail {
template <class X>
SystemConfigs to_configs(X&& x) {
  if constexpr (std::is_same_v<std::decay_t<X>, SystemConfigs>) {
    return std::forward<X>(x);
  } else {
    return SystemConfigs(x);
  }
}
}  // namespace detail

// An unordered group.
template <class... S>
SystemConfigs systems(S&&... s) {
  std::vector<SystemConfigs> v;
  (v.push_back(detail::to_configs(std::forward<S>(s))), ...);
  return SystemConfigs::group(std::move(v), SystemConfigs::Chain::None);
}
// Each member after the previous one, with a sync point on every edge.
template <class... S>
SystemConfigs chain(S&&... s) {
  return systems(std::forward<S>(s)...).chain();
}
// Ordered without sync points.
template <class... S>
SystemConfigs chain_ignore_deferred(S&&... s) {
  return systems(std::forward<S>(s)...).chain_ignore_deferred();
}

class SetConfigs {
public:
  enum class Chain { None, Chained, ChainedIgnoreDeferred };
  SetConfigs() = default;
  template <class L>
    requires IntoLabel<L>
  SetConfigs(L l) : labels_{into_label(l)} {}
  static SetConfigs of(std::vector<Label> labels, Chain chain) {
    SetConfigs s;
    s.labels_ = std::move(labels);
    s.chain_ = chain;
    return s;
  }
  template <class L>
  SetConfigs in_set(L l) && {
    in_sets_.push_back(into_label(l));
    return std::move(*this);
  }
  template <class X>
  SetConfigs before(const X& x) && {
    before_.push_back(detail::target_label(x));
    return std::move(*this);
  }
  template <class X>
  SetConfigs after(const X& x) && {
    after_.push_back(detail::target_label(x));
    return std::move(*this);
  }
  SetConfigs run_if(Condition c) && {
    conditions_.push_back(std::move(c));
    return std::move(*this);
  }
  template <class X>
  SetConfigs ambiguous_with(const X& x) && {
    ambiguous_with_.push_back(detail::target_label(x));
    return std::move(*this);
  }
  SetConfigs chain() && {
    chain_ = Chain::Chained;
    return std::move(*this);
  }
  SetConfigs chain_ignore_deferred() && {
    chain_ = Chain::ChainedIgnoreDeferred;
    return std::move(*this);
  }

private:
  friend class Schedule;
  std::vector<Label> labels_;
  Chain chain_ = Chain::None;
  std::vector<Label> in_sets_, before_, after_, ambiguous_with_;
  std::vector<Condition> conditions_;
};

template <class L>
SetConfigs set(L l) {
  return SetConfigs(l);
}
template <class... L>
SetConfigs chain_sets(L... l) {
  return SetConfigs::of({into_label(l)...}, SetConfigs::Chain::Chained);
}
template <class... L>
SetConfigs chain_sets_ignore_deferred(L... l) {
  return SetConfigs::of({into_label(l)...}, SetConfigs::Chain::ChainedIgnoreDeferred);
}
template <class... L>
SetConfigs sets(L... l) {
  return SetConfigs::of({into_label(l)...}, SetConfigs::Chain::None);
}

// World resource: resources whose shared use the ambiguity report does not
// count (systems that only meet on one of these are not reported as
// ambiguously ordered). It changes the report only: the executors still
// order every conflicting pair.
struct AllowedAmbiguities {
  std::vector<std::size_t> resources;  // process type indices

  template <class T>
  void allow_resource() {
    const std::size_t t = detail::type_index<T>();
    for (std::size_t r : resources)
      if (r == t) return;
    resources.push_back(t);
  }
  bool allows(std::size_t resource) const noexcept {
    for (std::size_t r : resources)
      if (r == resource) return true;
    return false;
  }
};

// ---- schedule ----

enum class ExecutorKind { SingleThreaded, MultiThreaded };

// Process-wide executor override: every schedule run uses `kind` instead of
// its own setting while it is set. Test suites set it to run the same tests
// under both executors; production code leaves it empty.
void set_executor_override(std::optional<ExecutorKind> kind);
std::optional<ExecutorKind> executor_override();

namespace detail {
class MultiThreadedExecutor;
}

struct ScheduleBuildSettings {
  bool auto_insert_apply_deferred = true;
  enum class Ambiguity { Ignore, Warn, Error } ambiguity_detection = Ambiguity::Ignore;
  // The executor. MultiThreaded runs systems whose access does not conflict
  // at the same time on the compute task pool; what every system observes
  // (data, change ticks, command application, message order) is what the
  // single-threaded order gives, so the choice never changes results.
  ExecutorKind executor = ExecutorKind::SingleThreaded;
};

class Schedule {
public:
  explicit Schedule(Label label) : label_(label) {}
  template <IntoLabel L>
  explicit Schedule(L l) : label_(into_label(l)) {}
  Schedule(Schedule&&) noexcept = default;
  Schedule& operator=(Schedule&&) noexcept = default;
  ~Schedule();

  Label label() const noexcept { return label_; }

  template <class... S>
  Schedule& add_systems(S&&... s) {
    if constexpr (sizeof...(S) == 1) {
      (add_configs(detail::to_configs(std::forward<S>(s))), ...);
    } else {
      add_configs(systems(std::forward<S>(s)...));
    }
    return *this;
  }
  Schedule& add_configs(SystemConfigs c);
  Schedule& configure_sets(SetConfigs c);
  template <class L>
    requires IntoLabel<L>
  Schedule& configure_sets(L l) {
    return configure_sets(SetConfigs(l));
  }

  void set_build_settings(ScheduleBuildSettings s) {
    settings_ = s;
    dirty_ = true;
  }
  const ScheduleBuildSettings& build_settings() const noexcept { return settings_; }
  void set_executor_kind(ExecutorKind k) { settings_.executor = k; }
  // The executor the next run uses (the override, else the setting).
  ExecutorKind executor_kind() const noexcept;
  void set_apply_final_deferred(bool v) { apply_final_deferred_ = v; }
  bool apply_final_deferred() const noexcept { return apply_final_deferred_; }

  // Builds (when changed) and runs every system once, in order.
  void run(World& world);
  // Applies the pending commands of this schedule's systems.
  void apply_deferred(World& world);
  // Builds the graph and initialises the systems against `world`.
  void initialize(World& world);
  std::size_t system_count() const noexcept { return nodes_.size(); }
  // System names in execution order (builds when needed).
  std::vector<std::string> ordered_system_names(World& world);
  // Conflicting unordered pairs "a and b (conflict on X)" from the last build
  // (filled when ambiguity detection is Warn or Error).
  const std::vector<std::string>& ambiguities() const noexcept { return ambiguities_; }
  void check_change_ticks(Tick now);

private:
  friend class detail::MultiThreadedExecutor;
  struct Node {
    std::unique_ptr<System> system;
    std::vector<Label> sets;  // explicit sets; the key set is implicit
    std::vector<Label> before, after;
    std::vector<std::unique_ptr<System>> conditions;
    std::vector<Label> ambiguous_with;
    bool ambiguous_with_all = false;
  };
  struct SetInfo {
    Label label;
    std::vector<Label> parents;
    std::vector<std::pair<Label, bool>> before, after;  // (target, ignore_deferred)
    std::vector<std::unique_ptr<System>> conditions;
    std::vector<Label> ambiguous_with;
  };
  struct DirectEdge {
    std::size_t from, to;
    bool ignore_deferred;
  };

  std::vector<std::size_t> add_configs_inner(SystemConfigs& c, const std::vector<Label>& inherited_sets,
                                             const std::vector<Label>& inherited_before,
                                             const std::vector<Label>& inherited_after,
                                             const std::vector<Condition>& each);
  SetInfo& set_info(Label l);
  void build(World& world);
  bool evaluate(System& condition, World& world);
  void apply_pending(World& world);
  void run_single_threaded(World& world);
  void report_ambiguities(World& world, const std::vector<std::vector<std::uint64_t>>& reach,
                          const std::unordered_map<Label, std::vector<std::size_t>>& members);

  Label label_;
  std::vector<Node> nodes_;
  std::vector<SetInfo> sets_;
  std::unordered_map<Label, std::size_t> set_index_;
  std::vector<DirectEdge> direct_edges_;
  ScheduleBuildSettings settings_;
  bool apply_final_deferred_ = true;
  bool dirty_ = true;
  // Built state.
  std::vector<std::size_t> order_;
  std::vector<std::vector<std::uint64_t>> sync_from_;     // by node: predecessors that need a sync
  std::vector<std::vector<std::size_t>> condition_sets_;  // by node: ancestor sets with conditions
  std::vector<std::uint64_t> pending_bits_;
  std::vector<std::size_t> pending_order_;
  // Per set, its conditions' result in the current run (-1 not evaluated
  // yet); kept between runs so a run allocates nothing.
  std::vector<std::int8_t> set_result_;
  std::vector<std::string> ambiguities_;
  std::vector<std::vector<std::uint64_t>> reach_;  // by node: nodes reachable through edges (itself included)
  // Shared: helpers recruited from the pool keep it alive past a move.
  std::shared_ptr<detail::MultiThreadedExecutor> parallel_;
  // Ambiguity exemptions of the enclosing groups while configs are added.
  std::vector<Label> inherited_ambiguous_;
  int inherited_ambiguous_all_ = 0;
};

// The schedule store, a resource of every world that has schedules.
class Schedules {
public:
  Schedule* get(Label l) noexcept;
  bool contains(Label l) const noexcept;
  // The schedule for l, created empty when absent.
  Schedule& entry(Label l);
  void insert(Schedule s);
  std::unique_ptr<Schedule> remove(Label l);
  void insert_box(std::unique_ptr<Schedule> s);
  std::vector<Label> labels() const;
  void check_change_ticks(Tick now);

private:
  std::vector<std::unique_ptr<Schedule>> list_;
};

// ---- world helpers that need schedules ----

template <class F>
void World::schedule_scope(Label label, F&& fn) {
  auto* store = get_resource_mut<Schedules>() ? &resource_mut<Schedules>().bypass_change_detection() : nullptr;
  std::unique_ptr<Schedule> s = store ? store->remove(label) : nullptr;
  if (!s) fatal("The schedule with the label " + std::string(label.name()) + " was not found.");
  struct PutBack {
    World* w;
    std::unique_ptr<Schedule>* s;
    ~PutBack() {
      if (!w->contains_resource<Schedules>()) w->init_resource<Schedules>();
      w->resource_mut<Schedules>().bypass_change_detection().insert_box(std::move(*s));
    }
  } put_back{this, &s};
  fn(*this, *s);
}

// Adds systems to a world's schedule, creating the store and the schedule.
Schedule& schedule_entry(World& world, Label label);

template <class S>
SystemId World::register_system(const S& s) {
  return register_boxed_system(s.make());
}

// One-shot systems.
template <class S>
  requires IntoSystem<S>
void run_system_once(World& world, const S& s) {
  auto sys = s.make();
  sys->initialize(world);
  run_system_checked(*sys, world);
  sys->apply_deferred(world);
}

}  // namespace fw
