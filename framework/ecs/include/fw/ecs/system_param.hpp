/*
 * Turns the parameter types in a system's signature into the values its body receives. For each
 * supported type a SystemParamTraits specialisation covers the whole path: init runs when the
 * system is initialised and writes the declared access into SystemMeta, validate decides whether a
 * run may go ahead, fetch builds the value for the run's tick, and apply later empties a deferred
 * buffer. What init returns stays with the system and carries query caches, message cursors and
 * command queues from run to run. The handles that fetch builds mostly point into that state or
 * into the world, so they are meant to last for one run only. The access written by init is what
 * the conflict check and the ordering of systems work from, so a parameter that touches shared
 * data has to declare it there.
 */
#pragma once
// System parameters. A type P is a parameter once SystemParamTraits<P>
// provides: State; init(World&, SystemMeta&) -> State (registers access,
// fatal on conflict); validate(State&, World&, const SystemMeta&) ->
// ParamValidation; fetch(State&, World&, SystemMeta&, Tick this_run) -> P;
// and optionally apply(State&, World&) with `deferred = true` for a buffer
// applied at sync points, plus read_only for use in run conditions.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system.hpp"
#include "fw/ecs/world.hpp"

namespace fw {

template <class P>
struct SystemParamTraits {
  // The condition depends on P, so it fails only when this primary template is instantiated, that
  // is, for a type with no specialisation. A plain false could be rejected without any use.
  static_assert(sizeof(P) == 0, "not a system parameter");
};

// A system's own value, kept between its runs. It is made when the system
// is initialised, from the world it is initialised in: T::from_world(world)
// when T declares it, else T(world) when T has a constructor taking the
// world (a QueryState, kept so the query does not match every table again
// each run: bring it up to date with update_archetypes before use), else T{}.
// An aggregate is never made from the world, even when a member could be
// (a record holding an optional QueryState stays empty until it fills it).
template <class T>
class Local {
public:
  explicit Local(T* p) noexcept : p_(p) {}
  T& operator*() const noexcept { return *p_; }
  T* operator->() const noexcept { return p_; }

private:
  // Points at the T owned by the system's State. That T sits on the heap, so the address stays
  // valid when the State itself is moved.
  T* p_;
};

// A read position paired with the message store. The cursor belongs to the system's State, so two
// systems reading the same T advance independently, and reading takes nothing away from the other.
template <class T>
class MessageReader {
public:
  MessageReader(const Messages<T>& m, MessageCursor<T>& c) noexcept : m_(&m), c_(&c) {}
  MessageRange<T> read() { return c_->read(*m_); }
  std::size_t len() const { return c_->len(*m_); }
  bool is_empty() const { return c_->is_empty(*m_); }
  void clear() { c_->clear(*m_); }

private:
  const Messages<T>* m_;
  MessageCursor<T>* c_;
};

// Writes go straight into the Messages resource during the body, not into a deferred queue, so
// they need no sync point to become visible.
template <class T>
class MessageWriter {
public:
  explicit MessageWriter(Mut<Messages<T>> m) noexcept : m_(m) {}
  MessageId write(T v) { return m_.write().write(std::move(v)); }
  template <class R>
  MessageId write_batch(R&& r) {
    return m_.write().write_batch(std::forward<R>(r));
  }
  MessageId write_default() { return m_.write().write_default(); }

private:
  // Built from the run's ticks by fetch; the mutable store is reached through write() on each
  // call.
  Mut<Messages<T>> m_;
};

// Entities removed (component removed or entity despawned) since this system
// last read; each reported once.
template <class T>
class RemovedComponents {
public:
  RemovedComponents(const Messages<Entity>* m, MessageCursor<Entity>& c) noexcept : m_(m), c_(&c) {}
  // Copies the entities out, so the result stays usable after the cursor has moved on. A null
  // store gives an empty list, and len and is_empty agree with that by giving 0 and true.
  std::vector<Entity> read() {
    std::vector<Entity> out;
    if (!m_) return out;
    for (Entity e : c_->read(*m_)) out.push_back(e);
    return out;
  }
  std::size_t len() const { return m_ ? c_->len(*m_) : 0; }
  bool is_empty() const { return len() == 0; }

private:
  // May be null, when the world has no removal store for this component; the cursor is then left
  // untouched.
  const Messages<Entity>* m_;
  MessageCursor<Entity>* c_;
};

// Read-only view of the entity allocator. It exposes liveness and count but nothing that reserves
// ids, which is why its trait declares only a read.
class EntitiesView {
public:
  explicit EntitiesView(const Entities& e) noexcept : e_(&e) {}
  bool contains(Entity e) const noexcept { return e_->contains(e); }
  std::size_t len() const noexcept { return e_->len(); }

private:
  const Entities* e_;
};

struct SystemTicks {
  Tick last_run;
  Tick this_run;
};

// The one item matched by a query; the system is skipped unless exactly one
// entity matches.
template <class D, class... F>
class Single {
public:
  using Item = typename QueryState<D, F...>::Item;
  explicit Single(Item item) : item_(std::forward<Item>(item)) {}
  // Item can be a reference, which item_ then holds in a wrapper opened with get(). In the other
  // branch the parentheses matter: with decltype(auto), returning (item_) gives a reference to the
  // member, while a bare item_ would give a copy.
  decltype(auto) operator*() noexcept {
    if constexpr (std::is_reference_v<Item>) {
      return item_.get();
    } else {
      return (item_);
    }
  }
  // The referenced component for `const T&` items; the item itself (a Mut,
  // a tuple) otherwise, so `single->write()` works.
  auto operator->() noexcept {
    if constexpr (std::is_reference_v<Item>) {
      return &item_.get();
    } else {
      return &item_;
    }
  }

private:
  // ValueOf makes a reference item storable as a member; both operators have to undo that in their
  // reference branch.
  detail::ValueOf<Item> item_;
};

namespace detail {
// Checks one parameter's access against those already in meta and records it there. ParamSet
// depends on the recording, since it reads its members' accesses back from meta.queries.
void check_query_conflicts(SystemMeta& meta, const World& world, QueryAccess access);

template <class T>
struct is_single : std::false_type {};
template <class D, class... F>
struct is_single<Single<D, F...>> : std::true_type {};
}  // namespace detail

// ---- traits ----

template <class T>
struct SystemParamTraits<Res<T>> {
  struct State {};
  static constexpr bool read_only = true;
  static State init(World&, SystemMeta& m) {
    m.resource_reads.push_back(detail::type_index<T>());
    return {};
  }
  // A missing resource is invalid, not a skip, so run_system_checked stops fatally. Use
  // Option<Res<T>> for a resource that may be absent.
  static ParamValidation validate(State&, World& w, const SystemMeta&) {
    return w.contains_resource<T>() ? ParamValidation::ok() : ParamValidation::invalid("Resource does not exist");
  }
  static Res<T> fetch(State&, World& w, SystemMeta& m, Tick this_run) {
    auto r = w.resource_with_ticks<T>(m.last_run, this_run);
    // Still needed after validate: a ParamSet member is fetched inside the body, when the world
    // may have changed since validation.
    if (!r) fatal("Resource requested does not exist: " + detail::type_name<T>());
    return Res<T>(r->value_ptr(), r->added_ptr(), r->changed_ptr(), m.last_run, this_run);
  }
};

template <class T>
struct SystemParamTraits<ResMut<T>> {
  struct State {};
  static constexpr bool read_only = false;
  static State init(World&, SystemMeta& m) {
    m.resource_writes.push_back(detail::type_index<T>());
    return {};
  }
  static ParamValidation validate(State&, World& w, const SystemMeta&) {
    return w.contains_resource<T>() ? ParamValidation::ok() : ParamValidation::invalid("Resource does not exist");
  }
  static ResMut<T> fetch(State&, World& w, SystemMeta& m, Tick this_run) {
    auto r = w.resource_with_ticks<T>(m.last_run, this_run);
    if (!r) fatal("Resource requested does not exist: " + detail::type_name<T>());
    return ResMut<T>(*r);
  }
};

template <class T>
struct SystemParamTraits<Option<Res<T>>> {
  struct State {};
  static constexpr bool read_only = true;
  static State init(World&, SystemMeta& m) {
    // The read is declared even though the resource may be absent, because it can exist by a later
    // run and the ordering is settled from the access declared here.
    m.resource_reads.push_back(detail::type_index<T>());
    return {};
  }
  static ParamValidation validate(State&, World&, const SystemMeta&) { return ParamValidation::ok(); }
  static Option<Res<T>> fetch(State&, World& w, SystemMeta& m, Tick this_run) {
    auto r = w.resource_with_ticks<T>(m.last_run, this_run);
    if (!r) return {};
    return Option<Res<T>>(Res<T>(r->value_ptr(), r->added_ptr(), r->changed_ptr(), m.last_run, this_run));
  }
};

template <class T>
struct SystemParamTraits<Option<ResMut<T>>> {
  struct State {};
  static constexpr bool read_only = false;
  static State init(World&, SystemMeta& m) {
    // Declared as a write whether or not the resource exists, so the system is ordered against
    // other users of T in either case.
    m.resource_writes.push_back(detail::type_index<T>());
    return {};
  }
  static ParamValidation validate(State&, World&, const SystemMeta&) { return ParamValidation::ok(); }
  static Option<ResMut<T>> fetch(State&, World& w, SystemMeta& m, Tick this_run) {
    auto r = w.resource_with_ticks<T>(m.last_run, this_run);
    if (!r) return {};
    return Option<ResMut<T>>(ResMut<T>(*r));
  }
};

template <class T>
struct SystemParamTraits<Local<T>> {
  using State = std::unique_ptr<T>;
  static constexpr bool read_only = true;  // private to the system
  static State init(World& w, SystemMeta&) {
    // Tried first, so a type with both from_world and a World& constructor is made by from_world.
    if constexpr (requires(World& ww) { T::from_world(ww); }) {
      return std::make_unique<T>(T::from_world(w));
    } else if constexpr (!std::is_aggregate_v<T> && std::is_constructible_v<T, World&>) {
      // The aggregate test guards against C++20 parenthesised initialisation, under which an
      // aggregate whose first member accepts a World& also counts as constructible from one.
      return std::make_unique<T>(w);
    } else {
      (void)w;
      // make_unique<T>() value-initialises, so a Local<int> starts at 0, not at an indeterminate
      // value.
      return std::make_unique<T>();
    }
  }
  static ParamValidation validate(State&, World&, const SystemMeta&) { return ParamValidation::ok(); }
  static Local<T> fetch(State& s, World&, SystemMeta&, Tick) { return Local<T>(s.get()); }
};

template <class D, class... F>
struct SystemParamTraits<Query<D, F...>> {
  using State = QueryState<D, F...>;
  // A query with any mutable term is not read-only, which bars it from run conditions at compile
  // time.
  static constexpr bool read_only = !State::any_mut;
  static State init(World& w, SystemMeta& m) {
    State s(w);
    // Runs as each parameter is initialised, so a query is compared with the queries declared
    // before it, and every pair is covered once the last one is done.
    detail::check_query_conflicts(m, w, s.access());
    return s;
  }
  static ParamValidation validate(State&, World&, const SystemMeta&) { return ParamValidation::ok(); }
  static Query<D, F...> fetch(State& s, World& w, SystemMeta& m, Tick this_run) {
    // Brings the cached table matches up to date before iterating; tables created since the last
    // run would otherwise be missed.
    s.update_archetypes(w);
    return Query<D, F...>(w, s, m.last_run, this_run);
  }
};

template <class D, class... F>
struct SystemParamTraits<Single<D, F...>> {
  using State = QueryState<D, F...>;
  static constexpr bool read_only = !State::any_mut;
  static State init(World& w, SystemMeta& m) { return SystemParamTraits<Query<D, F...>>::init(w, m); }
  static ParamValidation validate(State& s, World& w, const SystemMeta& m) {
    s.update_archetypes(w);
    Query<D, F...> q(w, s, m.last_run, w.change_tick());
    // Looks at two matches at most: none gives a skip, one gives ok, and with five the second
    // already decides for a skip. Filters on change ticks count too, so an entity that exists but
    // is filtered out is no match.
    auto it = q.begin();
    if (it == q.end()) return ParamValidation::skip("Single: no entity matches");
    ++it;
    if (it != q.end()) return ParamValidation::skip("Single: more than one entity matches");
    return ParamValidation::ok();
  }
  static Single<D, F...> fetch(State& s, World& w, SystemMeta& m, Tick this_run) {
    s.update_archetypes(w);
    Query<D, F...> q(w, s, m.last_run, this_run);
    // Dereferences the first match without a test; it relies on validate having found exactly one
    // for this run.
    return Single<D, F...>(*q.begin());
  }
};

template <class D, class... F>
struct SystemParamTraits<Option<Single<D, F...>>> {
  using Inner = SystemParamTraits<Single<D, F...>>;
  using State = typename Inner::State;
  static constexpr bool read_only = Inner::read_only;
  static State init(World& w, SystemMeta& m) { return Inner::init(w, m); }
  static ParamValidation validate(State&, World&, const SystemMeta&) { return ParamValidation::ok(); }
  // Does the counting here, because validate always passes: both no match and several matches give
  // an empty option, and the system still runs.
  static Option<Single<D, F...>> fetch(State& s, World& w, SystemMeta& m, Tick this_run) {
    s.update_archetypes(w);
    Query<D, F...> q(w, s, m.last_run, this_run);
    auto it = q.begin();
    if (it == q.end()) return {};
    // decltype(auto) keeps a reference item as a reference. Plain auto would copy the component
    // into a local, and the returned Single would then refer to an object that is gone.
    decltype(auto) item = *it;
    ++it;
    if (it != q.end()) return {};
    return Option<Single<D, F...>>(Single<D, F...>(static_cast<typename Single<D, F...>::Item>(item)));
  }
};

template <>
struct SystemParamTraits<Commands> {
  using State = CommandQueue;
  static constexpr bool read_only = false;
  static constexpr bool deferred = true;
  static State init(World&, SystemMeta& m) {
    m.has_deferred = true;
    // Declares the allocator as well as the queue, since spawning through Commands reserves ids
    // during the body, before anything is applied.
    m.reserves_entities = true;
    return {};
  }
  static ParamValidation validate(State&, World&, const SystemMeta&) { return ParamValidation::ok(); }
  static Commands fetch(State& s, World& w, SystemMeta& m, Tick) {
    // An observer is given the world's own queue, so its State queue stays empty and has_pending
    // stays false. Any other system fills its private queue, which waits for apply.
    return m.is_observer ? w.commands() : Commands(s, w.entities());
  }
  static void apply(State& s, World& w) {
    w.flush();
    w.apply_commands(s);
  }
  static bool has_pending(const State& s) { return !s.empty(); }
};

template <class T>
struct SystemParamTraits<MessageReader<T>> {
  using State = MessageCursor<T>;
  static constexpr bool read_only = true;
  static State init(World&, SystemMeta& m) {
    // Declared as a read of the Messages<T> resource, so readers of one T may overlap each other
    // but conflict with a MessageWriter of the same T.
    m.resource_reads.push_back(detail::type_index<Messages<T>>());
    return {};
  }
  static ParamValidation validate(State&, World& w, const SystemMeta&) {
    return w.contains_resource<Messages<T>>() ? ParamValidation::ok()
                                              : ParamValidation::invalid("Message not initialized");
  }
  static MessageReader<T> fetch(State& s, World& w, SystemMeta&, Tick) {
    return MessageReader<T>(w.resource<Messages<T>>(), s);
  }
};

template <class T>
struct SystemParamTraits<MessageWriter<T>> {
  struct State {};
  static constexpr bool read_only = false;
  static State init(World&, SystemMeta& m) {
    // Counts as a write of the whole store, so two writers of one T are a conflicting pair and
    // their messages keep the schedule's order.
    m.resource_writes.push_back(detail::type_index<Messages<T>>());
    return {};
  }
  static ParamValidation validate(State&, World& w, const SystemMeta&) {
    return w.contains_resource<Messages<T>>() ? ParamValidation::ok()
                                              : ParamValidation::invalid("Message not initialized");
  }
  static MessageWriter<T> fetch(State&, World& w, SystemMeta& m, Tick this_run) {
    // The lookup is dereferenced directly; validate must have confirmed the store for this run.
    return MessageWriter<T>(*w.resource_with_ticks<Messages<T>>(m.last_run, this_run));
  }
};

template <class T>
struct SystemParamTraits<RemovedComponents<T>> {
  // The component id is resolved once at init, so a fetch only looks up the store by id. The
  // cursor is what makes each removal reach this system once.
  struct State {
    ComponentId id;
    MessageCursor<Entity> cursor;
  };
  static constexpr bool read_only = true;
  static State init(World& w, SystemMeta&) { return {w.component_id<T>(), {}}; }
  static ParamValidation validate(State&, World&, const SystemMeta&) { return ParamValidation::ok(); }
  static RemovedComponents<T> fetch(State& s, World& w, SystemMeta&, Tick) {
    return RemovedComponents<T>(w.removed(s.id), s.cursor);
  }
};

template <>
struct SystemParamTraits<EntitiesView> {
  struct State {};
  static constexpr bool read_only = true;
  static State init(World&, SystemMeta& m) {
    // Enough to keep this system from overlapping one that reserves ids, so the liveness it sees
    // does not depend on timing.
    m.reads_entities = true;
    return {};
  }
  static ParamValidation validate(State&, World&, const SystemMeta&) { return ParamValidation::ok(); }
  static EntitiesView fetch(State&, World& w, SystemMeta&, Tick) { return EntitiesView(w.entities()); }
};

// Keeps the system's body on the thread that runs the schedule (the main
// thread for an app's schedules) under the multi-threaded executor: for
// bodies that call into thread-bound objects such as OS windows. It carries
// nothing and costs nothing under the single-threaded executor.
struct MainThread {};

template <>
struct SystemParamTraits<MainThread> {
  struct State {};
  static constexpr bool read_only = true;
  static State init(World&, SystemMeta& m) {
    m.main_thread_only = true;
    return {};
  }
  static ParamValidation validate(State&, World&, const SystemMeta&) { return ParamValidation::ok(); }
  static MainThread fetch(State&, World&, SystemMeta&, Tick) { return {}; }
};

template <>
struct SystemParamTraits<SystemTicks> {
  struct State {};
  static constexpr bool read_only = true;
  static State init(World&, SystemMeta&) { return {}; }
  static ParamValidation validate(State&, World&, const SystemMeta&) { return ParamValidation::ok(); }
  // last_run is still the previous run's tick here, because a system stores the new one only after
  // its body returns.
  static SystemTicks fetch(State&, World&, SystemMeta& m, Tick this_run) { return {m.last_run, this_run}; }
};

template <>
struct SystemParamTraits<const World&> {
  struct State {};
  static constexpr bool read_only = true;
  static State init(World&, SystemMeta& m) {
    // Stands in for separate lists: any component or resource may be read through the reference,
    // so none can be named in advance.
    m.reads_world = true;
    return {};
  }
  static ParamValidation validate(State&, World&, const SystemMeta&) { return ParamValidation::ok(); }
  static const World& fetch(State&, World& w, SystemMeta&, Tick) { return w; }
};

// Exclusive access: only as the first parameter.
template <>
struct SystemParamTraits<World&> {
  struct State {};
  static constexpr bool read_only = false;
  static State init(World&, SystemMeta& m) {
    m.exclusive = true;
    return {};
  }
  static ParamValidation validate(State&, World&, const SystemMeta&) { return ParamValidation::ok(); }
  static World& fetch(State&, World& w, SystemMeta&, Tick) {
    // Flushed before the body gets the world, so exclusive code starts from a world with no flush
    // outstanding.
    w.flush();
    return w;
  }
};

// Parameters that would conflict with each other, used one at a time:
// `set.get<0>()` then `set.get<1>()`.
template <class... P>
class ParamSet {
public:
  using States = std::tuple<typename SystemParamTraits<P>::State...>;
  ParamSet(States& s, World& w, SystemMeta& m, Tick this_run) noexcept
      : states_(&s), world_(&w), meta_(&m), this_run_(this_run) {}
  template <std::size_t I>
  auto get() {
    using Q = std::tuple_element_t<I, std::tuple<P...>>;
    // Each call builds a fresh parameter from the stored state with the same this_run, so change
    // detection is judged alike for all members. Finish with one member's value before getting
    // another, as their access may conflict.
    return SystemParamTraits<Q>::fetch(std::get<I>(*states_), *world_, *meta_, this_run_);
  }

private:
  States* states_;
  World* world_;
  SystemMeta* meta_;
  Tick this_run_;
};

template <class... P>
struct SystemParamTraits<ParamSet<P...>> {
  using State = typename ParamSet<P...>::States;
  static constexpr bool read_only = (SystemParamTraits<P>::read_only && ...);
  // Tests whether a member declares deferred, not its value. An empty set gives false here and
  // true for read_only, as the folds define.
  static constexpr bool deferred = (requires { SystemParamTraits<P>::deferred; } || ...);
  static State init(World& w, SystemMeta& m) {
    // Members may conflict with each other, not with the other parameters:
    // collect their accesses apart, then check the union once.
    SystemMeta inner;
    inner.name = m.name;
    // Braced initialisation evaluates left to right, so the members are initialised in declaration
    // order.
    State s{init_member<P>(w, inner)...};
    QueryAccess all;
    // For one member writing A and another reading A, all ends with A in both writes and reads,
    // and is then checked as a single parameter. The with and without lists are left out, because
    // a filter on one member says nothing about the others.
    for (auto& [i, a] : inner.queries) {
      all.reads.insert(all.reads.end(), a.reads.begin(), a.reads.end());
      all.writes.insert(all.writes.end(), a.writes.begin(), a.writes.end());
    }
    m.has_deferred = m.has_deferred || inner.has_deferred;
    // Resources and the entity allocator count for the executor's ordering
    // like the queries' union does for the conflict check.
    SystemMeta rest = inner;
    // The members' separate queries must not reach the system's meta through the merge; the union
    // checked below represents them.
    rest.queries.clear();
    detail::merge_access(m, rest);
    check_query_conflicts_public(m, w, std::move(all));
    return s;
  }
  static ParamValidation validate(State& s, World& w, const SystemMeta& m) {
    ParamValidation out;
    // The && fold stops at the first member that is not ok and keeps its result, so an unmatched
    // Single inside a set skips the whole system. If all pass, out keeps its default Ok.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((
                 [&] {
                   auto v = SystemParamTraits<P>::validate(std::get<I>(s), w, m);
                   if (v.is_ok()) return true;
                   out = std::move(v);
                   return false;
                 }() &&
                 ...));
    }(std::index_sequence_for<P...>{});
    return out;
  }
  static ParamSet<P...> fetch(State& s, World& w, SystemMeta& m, Tick this_run) {
    return ParamSet<P...>(s, w, m, this_run);
  }
  static void apply(State& s, World& w) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            // A nested ParamSet always has a deferred member, so it is entered too and filters its
            // own members in turn.
            if constexpr (requires { SystemParamTraits<P>::deferred; }) SystemParamTraits<P>::apply(std::get<I>(s), w);
          }(),
          ...);
    }(std::index_sequence_for<P...>{});
  }
  static bool has_pending(const State& s) {
    bool pending = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            if constexpr (requires { SystemParamTraits<P>::deferred; })
              pending = pending || SystemParamTraits<P>::has_pending(std::get<I>(s));
          }(),
          ...);
    }(std::index_sequence_for<P...>{});
    return pending;
  }

private:
  template <class Q>
  static typename SystemParamTraits<Q>::State init_member(World& w, SystemMeta& inner) {
    // A blank meta for each member means the conflict check inside init has no sibling queries to
    // compare with, which is what lets members conflict.
    SystemMeta solo;
    solo.name = inner.name;
    auto st = SystemParamTraits<Q>::init(w, solo);
    for (auto& q : solo.queries) inner.queries.push_back(q);
    // Cleared because the queries were just copied by hand; only the remaining access should go
    // through the merge.
    solo.queries.clear();
    detail::merge_access(inner, solo);
    return st;
  }
  static void check_query_conflicts_public(SystemMeta& m, World& w, QueryAccess a) {
    detail::check_query_conflicts(m, w, std::move(a));
  }
};

// For a type that is no parameter at all, this stops compilation at the primary template's
// assertion instead of evaluating to false.
template <class P>
concept ReadOnlyParam = SystemParamTraits<P>::read_only;

}  // namespace fw
