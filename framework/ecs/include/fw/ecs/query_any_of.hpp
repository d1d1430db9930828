#pragma once
// AnyOf<D...>, a query term that matches entities with at least one of
// several read-only terms (const T& or Has<T>). The item is the tuple of each
// term as an Option (a bool for Has), so the body sees which ones the entity
// has. Kept out of query.hpp: only the queries that use it pay for it.

#include <cstddef>
#include <tuple>
#include <utility>

#include "fw/ecs/query.hpp"

namespace fw {

template <class... D>
struct AnyOf {};

namespace detail {

// One member of an AnyOf: the term it is handed out as, and whether it reads.
template <class D>
struct AnyOfMember;
template <class T>
struct AnyOfMember<const T&> {
  using Optional = Term<Option<const T&>>;
  static constexpr bool reads = true;
};
template <class T>
struct AnyOfMember<Has<T>> {
  using Optional = Term<Has<T>>;
  static constexpr bool reads = false;  // presence only: no order against writers
};

template <class... Ds>
struct Term<AnyOf<Ds...>> {
  static_assert(sizeof...(Ds) > 0, "AnyOf needs at least one term");
  using Item = std::tuple<typename AnyOfMember<Ds>::Optional::Item...>;
  using State = std::tuple<typename AnyOfMember<Ds>::Optional::State...>;
  using Fetch = std::tuple<typename AnyOfMember<Ds>::Optional::Fetch...>;
  static State init(World& w) { return State{AnyOfMember<Ds>::Optional::init(w)...}; }
  static bool matches(const Table& t, const State& s) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (t.contains(std::get<I>(s).id) || ...);
    }(std::index_sequence_for<Ds...>{});
  }
  static Fetch set_table(Table& t, const State& s) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return Fetch{AnyOfMember<Ds>::Optional::set_table(t, std::get<I>(s))...};
    }(std::index_sequence_for<Ds...>{});
  }
  static Item fetch(const Fetch& f, std::size_t row, const FetchCtx& c) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return Item{AnyOfMember<Ds>::Optional::fetch(std::get<I>(f), row, c)...};
    }(std::index_sequence_for<Ds...>{});
  }
  // Reads every member it may hand out; none is guaranteed present, so none
  // counts as `with` for the conflict check.
  static void access(QueryAccess& a, const State& s) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((AnyOfMember<Ds>::reads ? a.reads.push_back(std::get<I>(s).id) : void()), ...);
    }(std::index_sequence_for<Ds...>{});
  }
  static constexpr bool is_mut = false;
};

}  // namespace detail
}  // namespace fw
