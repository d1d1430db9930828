#pragma once
// Parameter groups: a plain struct whose fields are system parameters, usable
// as one parameter.
//
//   struct InputParams { Res<Keys> keys; Res<Mouse> mouse; };
//   FW_SYSTEM_PARAM_GROUP(InputParams, keys, mouse)   // fields in declaration order
//
// A member that fails validation reports "{group type path}::{field}: {msg}".

#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "fw/ecs/system_param.hpp"

namespace fw {

template <class T>
struct ParamGroupInfo;  // specialised by FW_SYSTEM_PARAM_GROUP

// While ParamGroupInfo<T> is only declared, the constraint is false rather than an error, so types
// without the macro don't match here.
template <class T>
  requires requires { typename ParamGroupInfo<T>::Fields; }
struct SystemParamTraits<T> {
  using Info = ParamGroupInfo<T>;
  using Fields = typename Info::Fields;
  template <class>
  struct StatesOf;
  template <class... P>
  struct StatesOf<std::tuple<P...>> {
    using type = std::tuple<typename SystemParamTraits<P>::State...>;
  };
  using State = typename StatesOf<Fields>::type;
  static constexpr std::size_t N = std::tuple_size_v<Fields>;
  // One member that isn't read-only makes the whole group not read-only.
  static constexpr bool read_only = []<std::size_t... I>(std::index_sequence<I...>) {
    return (SystemParamTraits<std::tuple_element_t<I, Fields>>::read_only && ...);
  }(std::make_index_sequence<N>{});
  // Tests whether a member's traits declare `deferred`, not what its value is; apply and
  // has_pending use the same test.
  static constexpr bool deferred = []<std::size_t... I>(std::index_sequence<I...>) {
    return (requires { SystemParamTraits<std::tuple_element_t<I, Fields>>::deferred; } || ...);
  }(std::make_index_sequence<N>{});

  static State init(World& w, SystemMeta& m) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      // Braces evaluate left to right, so members initialise in field order; function-call
      // parentheses would not guarantee that.
      return State{SystemParamTraits<std::tuple_element_t<I, Fields>>::init(w, m)...};
    }(std::make_index_sequence<N>{});
  }
  static ParamValidation validate(State& s, World& w, const SystemMeta& m) {
    ParamValidation out;
    // The && fold stops at the first member that fails, so later members are not validated and
    // only one failure is reported.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((
                 [&] {
                   auto v = SystemParamTraits<std::tuple_element_t<I, Fields>>::validate(std::get<I>(s), w, m);
                   if (v.is_ok()) return true;
                   // Filled only when empty: for a nested group the inner call has already set the
                   // path to the innermost field, and the outer group must not overwrite it.
                   if (v.field.empty()) v.field = detail::type_name<T>() + "::" + std::string(Info::names[I]);
                   out = std::move(v);
                   return false;
                 }() &&
                 ...));
    }(std::make_index_sequence<N>{});
    return out;
  }
  static T fetch(State& s, World& w, SystemMeta& m, Tick this_run) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      // Aggregate initialisation by position, which is why the macro's list has to follow
      // declaration order.
      return T{SystemParamTraits<std::tuple_element_t<I, Fields>>::fetch(std::get<I>(s), w, m, this_run)...};
    }(std::make_index_sequence<N>{});
  }
  static void apply(State& s, World& w) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            using Q = std::tuple_element_t<I, Fields>;
            // Members without `deferred` need not provide apply, as the call is discarded at
            // compile time; the others apply in field order.
            if constexpr (requires { SystemParamTraits<Q>::deferred; }) SystemParamTraits<Q>::apply(std::get<I>(s), w);
          }(),
          ...);
    }(std::make_index_sequence<N>{});
  }
  static bool has_pending(const State& s) {
    bool pending = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            using Q = std::tuple_element_t<I, Fields>;
            // Once one member reports pending work, the || skips the query on the rest.
            if constexpr (requires { SystemParamTraits<Q>::deferred; })
              pending = pending || SystemParamTraits<Q>::has_pending(std::get<I>(s));
          }(),
          ...);
    }(std::make_index_sequence<N>{});
    return pending;
  }
};

}  // namespace fw

// Forces another macro scan, so a preprocessor that passes __VA_ARGS__ on as a single argument
// still splits it at the commas.
#define FW_PG_EXPAND(x) x
// Picks the thirteenth argument. With fields (keys, mouse), these take _1 and _2, FW_PG_FE_12 down
// to FW_PG_FE_3 fill _3 to _12, and NAME becomes FW_PG_FE_2.
#define FW_PG_GET_MACRO(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, NAME, ...) NAME
#define FW_PG_FE_1(M, T, x) M(T, x)
// Each step emits one M(T, x) and a comma, then hands the rest to the next lower step, giving a
// list that fits both template arguments and an initialiser.
#define FW_PG_FE_2(M, T, x, ...) M(T, x), FW_PG_EXPAND(FW_PG_FE_1(M, T, __VA_ARGS__))
#define FW_PG_FE_3(M, T, x, ...) M(T, x), FW_PG_EXPAND(FW_PG_FE_2(M, T, __VA_ARGS__))
#define FW_PG_FE_4(M, T, x, ...) M(T, x), FW_PG_EXPAND(FW_PG_FE_3(M, T, __VA_ARGS__))
#define FW_PG_FE_5(M, T, x, ...) M(T, x), FW_PG_EXPAND(FW_PG_FE_4(M, T, __VA_ARGS__))
#define FW_PG_FE_6(M, T, x, ...) M(T, x), FW_PG_EXPAND(FW_PG_FE_5(M, T, __VA_ARGS__))
#define FW_PG_FE_7(M, T, x, ...) M(T, x), FW_PG_EXPAND(FW_PG_FE_6(M, T, __VA_ARGS__))
#define FW_PG_FE_8(M, T, x, ...) M(T, x), FW_PG_EXPAND(FW_PG_FE_7(M, T, __VA_ARGS__))
#define FW_PG_FE_9(M, T, x, ...) M(T, x), FW_PG_EXPAND(FW_PG_FE_8(M, T, __VA_ARGS__))
#define FW_PG_FE_10(M, T, x, ...) M(T, x), FW_PG_EXPAND(FW_PG_FE_9(M, T, __VA_ARGS__))
#define FW_PG_FE_11(M, T, x, ...) M(T, x), FW_PG_EXPAND(FW_PG_FE_10(M, T, __VA_ARGS__))
#define FW_PG_FE_12(M, T, x, ...) M(T, x), FW_PG_EXPAND(FW_PG_FE_11(M, T, __VA_ARGS__))
// Raising the field limit means adding an FE step, listing it here first, and adding a placeholder
// to FW_PG_GET_MACRO.
#define FW_PG_MAP(M, T, ...)                                                                                        \
  FW_PG_EXPAND(FW_PG_GET_MACRO(__VA_ARGS__, FW_PG_FE_12, FW_PG_FE_11, FW_PG_FE_10, FW_PG_FE_9, FW_PG_FE_8, FW_PG_FE_7, \
                               FW_PG_FE_6, FW_PG_FE_5, FW_PG_FE_4, FW_PG_FE_3, FW_PG_FE_2, FW_PG_FE_1)(M, T, __VA_ARGS__))
#define FW_PG_TYPE(T, f) decltype(T::f)
// The explicit string_view gives names of different lengths one element type, which the deduced
// std::array needs.
#define FW_PG_NAME(T, f) std::string_view(#f)

// Declares a parameter group (up to 12 fields, in declaration order). Use at
// namespace scope outside any namespace.
#define FW_SYSTEM_PARAM_GROUP(T, ...)                                                     \
  template <>                                                                             \
  struct fw::ParamGroupInfo<T> {                                                          \
    using Fields = std::tuple<FW_PG_MAP(FW_PG_TYPE, T, __VA_ARGS__)>;                     \
    static constexpr std::array names{FW_PG_MAP(FW_PG_NAME, T, __VA_ARGS__)};             \
  };
