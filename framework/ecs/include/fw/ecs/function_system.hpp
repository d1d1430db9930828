#pragma once
// Functions and lambdas become systems. `sys<f>` wraps a free function (its
// name is the qualified function name); `fw::system(name, lambda)` wraps a
// lambda with concrete parameter types. Each addition makes a new system with
// its own parameter state.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "fw/core/type_path.hpp"
#include "fw/ecs/system.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/ecs/world.hpp"

namespace fw {

namespace detail {

template <auto F>
constexpr std::string_view raw_function_name_of() {
  std::string_view s = __PRETTY_FUNCTION__;
  const std::string_view key = "F = ";
  auto start = s.find(key) + key.size();
  auto end = s.find(';', start);
  if (end == std::string_view::npos) end = s.rfind(']');
  s = s.substr(start, end - start);
  if (!s.empty() && s.front() == '&') s.remove_prefix(1);
  return s;
}

// The same spelling whichever compiler built it (see fw::detail::respelled).
template <auto F>
constexpr std::string_view function_name_of() {
  return respelled<&raw_function_name_of<F>>();
}

template <class T>
struct Signature;
template <class R, class... P>
struct Signature<R (*)(P...)> {
  using Ret = R;
  using Params = std::tuple<P...>;
};
template <class R, class C, class... P>
struct Signature<R (C::*)(P...) const> {
  using Ret = R;
  using Params = std::tuple<P...>;
};
template <class R, class C, class... P>
struct Signature<R (C::*)(P...)> {
  using Ret = R;
  using Params = std::tuple<P...>;
};

template <class Fn>
struct CallableSignature : Signature<decltype(&Fn::operator())> {};
template <class R, class... P>
struct CallableSignature<R (*)(P...)> : Signature<R (*)(P...)> {};

template <class P>
constexpr bool has_apply = requires { SystemParamTraits<P>::deferred; };

void report_system_error(World& w, const std::string& name, const SystemError& e);

template <class P>
typename SystemParamTraits<P>::State init_next_param_state(World& w, SystemMeta& meta) {
  auto state = SystemParamTraits<P>::init(w, meta);
  ++meta.current_param;
  return state;
}

// Builds each parameter's state first to last. `meta.current_param` is the
// position a parameter reports in access-conflict texts, so the order must
// be the declared one: the elements of a braced list are evaluated in order,
// where the arguments of a call (`emplace(init<P>(w)...)`) are not (GCC:
// last first).
template <class... P>
std::tuple<typename SystemParamTraits<P>::State...> init_param_states(World& w, SystemMeta& meta) {
  return std::tuple<typename SystemParamTraits<P>::State...>{init_next_param_state<P>(w, meta)...};
}

}  // namespace detail

template <class Fn, class Params>
class FunctionSystem;

template <class Fn, class... P>
class FunctionSystem<Fn, std::tuple<P...>> final : public System {
public:
  using Ret = typename detail::CallableSignature<Fn>::Ret;
  static_assert(std::is_void_v<Ret> || std::is_same_v<Ret, bool> || std::is_same_v<Ret, SystemResult>,
                "a system returns void, bool (conditions) or fw::SystemResult");

  FunctionSystem(Fn fn, std::string name, Label key) : fn_(std::move(fn)), key_(key) { meta_.name = std::move(name); }

  const std::string& name() const override { return meta_.name; }
  Label key() const override { return key_; }
  bool is_initialized() const override { return states_.has_value(); }
  SystemMeta& meta() override { return meta_; }
  bool is_exclusive() const override { return meta_.exclusive; }

  void initialize(World& w) override {
    if (states_ && world_ == w.id()) return;
    world_ = w.id();
    meta_.last_run = Tick{w.change_tick().value - MAX_CHANGE_AGE};
    meta_.queries.clear();
    meta_.current_param = 0;
    states_.emplace(detail::init_param_states<P...>(w, meta_));
  }

  ParamValidation validate(World& w) override {
    ParamValidation out;
    validate_all(w, out, std::index_sequence_for<P...>{});
    return out;
  }

  bool run(World& w) override { return run_at(w, w.increment_change_tick()); }

  bool run_at(World& w, Tick this_run) override {
    bool result = true;
    auto call = [&](auto&&... args) {
      if constexpr (std::is_same_v<Ret, bool>) {
        result = fn_(std::forward<decltype(args)>(args)...);
      } else if constexpr (std::is_same_v<Ret, SystemResult>) {
        SystemResult r = fn_(std::forward<decltype(args)>(args)...);
        if (!r) detail::report_system_error(w, meta_.name, r.error());
      } else {
        fn_(std::forward<decltype(args)>(args)...);
      }
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      call(SystemParamTraits<P>::fetch(std::get<I>(*states_), w, meta_, this_run)...);
    }(std::index_sequence_for<P...>{});
    meta_.last_run = this_run;
    return result;
  }

  void apply_deferred(World& w) override {
    if (!states_) return;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            if constexpr (detail::has_apply<P>) SystemParamTraits<P>::apply(std::get<I>(*states_), w);
          }(),
          ...);
    }(std::index_sequence_for<P...>{});
  }

  bool has_pending() const override {
    if (!states_) return false;
    bool pending = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            if constexpr (detail::has_apply<P>) pending = pending || SystemParamTraits<P>::has_pending(std::get<I>(*states_));
          }(),
          ...);
    }(std::index_sequence_for<P...>{});
    return pending;
  }

  void check_change_ticks(Tick now) override { meta_.last_run.check_tick(now); }

private:
  template <std::size_t... I>
  void validate_all(World& w, ParamValidation& out, std::index_sequence<I...>) {
    (void)((
               [&] {
                 using Q = std::tuple_element_t<I, std::tuple<P...>>;
                 auto v = SystemParamTraits<Q>::validate(std::get<I>(*states_), w, meta_);
                 if (v.is_ok()) return true;
                 if (v.kind == ParamValidation::Kind::Invalid) {
                   // A group names its own field path; other parameters
                   // are named by their type.
                   v.message = (v.field.empty() ? detail::type_name<Q>() : v.field) + ": " + v.message;
                 }
                 out = std::move(v);
                 return false;
               }() &&
               ...));
  }

  Fn fn_;
  Label key_;
  SystemMeta meta_;
  WorldId world_;
  std::optional<std::tuple<typename SystemParamTraits<P>::State...>> states_;
};

// A free function as a system: `sys<game::drive>`.
template <auto F>
struct SystemFn {
  static constexpr bool is_system_fn = true;
  static std::string name() { return std::string(detail::function_name_of<F>()); }
  static Label key() {
    static const Label l =
        Label::from_data(detail::intern_label(detail::type_index<SystemFn>(), 0, detail::function_name_of<F>()));
    return l;
  }
  std::unique_ptr<System> make() const {
    using Ptr = decltype(F);
    return std::make_unique<FunctionSystem<Ptr, typename detail::Signature<Ptr>::Params>>(F, name(), key());
  }
};

template <auto F>
inline constexpr SystemFn<F> sys{};

// A lambda (or other callable with one call operator) with a name.
template <class L>
struct NamedSystem {
  static constexpr bool is_system_fn = true;
  std::string name;
  L fn;
  // Systems are identified by name: ordering against a named system means
  // every system added under that name.
  Label key() const { return Label::intern("system " + name); }
  std::unique_ptr<System> make() const {
    return std::make_unique<FunctionSystem<L, typename detail::CallableSignature<L>::Params>>(fn, name, key());
  }
};

template <class L>
NamedSystem<std::decay_t<L>> system(std::string name, L&& fn) {
  return NamedSystem<std::decay_t<L>>{std::move(name), std::forward<L>(fn)};
}

template <class S>
concept IntoSystem = requires(const S& s) {
  { s.make() } -> std::convertible_to<std::unique_ptr<System>>;
  { s.key() } -> std::convertible_to<Label>;
};

// Cached parameters for exclusive code: `SystemState<Res<A>, Query<...>> s(world);
// auto [a, q] = s.get(world);`.
template <class... P>
class SystemState {
  // A whole record, not a designated initialiser: GCC warns about every
  // field such an initialiser leaves out, and framework code builds with
  // warnings as errors.
  static SystemMeta named_meta() {
    SystemMeta m;
    m.name = "SystemState";
    return m;
  }

public:
  explicit SystemState(World& w)
      : world_(w.id()), meta_(named_meta()), states_(detail::init_param_states<P...>(w, meta_)) {
    meta_.last_run = Tick{w.change_tick().value - MAX_CHANGE_AGE};
  }

  std::tuple<P...> get(World& w) {
    check(w);
    const Tick this_run = w.increment_change_tick();
    auto out = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return std::tuple<P...>(SystemParamTraits<P>::fetch(std::get<I>(states_), w, meta_, this_run)...);
    }(std::index_sequence_for<P...>{});
    meta_.last_run = this_run;
    return out;
  }

  Expected<std::tuple<P...>, ParamValidation> get_checked(World& w) {
    check(w);
    ParamValidation bad;
    bool ok = true;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((
                 [&] {
                   auto v = SystemParamTraits<P>::validate(std::get<I>(states_), w, meta_);
                   if (v.is_ok()) return true;
                   bad = std::move(v);
                   ok = false;
                   return false;
                 }() &&
                 ...));
    }(std::index_sequence_for<P...>{});
    if (!ok) return unexpected(std::move(bad));
    return get(w);
  }

  void apply(World& w) {
    check(w);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            if constexpr (detail::has_apply<P>) SystemParamTraits<P>::apply(std::get<I>(states_), w);
          }(),
          ...);
    }(std::index_sequence_for<P...>{});
  }

private:
  void check(const World& w) const {
    if (w.id() != world_) fatal("SystemState used with a World it was not created for");
  }
  WorldId world_;
  SystemMeta meta_;
  std::tuple<typename SystemParamTraits<P>::State...> states_;
};

}  // namespace fw
