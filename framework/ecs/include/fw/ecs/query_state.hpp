#pragma once
// The cached, reusable part of a query: the tables it matched and the
// component ids of its terms, brought up to date by each fetch (only tables
// created since the last one are looked at). See `fw/ecs/query.hpp`.

#include "fw/ecs/query_terms.hpp"

namespace fw {

// The cached, reusable part of a query: matched tables and component ids.
template <class D, class... F>
class QueryState {
  template <class>
  struct Unpack;
  template <class... Ds>
  struct Unpack<std::tuple<Ds...>> {
    using TermStates = std::tuple<typename detail::Term<Ds>::State...>;
    using Fetches = std::tuple<typename detail::Term<Ds>::Fetch...>;
    using Item = typename detail::ItemOf<D, detail::DataTerms<D>::is_tuple>::type;
    static constexpr bool any_mut = (detail::Term<Ds>::is_mut || ...);
  };
  using Terms = typename detail::DataTerms<D>::Terms;
  using U = Unpack<Terms>;

public:
  using Item = typename U::Item;
  using ItemValue = detail::ValueOf<Item>;
  using TermStates = typename U::TermStates;
  using Fetches = typename U::Fetches;
  using FilterStates = std::tuple<typename detail::Filter<F>::State...>;
  using FilterFetches = std::tuple<typename detail::Filter<F>::Fetch...>;
  static constexpr bool per_row_filter = (detail::Filter<F>::per_row || ... || false);
  static constexpr bool any_mut = U::any_mut;

  explicit QueryState(World& w)
      : world_id_(w.id()), terms_(init_terms(w, static_cast<Terms*>(nullptr))), filters_{detail::Filter<F>::init(w)...} {
    update_archetypes(w);
  }

  void update_archetypes(const World& w) {
    check_world(w);
    const std::size_t n = w.table_count();
    for (std::size_t i = generation_; i < n; ++i) {
      const auto& t = w.table(TableId{static_cast<std::uint32_t>(i)});
      const bool m = matches_table(t);
      matched_bits_.push_back(m);
      if (m) matched_.push_back(TableId{static_cast<std::uint32_t>(i)});
    }
    generation_ = n;
  }
  bool matches_archetype(ArchetypeId id) const { return id.value < matched_bits_.size() && matched_bits_[id.value]; }
  const std::vector<TableId>& matched_tables() const noexcept { return matched_; }
  WorldId world_id() const noexcept { return world_id_; }

  void check_world(const World& w) const {
    if (w.id() != world_id_) fatal("QueryState used with a World it was not created for");
  }

  QueryAccess access() const {
    QueryAccess a;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (detail::Term<std::tuple_element_t<I, Terms>>::access(a, std::get<I>(terms_)), ...);
    }(std::make_index_sequence<std::tuple_size_v<Terms>>{});
    std::apply([&](const auto&... s) { (detail::Filter<F>::access(a, s), ...); }, filters_);
    return a;
  }

  // Per-table fetch set-up and per-row access, shared by Query.
  Fetches fetches(detail::Table& t) const {
    return set_tables(t, static_cast<Terms*>(nullptr));
  }
  FilterFetches filter_fetches(detail::Table& t) const {
    return std::apply([&](const auto&... s) { return FilterFetches{detail::Filter<F>::set_table(t, s)...}; }, filters_);
  }
  static bool row_passes(const FilterFetches& ff, std::size_t row, const detail::FetchCtx& c) {
    if constexpr (!per_row_filter) {
      return true;
    } else {
      return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (detail::Filter<F>::row(std::get<I>(ff), row, c) && ... && true);
      }(std::index_sequence_for<F...>{});
    }
  }
  // False when no row of the table can pass the filters (read from column
  // summaries, without touching rows).
  static bool table_passes(const FilterFetches& ff, const detail::FetchCtx& c) {
    if constexpr (!per_row_filter) {
      return true;
    } else {
      return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (detail::Filter<F>::table(std::get<I>(ff), c) && ... && true);
      }(std::index_sequence_for<F...>{});
    }
  }
  // False when no row of chunk k can pass (read from chunk summaries).
  static bool chunk_passes(const FilterFetches& ff, std::size_t k, const detail::FetchCtx& c) {
    if constexpr (!per_row_filter) {
      return true;
    } else {
      return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (detail::Filter<F>::chunk(std::get<I>(ff), k, c) && ... && true);
      }(std::index_sequence_for<F...>{});
    }
  }
  // Bit i: whether row first + i passes; rows [first, first + 32) are live.
  static std::uint32_t chunk_mask(const FilterFetches& ff, std::size_t first, const detail::FetchCtx& c) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (detail::Filter<F>::mask32(std::get<I>(ff), first, c) & ... & ~std::uint32_t{0});
    }(std::index_sequence_for<F...>{});
  }
  // Calls fn(row) for each row in [begin, end) that passes the filters,
  // passing over chunks whose summaries rule every row out. A whole chunk
  // inside the range is tested at once (tick_mask.hpp); a chunk cut by the
  // range's ends is tested row by row, so no row outside the range is read
  // (a parallel batch next door may be writing its ticks).
  template <class Fn>
  static void for_rows(const FilterFetches& ff, std::size_t begin, std::size_t end, const detail::FetchCtx& c,
                       Fn&& fn) {
    static_assert(CHANGE_CHUNK_ROWS == 32, "chunk masks hold one bit per row of a chunk");
    if constexpr (!per_row_filter) {
      for (std::size_t r = begin; r < end; ++r) fn(r);
    } else {
      std::size_t r = begin;
      while (r < end) {
        const std::size_t k = detail::chunk_of(r);
        const std::size_t first = k << CHANGE_CHUNK_SHIFT;
        const std::size_t stop = std::min(end, first + CHANGE_CHUNK_ROWS);
        if (chunk_passes(ff, k, c)) {
          if (r == first && stop == first + CHANGE_CHUNK_ROWS) {
            detail::for_each_bit(chunk_mask(ff, first, c), [&](std::size_t i) { fn(first + i); });
          } else {
            for (; r < stop; ++r)
              if (row_passes(ff, r, c)) fn(r);
          }
        }
        r = stop;
      }
    }
  }
  static Item item(const Fetches& f, std::size_t row, const detail::FetchCtx& c) {
    return make_item(f, row, c, static_cast<Terms*>(nullptr));
  }
  // fn(item), or fn(item's parts...) for a tuple item fn does not take
  // whole. The parts are handed over as they are made, not through a tuple
  // in memory: a tuple's tick fields could alias every row's tick store.
  template <class Fn>
  static void call_with_row(Fn& fn, const Fetches& f, std::size_t row, const detail::FetchCtx& c) {
    if constexpr (detail::DataTerms<D>::is_tuple && !std::is_invocable_v<Fn&, Item>) {
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        fn(detail::Term<std::tuple_element_t<I, Terms>>::fetch(std::get<I>(f), row, c)...);
      }(std::make_index_sequence<std::tuple_size_v<Terms>>{});
    } else {
      fn(item(f, row, c));
    }
  }

  // One flag per data term; the writing terms' items note their marks in it
  // (see Mut) and end_chunk raises the summaries of the chunks marked.
  using ChunkMarks = std::array<bool, std::tuple_size_v<Terms>>;
  static void defer_chunk_marks(Fetches& f, ChunkMarks& marks) noexcept {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (defer_term_marks<std::tuple_element_t<I, Terms>>(std::get<I>(f), &marks[I]), ...);
    }(std::make_index_sequence<std::tuple_size_v<Terms>>{});
  }
  static void end_chunk(const Fetches& f, std::size_t k, const detail::FetchCtx& c) noexcept {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (end_term_chunk<std::tuple_element_t<I, Terms>>(std::get<I>(f), k, c), ...);
    }(std::make_index_sequence<std::tuple_size_v<Terms>>{});
  }

  // Looks up one entity with explicit ticks.
  Expected<ItemValue, QueryEntityError> get_manual(World& w, Entity e, Tick last_run, Tick this_run) {
    update_archetypes(w);
    return get_matched(w, e, last_run, this_run);
  }
  // As get_manual, among the tables matched so far only: an entity whose
  // table appeared since the last update_archetypes does not match yet.
  Expected<ItemValue, QueryEntityError> get_matched(World& w, Entity e, Tick last_run, Tick this_run) {
    check_world(w);
    const auto* m = w.entity_meta(e);
    if (!m) return unexpected(QueryEntityError{QueryEntityErrorKind::NoSuchEntity, e});
    const TableId tid{m->location.table};
    if (!matches_archetype(tid)) return unexpected(QueryEntityError{QueryEntityErrorKind::QueryDoesNotMatch, e});
    auto& t = w.table(tid);
    const detail::FetchCtx c{last_run, this_run, &w};
    if (!row_passes(filter_fetches(t), m->location.row, c)) {
      return unexpected(QueryEntityError{QueryEntityErrorKind::QueryDoesNotMatch, e});
    }
    return ItemValue(item(fetches(t), m->location.row, c));
  }

private:
  template <class Dt, class Fe>
  static void defer_term_marks(Fe& f, bool* flag) noexcept {
    if constexpr (requires { detail::Term<Dt>::defer_chunk_marks(f, flag); }) detail::Term<Dt>::defer_chunk_marks(f, flag);
  }
  template <class Dt, class Fe>
  static void end_term_chunk(const Fe& f, std::size_t k, const detail::FetchCtx& c) noexcept {
    if constexpr (requires { detail::Term<Dt>::end_chunk(f, k, c); }) detail::Term<Dt>::end_chunk(f, k, c);
  }
  template <class... Ds>
  static TermStates init_terms(World& w, std::tuple<Ds...>*) {
    return TermStates{detail::Term<Ds>::init(w)...};
  }
  template <class... Ds>
  Fetches set_tables(detail::Table& t, std::tuple<Ds...>*) const {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return Fetches{detail::Term<Ds>::set_table(t, std::get<I>(terms_))...};
    }(std::index_sequence_for<Ds...>{});
  }
  template <class... Ds>
  static Item make_item(const Fetches& f, std::size_t row, const detail::FetchCtx& c, std::tuple<Ds...>*) {
    if constexpr (detail::DataTerms<D>::is_tuple) {
      return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return Item(detail::Term<Ds>::fetch(std::get<I>(f), row, c)...);
      }(std::index_sequence_for<Ds...>{});
    } else {
      return detail::Term<D>::fetch(std::get<0>(f), row, c);
    }
  }
  bool matches_table(const detail::Table& t) const {
    const bool data = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (detail::Term<std::tuple_element_t<I, Terms>>::matches(t, std::get<I>(terms_)) && ... && true);
    }(std::make_index_sequence<std::tuple_size_v<Terms>>{});
    if (!data) return false;
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (detail::Filter<F>::matches(t, std::get<I>(filters_)) && ... && true);
    }(std::index_sequence_for<F...>{});
  }

  WorldId world_id_;
  TermStates terms_;
  FilterStates filters_;
  std::vector<TableId> matched_;
  std::vector<bool> matched_bits_;
  std::size_t generation_ = 0;
};

template <class D, class... F>
QueryState<D, F...> World::query() {
  return QueryState<D, F...>(*this);
}

}  // namespace fw
