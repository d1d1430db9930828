#pragma once
// Observers: systems whose first parameter is On<E> (a custom event) or
// On<Add, T...> (also Insert, Replace, Remove, Despawn). They run at the
// moment of the trigger; their commands are applied before the triggering
// operation returns. Global observers run first, in registration order, then
// those scoped to the target entity.
//
// Threads: observers run on the thread of the triggering call, inside it.
// Cost: a component nobody observes costs one bit test per lifecycle event;
// otherwise each matching observer is a system run. The On<> value and the
// event it points at are good only during that run.

#include <memory>
#include <tuple>
#include <type_traits>
#include <vector>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/function_system.hpp"
#include "fw/ecs/world.hpp"

namespace fw {

template <class E, class... T>
class On {
public:
  explicit On(const detail::TriggerContext* ctx) noexcept : ctx_(ctx) {}
  // The event value (custom events only).
  const E& event() const noexcept { return *static_cast<const E*>(ctx_->event); }
  Entity target() const noexcept { return ctx_->target; }
  // Alias used by lifecycle observers.
  Entity entity() const noexcept { return ctx_->target; }
  ComponentId component() const noexcept { return ctx_->component; }

private:
  const detail::TriggerContext* ctx_;
};

template <class E, class... T>
struct SystemParamTraits<On<E, T...>> {
  struct State {};
  static constexpr bool read_only = true;
  static State init(World&, SystemMeta&) { return {}; }
  static ParamValidation validate(State&, World& w, const SystemMeta&) {
    return w.current_trigger() ? ParamValidation::ok() : ParamValidation::skip("no event is being triggered");
  }
  static On<E, T...> fetch(State&, World& w, SystemMeta&, Tick) { return On<E, T...>(w.current_trigger()); }
};

namespace detail {

template <class E>
constexpr bool is_lifecycle_v = std::is_same_v<E, Add> || std::is_same_v<E, Insert> || std::is_same_v<E, Replace> ||
                                std::is_same_v<E, Remove> || std::is_same_v<E, Despawn>;

template <class E>
constexpr LifecycleKind lifecycle_of() {
  if constexpr (std::is_same_v<E, Add>) return LifecycleKind::Add;
  if constexpr (std::is_same_v<E, Insert>) return LifecycleKind::Insert;
  if constexpr (std::is_same_v<E, Replace>) return LifecycleKind::Replace;
  if constexpr (std::is_same_v<E, Remove>) return LifecycleKind::Remove;
  return LifecycleKind::Despawn;
}

template <class P>
struct OnTraits;
template <class E, class... T>
struct OnTraits<On<E, T...>> {
  static std::vector<std::uint64_t> keys(World& w) {
    if constexpr (is_lifecycle_v<E>) {
      static_assert(sizeof...(T) > 0, "a lifecycle observer names its component types: On<Add, T>");
      return {lifecycle_key(lifecycle_of<E>(), w.component_id<T>())...};
    } else {
      return {event_key(type_index<E>())};
    }
  }
};

template <class Params>
struct FirstParam;
template <class P0, class... P>
struct FirstParam<std::tuple<P0, P...>> {
  using type = P0;
};

template <class L>
std::unique_ptr<System> make_observer_system(L fn, std::string name) {
  using Sig = CallableSignature<L>;
  return std::make_unique<FunctionSystem<L, typename Sig::Params>>(std::move(fn), std::move(name),
                                                                   Label::intern("observer"));
}

template <auto F>
void add_observer_typed(World& w, const SystemFn<F>& f, Entity scope) {
  using On0 = typename FirstParam<typename Signature<decltype(F)>::Params>::type;
  w.add_observer_erased(OnTraits<std::decay_t<On0>>::keys(w), scope, f.make());
}
template <class L>
void add_observer_typed(World& w, const NamedSystem<L>& f, Entity scope) {
  using On0 = typename FirstParam<typename CallableSignature<L>::Params>::type;
  w.add_observer_erased(OnTraits<std::decay_t<On0>>::keys(w), scope, f.make());
}

template <class F>
void add_observer_to(World& w, F&& fn, Entity scope) {
  if constexpr (IntoSystem<std::decay_t<F>>) {
    add_observer_typed(w, fn, scope);
  } else {
    using L = std::decay_t<F>;
    using On0 = typename FirstParam<typename CallableSignature<L>::Params>::type;
    auto keys = OnTraits<std::decay_t<On0>>::keys(w);
    w.add_observer_erased(std::move(keys), scope, make_observer_system(std::forward<F>(fn), "observer"));
  }
}

}  // namespace detail

// A global observer.
template <class F>
void add_observer(World& w, F&& fn) {
  detail::add_observer_to(w, std::forward<F>(fn), Entity::PLACEHOLDER);
}

template <class F>
EntityWorldMut& EntityWorldMut::observe(F&& fn) {
  detail::add_observer_to(*world_, std::forward<F>(fn), entity_);
  return *this;
}

template <class F>
EntityCommands& EntityCommands::observe(F&& fn) {
  commands_.queue([e = entity_, f = std::forward<F>(fn)](World& w) mutable {
    if (!w.is_alive(e)) return w.report_command_error("observe", e);
    detail::add_observer_to(w, std::move(f), e);
  });
  return *this;
}

}  // namespace fw
