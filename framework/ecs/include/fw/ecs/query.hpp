#pragma once
// Queries: typed views over the archetype tables that match a set of data
// terms and filters. Iteration walks matched tables in creation order and
// their rows in table order.
//
// Threads: a Query belongs to the system run that fetched it, on that run's
// thread; par_for_each hands disjoint row batches to the compute task pool
// and returns when all are done.
//
// Cost: a QueryState matches tables once each; a fetch only looks at tables
// created since the last one. Iteration is a walk over dense columns; get(e)
// is an entity lookup and a matched-table bit test.
//
// Invalidation: items and references are good for the system run that
// fetched the query. Structural changes inside a system go through Commands
// and apply at a sync point, after the run; outside systems, any spawn,
// insert, remove or despawn in the world ends them (columns grow and rows
// are swap-removed).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "fw/core/expected.hpp"
#include "fw/core/task_pool.hpp"
#include "fw/ecs/change_detection.hpp"
#include "fw/ecs/system.hpp"
#include "fw/ecs/tick_mask.hpp"
#include "fw/ecs/world.hpp"

namespace fw {

// ---- data terms and filters (types only) ----
template <class T>
struct Has {};
template <class T>
struct With {};
template <class T>
struct Without {};
template <class T>
struct Added {};
template <class T>
struct Changed {};
template <class... F>
struct Or {};

enum class QuerySingleError { NoEntities, MultipleEntities };
inline const char* to_string(QuerySingleError e) {
  return e == QuerySingleError::NoEntities ? "No entities fit the query" : "Multiple entities fit the query";
}

namespace detail {

struct FetchCtx {
  Tick last_run;
  Tick this_run;
  const World* world = nullptr;
};

// ---- data term traits ----
template <class D>
struct Term {
  static_assert(sizeof(D) == 0,
                "unsupported query term: use Entity, const T&, Mut<T>, Ref<T>, Option<const T&>, "
                "Option<Mut<T>> or Has<T> (plain T& is rejected: use Mut<T>)");
};

template <>
struct Term<Entity> {
  using Item = Entity;
  struct State {};
  struct Fetch {
    const Entity* entities = nullptr;
  };
  static State init(World&) { return {}; }
  static bool matches(const Table&, const State&) { return true; }
  static Fetch set_table(Table& t, const State&) { return {t.entities.data()}; }
  static Item fetch(const Fetch& f, std::size_t row, const FetchCtx&) { return f.entities[row]; }
  static void access(QueryAccess&, const State&) {}
  static constexpr bool is_mut = false;
};

template <class T>
struct Term<const T&> {
  using Item = const T&;
  struct State {
    ComponentId id;
  };
  struct Fetch {
    const T* data = nullptr;
  };
  static State init(World& w) { return {w.component_id<T>()}; }
  static bool matches(const Table& t, const State& s) { return t.contains(s.id); }
  static Fetch set_table(Table& t, const State& s) {
    return {static_cast<const T*>(static_cast<const void*>(t.column(s.id)->data()))};
  }
  static Item fetch(const Fetch& f, std::size_t row, const FetchCtx&) { return f.data[row]; }
  static void access(QueryAccess& a, const State& s) {
    a.reads.push_back(s.id);
    a.with.push_back(s.id);
  }
  static constexpr bool is_mut = false;
};

template <class T>
struct Term<T&> {
  static_assert(sizeof(T) == 0, "plain T& is not a query term: use Mut<T> to write, const T& to read");
};

template <class T>
struct Term<Mut<T>> {
  using Item = Mut<T>;
  struct State {
    ComponentId id;
  };
  struct Fetch {
    T* data = nullptr;
    Tick* added = nullptr;
    Tick* changed = nullptr;
    Tick* column_changed = nullptr;
    Tick* chunk_changed = nullptr;
    bool* chunk_marked = nullptr;
  };
  static State init(World& w) { return {w.component_id<T>()}; }
  static bool matches(const Table& t, const State& s) { return t.contains(s.id); }
  static Fetch set_table(Table& t, const State& s) {
    Column* c = t.column(s.id);
    return {static_cast<T*>(static_cast<void*>(c->data())), c->added(), c->changed(), c->changed_summary(),
            c->changed_chunks()};
  }
  static Item fetch(const Fetch& f, std::size_t row, const FetchCtx& c) {
    return Mut<T>(f.data + row, f.added + row, f.changed + row, c.last_run, c.this_run, f.column_changed,
                  f.chunk_changed + chunk_of(row), f.chunk_marked);
  }
  // Items fetched after this note their marks at this_run in *flag, and
  // end_chunk raises the summaries for them.
  static void defer_chunk_marks(Fetch& f, bool* flag) noexcept { f.chunk_marked = flag; }
  static void end_chunk(const Fetch& f, std::size_t k, const FetchCtx& c) noexcept {
    if (!*f.chunk_marked) return;
    *f.chunk_marked = false;
    Tick& chunk = f.chunk_changed[k];
    if (load_summary(chunk) == c.this_run) return;
    raise_unshared_summary(*f.column_changed, c.this_run, c.this_run);
    raise_unshared_summary(chunk, c.this_run, c.this_run);
  }
  static void access(QueryAccess& a, const State& s) {
    a.writes.push_back(s.id);
    a.with.push_back(s.id);
  }
  static constexpr bool is_mut = true;
};

template <class T>
struct Term<Ref<T>> {
  using Item = Ref<T>;
  struct State {
    ComponentId id;
  };
  struct Fetch {
    const T* data = nullptr;
    const Tick* added = nullptr;
    const Tick* changed = nullptr;
  };
  static State init(World& w) { return {w.component_id<T>()}; }
  static bool matches(const Table& t, const State& s) { return t.contains(s.id); }
  static Fetch set_table(Table& t, const State& s) {
    Column* c = t.column(s.id);
    return {static_cast<const T*>(static_cast<const void*>(c->data())), c->added(), c->changed()};
  }
  static Item fetch(const Fetch& f, std::size_t row, const FetchCtx& c) {
    return Ref<T>(f.data + row, f.added + row, f.changed + row, c.last_run, c.this_run);
  }
  static void access(QueryAccess& a, const State& s) {
    a.reads.push_back(s.id);
    a.with.push_back(s.id);
  }
  static constexpr bool is_mut = false;
};

template <class T>
struct Term<Option<const T&>> {
  using Item = Option<const T&>;
  struct State {
    ComponentId id;
  };
  struct Fetch {
    const T* data = nullptr;
  };
  static State init(World& w) { return {w.component_id<T>()}; }
  static bool matches(const Table&, const State&) { return true; }
  static Fetch set_table(Table& t, const State& s) {
    Column* c = t.column(s.id);
    return {c ? static_cast<const T*>(static_cast<const void*>(c->data())) : nullptr};
  }
  static Item fetch(const Fetch& f, std::size_t row, const FetchCtx&) {
    return f.data ? Item(f.data + row) : Item();
  }
  static void access(QueryAccess& a, const State& s) { a.reads.push_back(s.id); }
  static constexpr bool is_mut = false;
};

template <class T>
struct Term<Option<Mut<T>>> {
  using Item = Option<Mut<T>>;
  using Inner = Term<Mut<T>>;
  using State = typename Inner::State;
  struct Fetch {
    typename Inner::Fetch inner;
    bool present = false;
  };
  static State init(World& w) { return Inner::init(w); }
  static bool matches(const Table&, const State&) { return true; }
  static Fetch set_table(Table& t, const State& s) {
    if (!t.contains(s.id)) return {};
    return {Inner::set_table(t, s), true};
  }
  static Item fetch(const Fetch& f, std::size_t row, const FetchCtx& c) {
    return f.present ? Item(Inner::fetch(f.inner, row, c)) : Item();
  }
  static void defer_chunk_marks(Fetch& f, bool* flag) noexcept { Inner::defer_chunk_marks(f.inner, flag); }
  static void end_chunk(const Fetch& f, std::size_t k, const FetchCtx& c) noexcept {
    if (f.present) Inner::end_chunk(f.inner, k, c);
  }
  static void access(QueryAccess& a, const State& s) { a.writes.push_back(s.id); }
  static constexpr bool is_mut = true;
};

template <class T>
struct Term<Has<T>> {
  using Item = bool;
  struct State {
    ComponentId id;
  };
  struct Fetch {
    bool present = false;
  };
  static State init(World& w) { return {w.component_id<T>()}; }
  static bool matches(const Table&, const State&) { return true; }
  static Fetch set_table(Table& t, const State& s) { return {t.contains(s.id)}; }
  static Item fetch(const Fetch& f, std::size_t, const FetchCtx&) { return f.present; }
  static void access(QueryAccess&, const State&) {}
  static constexpr bool is_mut = false;
};

// ---- filter traits ----
}  // namespace detail

// Read-only view of every component of one entity (a query term).
class EntityRef {
public:
  EntityRef(const World* w, Entity e) noexcept : world_(w), entity_(e) {}
  Entity id() const noexcept { return entity_; }
  template <class T>
  const T* get() const {
    return world_->get<T>(entity_);
  }
  template <class T>
  bool contains() const {
    return world_->contains<T>(entity_);
  }

private:
  const World* world_;
  Entity entity_;
};

namespace detail {

template <>
struct Term<EntityRef> {
  using Item = EntityRef;
  struct State {};
  struct Fetch {
    const World* world = nullptr;
    const Entity* entities = nullptr;
  };
  static State init(World&) { return {}; }
  static bool matches(const Table&, const State&) { return true; }
  static Fetch set_table(Table& t, const State&) { return {nullptr, t.entities.data()}; }
  static Item fetch(const Fetch& f, std::size_t row, const FetchCtx& c) { return EntityRef(c.world, f.entities[row]); }
  static void access(QueryAccess& a, const State&) { a.reads_all = true; }
  static constexpr bool is_mut = false;
};

template <class F>
struct Filter {
  static_assert(sizeof(F) == 0, "unsupported query filter: use With, Without, Added, Changed or Or");
};

template <class T>
struct Filter<With<T>> {
  struct State {
    ComponentId id;
  };
  struct Fetch {};
  static constexpr bool per_row = false;
  static State init(World& w) { return {w.component_id<T>()}; }
  static bool matches(const Table& t, const State& s) { return t.contains(s.id); }
  static Fetch set_table(Table&, const State&) { return {}; }
  static bool row(const Fetch&, std::size_t, const FetchCtx&) { return true; }
  static bool table(const Fetch&, const FetchCtx&) { return true; }
  static bool chunk(const Fetch&, std::size_t, const FetchCtx&) { return true; }
  static std::uint32_t mask32(const Fetch&, std::size_t, const FetchCtx&) { return ~std::uint32_t{0}; }
  static void access(QueryAccess& a, const State& s) { a.with.push_back(s.id); }
};

template <class T>
struct Filter<Without<T>> {
  struct State {
    ComponentId id;
  };
  struct Fetch {};
  static constexpr bool per_row = false;
  static State init(World& w) { return {w.component_id<T>()}; }
  static bool matches(const Table& t, const State& s) { return !t.contains(s.id); }
  static Fetch set_table(Table&, const State&) { return {}; }
  static bool row(const Fetch&, std::size_t, const FetchCtx&) { return true; }
  static bool table(const Fetch&, const FetchCtx&) { return true; }
  static bool chunk(const Fetch&, std::size_t, const FetchCtx&) { return true; }
  static std::uint32_t mask32(const Fetch&, std::size_t, const FetchCtx&) { return ~std::uint32_t{0}; }
  static void access(QueryAccess& a, const State& s) { a.without.push_back(s.id); }
};

template <class T, bool AddedOnly>
struct TickFilter {
  struct State {
    ComponentId id;
  };
  struct Fetch {
    const Tick* ticks = nullptr;
    const Tick* chunks = nullptr;
    Tick summary;
  };
  static constexpr bool per_row = true;
  static State init(World& w) { return {w.component_id<T>()}; }
  static bool matches(const Table& t, const State& s) { return t.contains(s.id); }
  static Fetch set_table(Table& t, const State& s) {
    Column* c = t.column(s.id);
    if (!c) return {};
    const Column& cc = *c;
    return AddedOnly ? Fetch{cc.added(), cc.added_chunks(), cc.added_summary()}
                     : Fetch{cc.changed(), cc.changed_chunks(), cc.changed_summary()};
  }
  static bool row(const Fetch& f, std::size_t r, const FetchCtx& c) {
    return f.ticks && f.ticks[r].is_newer_than(c.last_run, c.this_run);
  }
  // Whether any row of the table / of chunk k can pass: a summary bounds
  // every row's tick it covers. A tick ahead of this run is kept as possibly
  // relevant.
  static bool table(const Fetch& f, const FetchCtx& c) { return f.ticks && may_pass(f.summary, c); }
  static bool chunk(const Fetch& f, std::size_t k, const FetchCtx& c) {
    return f.ticks && may_pass(load_summary(f.chunks[k]), c);
  }
  // Bit i: whether row first + i passes; rows [first, first + 32) are live.
  static std::uint32_t mask32(const Fetch& f, std::size_t first, const FetchCtx& c) {
    return f.ticks ? newer_mask32(f.ticks + first, c.last_run, c.this_run) : 0;
  }
  static bool may_pass(Tick summary, const FetchCtx& c) {
    return summary.is_newer_than(c.last_run, c.this_run) || is_ahead_of(summary, c.this_run);
  }
  static void access(QueryAccess& a, const State& s) {
    a.reads.push_back(s.id);
    a.with.push_back(s.id);
  }
};
template <class T>
struct Filter<Added<T>> : TickFilter<T, true> {};
template <class T>
struct Filter<Changed<T>> : TickFilter<T, false> {};

// AND of filters, written as a tuple inside Or.
template <class... F>
struct Filter<std::tuple<F...>> {
  using State = std::tuple<typename Filter<F>::State...>;
  using Fetch = std::tuple<typename Filter<F>::Fetch...>;
  static constexpr bool per_row = (Filter<F>::per_row || ...);
  static State init(World& w) { return State{Filter<F>::init(w)...}; }
  static bool matches(const Table& t, const State& s) {
    return std::apply([&](const auto&... st) { return (Filter<F>::matches(t, st) && ...); }, s);
  }
  static Fetch set_table(Table& t, const State& s) {
    return std::apply([&](const auto&... st) { return Fetch{Filter<F>::set_table(t, st)...}; }, s);
  }
  static bool row(const Fetch& f, std::size_t r, const FetchCtx& c) {
    return std::apply([&](const auto&... fe) { return (Filter<F>::row(fe, r, c) && ...); }, f);
  }
  static bool table(const Fetch& f, const FetchCtx& c) {
    return std::apply([&](const auto&... fe) { return (Filter<F>::table(fe, c) && ...); }, f);
  }
  static bool chunk(const Fetch& f, std::size_t k, const FetchCtx& c) {
    return std::apply([&](const auto&... fe) { return (Filter<F>::chunk(fe, k, c) && ...); }, f);
  }
  static std::uint32_t mask32(const Fetch& f, std::size_t first, const FetchCtx& c) {
    return std::apply([&](const auto&... fe) { return (Filter<F>::mask32(fe, first, c) & ... & ~std::uint32_t{0}); }, f);
  }
  static void access(QueryAccess& a, const State& s) {
    std::apply([&](const auto&... st) { (Filter<F>::access(a, st), ...); }, s);
  }
};

template <class... F>
struct Filter<Or<F...>> {
  using State = std::tuple<typename Filter<F>::State...>;
  struct Fetch {
    std::tuple<typename Filter<F>::Fetch...> inner;
    std::array<bool, sizeof...(F)> matched{};
  };
  static constexpr bool per_row = true;
  static State init(World& w) { return State{Filter<F>::init(w)...}; }
  static bool matches(const Table& t, const State& s) {
    return std::apply([&](const auto&... st) { return (Filter<F>::matches(t, st) || ...); }, s);
  }
  static Fetch set_table(Table& t, const State& s) {
    Fetch f;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((f.matched[I] = Filter<F>::matches(t, std::get<I>(s)),
        f.matched[I] ? (void)(std::get<I>(f.inner) = Filter<F>::set_table(t, std::get<I>(s))) : (void)0),
       ...);
    }(std::index_sequence_for<F...>{});
    return f;
  }
  static bool row(const Fetch& f, std::size_t r, const FetchCtx& c) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return ((f.matched[I] && Filter<F>::row(std::get<I>(f.inner), r, c)) || ...);
    }(std::index_sequence_for<F...>{});
  }
  static bool table(const Fetch& f, const FetchCtx& c) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return ((f.matched[I] && Filter<F>::table(std::get<I>(f.inner), c)) || ...);
    }(std::index_sequence_for<F...>{});
  }
  static bool chunk(const Fetch& f, std::size_t k, const FetchCtx& c) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return ((f.matched[I] && Filter<F>::chunk(std::get<I>(f.inner), k, c)) || ...);
    }(std::index_sequence_for<F...>{});
  }
  static std::uint32_t mask32(const Fetch& f, std::size_t first, const FetchCtx& c) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return ((f.matched[I] ? Filter<F>::mask32(std::get<I>(f.inner), first, c) : 0u) | ...);
    }(std::index_sequence_for<F...>{});
  }
  // An Or constrains nothing for the disjointness check, but its tick
  // filters read data.
  static void access(QueryAccess& a, const State& s) {
    QueryAccess inner;
    std::apply([&](const auto&... st) { (Filter<F>::access(inner, st), ...); }, s);
    a.reads.insert(a.reads.end(), inner.reads.begin(), inner.reads.end());
  }
};

template <class D>
struct DataTerms {
  using Terms = std::tuple<D>;
  static constexpr bool is_tuple = false;
};
template <class... D>
struct DataTerms<std::tuple<D...>> {
  using Terms = std::tuple<D...>;
  static constexpr bool is_tuple = true;
};

template <class D, bool IsTuple>
struct ItemOf {
  using type = typename Term<D>::Item;
};
template <class... Ds>
struct ItemOf<std::tuple<Ds...>, true> {
  using type = std::tuple<typename Term<Ds>::Item...>;
};

template <class T>
using ValueOf = std::conditional_t<std::is_reference_v<T>, std::reference_wrapper<std::remove_reference_t<T>>, T>;

}  // namespace detail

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

// A query bound to a world and a system's ticks.
template <class D, class... F>
class Query {
public:
  using State = QueryState<D, F...>;
  using Item = typename State::Item;
  using ItemValue = typename State::ItemValue;

  Query(World& w, State& s, Tick last_run, Tick this_run) noexcept
      : world_(&w), state_(&s), ctx_{last_run, this_run, &w} {}

  class iterator {
  public:
    using value_type = Item;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(Query* q, std::size_t table) : q_(q), table_(table) { enter_table(); }
    Item operator*() const { return State::item(fetch_, row_, q_->ctx_); }
    iterator& operator++() {
      ++row_;
      settle();
      return *this;
    }
    bool operator==(const iterator& o) const { return table_ == o.table_ && row_ == o.row_; }

  private:
    void enter_table() {
      const auto& tables = q_->state_->matched_tables();
      while (table_ < tables.size()) {
        auto& t = q_->world_->table(tables[table_]);
        len_ = t.size();
        if (len_ > 0) {
          filter_ = q_->state_->filter_fetches(t);
          if (!State::table_passes(filter_, q_->ctx_)) {
            ++table_;
            continue;
          }
          fetch_ = q_->state_->fetches(t);
          row_ = 0;
          settle_rows();
          if (row_ < len_) return;
        }
        ++table_;
      }
      row_ = 0;
    }
    void settle_rows() {
      if constexpr (State::per_row_filter) {
        while (row_ < len_) {
          if ((row_ & (CHANGE_CHUNK_ROWS - 1)) == 0 && !State::chunk_passes(filter_, detail::chunk_of(row_), q_->ctx_)) {
            row_ = std::min(len_, row_ + CHANGE_CHUNK_ROWS);
            continue;
          }
          if (State::row_passes(filter_, row_, q_->ctx_)) return;
          ++row_;
        }
      }
    }
    void settle() {
      settle_rows();
      if (row_ >= len_) {
        ++table_;
        enter_table();
      }
    }
    Query* q_ = nullptr;
    std::size_t table_ = 0;
    std::size_t row_ = 0;
    std::size_t len_ = 0;
    typename State::Fetches fetch_{};
    typename State::FilterFetches filter_{};
  };

  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, state_->matched_tables().size()); }

  // Calls fn(item) for every match; the fastest way through a query.
  template <class Fn>
  void for_each(Fn&& fn) {
    // Locals, not members: the tick stores of Mut items could otherwise alias
    // the ticks and pointers and force a reload on every row.
    const detail::FetchCtx ctx = ctx_;
    for (TableId tid : state_->matched_tables()) {
      auto& t = world_->table(tid);
      const std::size_t n = t.size();
      if (n == 0) continue;
      if constexpr (State::per_row_filter) {
        const auto ff = state_->filter_fetches(t);
        if (!State::table_passes(ff, ctx)) continue;
        const auto f = state_->fetches(t);
        State::for_rows(ff, 0, n, ctx, [&](std::size_t r) { invoke(fn, State::item(f, r, ctx)); });
      } else if constexpr (State::any_mut) {
        // Chunk by chunk: a write notes itself in a flag, and the chunk's
        // summaries are raised once after its rows (also when fn throws),
        // so the row loop holds no summary load and branch.
        typename State::ChunkMarks marks{};
        auto f = state_->fetches(t);
        State::defer_chunk_marks(f, marks);
        for (std::size_t first = 0; first < n; first += CHANGE_CHUNK_ROWS) {
          const std::size_t stop = std::min(n, first + CHANGE_CHUNK_ROWS);
          const ChunkEnd end{f, detail::chunk_of(first), ctx};
          for (std::size_t r = first; r < stop; ++r) State::call_with_row(fn, f, r, ctx);
        }
      } else {
        const auto f = state_->fetches(t);
        for (std::size_t r = 0; r < n; ++r) invoke(fn, State::item(f, r, ctx));
      }
    }
  }
  // Splits the matched rows into batches of `batch_size` and runs them on the
  // compute pool (the calling thread helps); without an initialised pool it
  // runs for_each. fn must be safe to call concurrently for distinct rows.
  template <class Fn>
  void par_for_each(std::size_t batch_size, Fn&& fn) {
    if (!ComputeTaskPool::is_initialized() || batch_size == 0) {
      for_each(std::forward<Fn>(fn));
      return;
    }
    const detail::FetchCtx ctx = ctx_;
    ComputeTaskPool::get().scope([&](Scope<void>& scope) {
      for (TableId tid : state_->matched_tables()) {
        auto& t = world_->table(tid);
        const std::size_t n = t.size();
        if (n == 0 || !State::table_passes(state_->filter_fetches(t), ctx)) continue;
        for (std::size_t start = 0; start < n; start += batch_size) {
          const std::size_t end = std::min(n, start + batch_size);
          scope.spawn([&, start, end, tp = &t] {
            const auto f = state_->fetches(*tp);
            const auto ff = state_->filter_fetches(*tp);
            State::for_rows(ff, start, end, ctx, [&](std::size_t r) { invoke(fn, State::item(f, r, ctx)); });
          });
        }
      }
    });
  }

  std::size_t count() {
    if constexpr (!State::per_row_filter) {
      std::size_t n = 0;
      for (TableId tid : state_->matched_tables()) n += world_->table(tid).size();
      return n;
    } else {
      std::size_t n = 0;
      for (auto it = begin(); it != end(); ++it) ++n;
      return n;
    }
  }
  bool is_empty() { return begin() == end(); }
  bool contains(Entity e) { return get(e).has_value(); }

  Expected<ItemValue, QueryEntityError> get(Entity e) {
    return state_->get_manual(*world_, e, ctx_.last_run, ctx_.this_run);
  }
  Expected<ItemValue, QueryEntityError> get_mut(Entity e) { return get(e); }

  template <std::size_t N>
  Expected<std::array<ItemValue, N>, QueryEntityError> get_many(const std::array<Entity, N>& es) {
    if constexpr (State::any_mut) {
      for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j < i; ++j)
          if (es[i] == es[j]) return unexpected(QueryEntityError{QueryEntityErrorKind::AliasedMutability, es[i]});
    }
    std::array<std::optional<ItemValue>, N> tmp;
    for (std::size_t i = 0; i < N; ++i) {
      auto r = get(es[i]);
      if (!r) return unexpected(r.error());
      tmp[i].emplace(std::move(*r));
    }
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<ItemValue, N>{std::move(*tmp[I])...};
    }(std::make_index_sequence<N>{});
  }

  Expected<ItemValue, QuerySingleError> single() {
    auto it = begin();
    if (it == end()) return unexpected(QuerySingleError::NoEntities);
    ItemValue v(*it);
    ++it;
    if (it != end()) return unexpected(QuerySingleError::MultipleEntities);
    return v;
  }

  Tick last_run() const noexcept { return ctx_.last_run; }
  Tick this_run() const noexcept { return ctx_.this_run; }

private:
  // Raises the summaries of the chunk its rows just marked, on the way out of
  // the chunk's loop however it is left.
  // Holds the ticks by value: a reference to the loop's context would let
  // every row's tick store alias it.
  struct ChunkEnd {
    const typename State::Fetches& f;
    std::size_t k;
    detail::FetchCtx ctx;
    ~ChunkEnd() { State::end_chunk(f, k, ctx); }
  };
  template <class Fn, class I>
  static void invoke(Fn& fn, I&& item) {
    if constexpr (detail::DataTerms<D>::is_tuple && !std::is_invocable_v<Fn&, I&&>) {
      std::apply(fn, std::forward<I>(item));
    } else {
      fn(std::forward<I>(item));
    }
  }
  World* world_;
  State* state_;
  detail::FetchCtx ctx_;
};

}  // namespace fw
