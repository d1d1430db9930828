/*
 * Gives each query term a Term specialization and each filter a Filter specialization, so a query
 * can drive them through the same static calls. init resolves component ids from the World,
 * matches picks tables by those ids, and set_table turns a matched table's columns into raw
 * pointers held in a Fetch. fetch then builds a row's item from those pointers, while filters
 * narrow from table to chunk to row, or answer for 32 rows in one mask. The order matters: several
 * set_table calls dereference a column that only a passing matches guarantees. access reports the
 * component ids used for conflict checks.
 */
#pragma once
// The terms and filters a query is written in (`Has`, `With`, `Without`,
// `Added`, `Changed`, `Or`) and the traits that fetch each term from a
// matched table's columns and test each filter per table and per row.
// Types and compile-time traits only; `fw/ecs/query.hpp` is the query itself.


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

// What a per-row call needs beyond the table: the two ticks that bound "new since the last run",
// and the world, which the EntityRef term hands on to its items.
struct FetchCtx {
  Tick last_run;
  Tick this_run;
  const World* world = nullptr;
};

// ---- data term traits ----
template <class D>
struct Term {
  // The condition depends on D, so it fires only when a query names an unsupported term, not when
  // the header is parsed.
  static_assert(sizeof(D) == 0,
                "unsupported query term: use Entity, const T&, Mut<T>, Ref<T>, Option<const T&>, "
                "Option<Mut<T>> or Has<T> (plain T& is rejected: use Mut<T>)");
};

// Matches every table and declares no access, so adding Entity to a query neither narrows it nor
// makes it conflict with another.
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
  // Dereferences the column unchecked, so the table must have passed matches first. The pointer is
  // taken once per table and indexed by row, and holds only while the column's storage stays where
  // it is.
  static Fetch set_table(Table& t, const State& s) {
    return {static_cast<const T*>(static_cast<const void*>(t.column(s.id)->data()))};
  }
  static Item fetch(const Fetch& f, std::size_t row, const FetchCtx&) { return f.data[row]; }
  static void access(QueryAccess& a, const State& s) {
    a.reads.push_back(s.id);
    // `with` records that every matched entity has the component, which can prove two queries
    // disjoint. Terms that also match tables without it must leave this out.
    a.with.push_back(s.id);
  }
  static constexpr bool is_mut = false;
};

template <class T>
struct Term<T&> {
  // const T& does not end up here, because Term<const T&> is the more specialized match.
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
    // Null until defer_chunk_marks sets it. It points at a flag owned by the caller, which must
    // outlive the items fetched with it.
    bool* chunk_marked = nullptr;
  };
  static State init(World& w) { return {w.component_id<T>()}; }
  static bool matches(const Table& t, const State& s) { return t.contains(s.id); }
  static Fetch set_table(Table& t, const State& s) {
    Column* c = t.column(s.id);
    // Fills the first five fields in declaration order and leaves chunk_marked null, so a new
    // table's Fetch needs defer_chunk_marks again before end_chunk may be called on it.
    return {static_cast<T*>(static_cast<void*>(c->data())), c->added(), c->changed(), c->changed_summary(),
            c->changed_chunks()};
  }
  // Row pointers advance by row, but the chunk summary by chunk: with 32 rows to a chunk, row 70
  // uses chunk_changed[2]. The column summary is one tick for the whole column, so it gets no
  // offset.
  static Item fetch(const Fetch& f, std::size_t row, const FetchCtx& c) {
    return Mut<T>(f.data + row, f.added + row, f.changed + row, c.last_run, c.this_run, f.column_changed,
                  f.chunk_changed + chunk_of(row), f.chunk_marked);
  }
  // Items fetched after this note their marks at this_run in *flag, and
  // end_chunk raises the summaries for them.
  static void defer_chunk_marks(Fetch& f, bool* flag) noexcept { f.chunk_marked = flag; }
  // Call after the last row of chunk k and before the first row of the next: the flag does not say
  // which chunk was marked, so a late call would raise the wrong summary.
  static void end_chunk(const Fetch& f, std::size_t k, const FetchCtx& c) noexcept {
    // Reads through the flag without a null check, so defer_chunk_marks must have run. A chunk
    // whose items were fetched but not written leaves its summaries alone.
    if (!*f.chunk_marked) return;
    *f.chunk_marked = false;
    Tick& chunk = f.chunk_changed[k];
    // The column summary is raised before the chunk's below, so a chunk already at this_run needs
    // neither raised again.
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

// Reads like const T& but also carries the row's ticks, so the body can ask whether the value is
// new. It takes no summary pointers because it marks nothing.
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
  // Matches tables without the component too; the absence shows up in set_table as a null column.
  static bool matches(const Table&, const State&) { return true; }
  static Fetch set_table(Table& t, const State& s) {
    Column* c = t.column(s.id);
    return {c ? static_cast<const T*>(static_cast<const void*>(c->data())) : nullptr};
  }
  static Item fetch(const Fetch& f, std::size_t row, const FetchCtx&) {
    // A null data pointer stands for "this table lacks the component", so one test serves every
    // row of the table.
    return f.data ? Item(f.data + row) : Item();
  }
  // Only a read: the entity may lack the component, so it must not be listed in `with`.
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
    // Inner::set_table dereferences the column, so an absent component has to be caught here. The
    // empty Fetch has present false and null pointers.
    if (!t.contains(s.id)) return {};
    return {Inner::set_table(t, s), true};
  }
  static Item fetch(const Fetch& f, std::size_t row, const FetchCtx& c) {
    return f.present ? Item(Inner::fetch(f.inner, row, c)) : Item();
  }
  static void defer_chunk_marks(Fetch& f, bool* flag) noexcept { Inner::defer_chunk_marks(f.inner, flag); }
  static void end_chunk(const Fetch& f, std::size_t k, const FetchCtx& c) noexcept {
    // Without the component the inner summary pointers are null, so the call must not reach Inner.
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
  // Presence belongs to the table, not the row, so it is looked up once here and fetch returns the
  // same answer for every row.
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
    // Each call is a fresh lookup by entity through the world, not an offset into the table being
    // iterated, so it costs more than a const T& term.
    return world_->get<T>(entity_);
  }
  template <class T>
  bool contains() const {
    return world_->contains<T>(entity_);
  }

private:
  // Not owned: the world must outlive this object and must not be null when get or contains is
  // called.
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
  // The world comes from the context, since set_table sees only the table.
  static Item fetch(const Fetch& f, std::size_t row, const FetchCtx& c) { return EntityRef(c.world, f.entities[row]); }
  // The body may ask for any component at run time, so the ids cannot be listed and the term
  // claims to read everything.
  static void access(QueryAccess& a, const State&) { a.reads_all = true; }
  static constexpr bool is_mut = false;
};

template <class F>
struct Filter {
  static_assert(sizeof(F) == 0, "unsupported query filter: use With, Without, Added, Changed or Or");
};

// Decided wholly by matches. The row, table, chunk and mask tests answer yes so that it can be
// combined with tick filters in a tuple or an Or.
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
  // All ones leaves the other masks unchanged when they are combined with &.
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

// Shared body of Added and Changed; AddedOnly selects which set of ticks and summaries set_table
// picks up, and the tests are the same for both.
template <class T, bool AddedOnly>
struct TickFilter {
  struct State {
    ComponentId id;
  };
  struct Fetch {
    const Tick* ticks = nullptr;
    const Tick* chunks = nullptr;
    // Copied when the table is set up, so table() judges by that moment, while chunk() loads its
    // summary anew on each call.
    Tick summary;
  };
  static constexpr bool per_row = true;
  static State init(World& w) { return {w.component_id<T>()}; }
  static bool matches(const Table& t, const State& s) { return t.contains(s.id); }
  static Fetch set_table(Table& t, const State& s) {
    Column* c = t.column(s.id);
    // Leaves ticks null, which makes every test below answer no.
    if (!c) return {};
    // The const view selects the accessor that yields the summary as a Tick value; on a non-const
    // Column, as in the Mut term, it yields a pointer for writing.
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
  // May say yes when no row passes, but must not say no when one does. With last_run 10 and
  // this_run 15, a summary of 12 is newer and passes, 9 fails, and 17 is ahead and is kept, since
  // it may hide a row at 12.
  static bool may_pass(Tick summary, const FetchCtx& c) {
    return summary.is_newer_than(c.last_run, c.this_run) || is_ahead_of(summary, c.this_run);
  }
  static void access(QueryAccess& a, const State& s) {
    // Ticks are written along with the component, so testing them counts as reading it and must be
    // ordered against its writers.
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
  // Each member judges the chunk alone, so a yes is only a maybe: if row 3 passes one filter and
  // row 5 the other, the chunk passes but the masks, 8 and 32, combine to 0.
  static bool chunk(const Fetch& f, std::size_t k, const FetchCtx& c) {
    return std::apply([&](const auto&... fe) { return (Filter<F>::chunk(fe, k, c) && ...); }, f);
  }
  static std::uint32_t mask32(const Fetch& f, std::size_t first, const FetchCtx& c) {
    // Unlike row, this does not stop early: every member's mask is computed. The all-ones seed
    // also gives an empty tuple a valid result.
    return std::apply([&](const auto&... fe) { return (Filter<F>::mask32(fe, first, c) & ... & ~std::uint32_t{0}); }, f);
  }
  // Every member must hold, so each one's `with` and `without` entries can be passed on as they
  // are, unlike in Or.
  static void access(QueryAccess& a, const State& s) {
    std::apply([&](const auto&... st) { (Filter<F>::access(a, st), ...); }, s);
  }
};

template <class... F>
struct Filter<Or<F...>> {
  using State = std::tuple<typename Filter<F>::State...>;
  struct Fetch {
    std::tuple<typename Filter<F>::Fetch...> inner;
    // Which alternatives this table satisfies. The inner Fetch of any other stays default-built
    // and must not be consulted.
    std::array<bool, sizeof...(F)> matched{};
  };
  // True even if no member needs it, since matching a table is not enough: for Or<With<A>,
  // Changed<B>>, a table with B but not A passes only on its changed rows.
  static constexpr bool per_row = true;
  static State init(World& w) { return State{Filter<F>::init(w)...}; }
  static bool matches(const Table& t, const State& s) {
    return std::apply([&](const auto&... st) { return (Filter<F>::matches(t, st) || ...); }, s);
  }
  // matches said only that some alternative holds, so each is tested again, and set_table runs
  // just for those that do.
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
      // The flag is needed for correctness: With and Without return true from row, so a failed
      // With<A> would otherwise let every row through.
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
      // Alternatives that failed add no bits. Masks 2 and 4 give 6, so rows first + 1 and first +
      // 2 pass; a With that holds gives all 32.
      return ((f.matched[I] ? Filter<F>::mask32(std::get<I>(f.inner), first, c) : 0u) | ...);
    }(std::index_sequence_for<F...>{});
  }
  // An Or constrains nothing for the disjointness check, but its tick
  // filters read data.
  static void access(QueryAccess& a, const State& s) {
    // Collected separately so that only the reads get out. With<A> inside an Or does not prove
    // that a matched entity has A, and passing it on could make two overlapping queries look
    // disjoint.
    QueryAccess inner;
    std::apply([&](const auto&... st) { (Filter<F>::access(inner, st), ...); }, s);
    a.reads.insert(a.reads.end(), inner.reads.begin(), inner.reads.end());
  }
};

// Wraps a lone term in a one-element tuple so callers can loop over Terms either way; is_tuple
// remembers that the item itself should be handed out bare.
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

// A lone term yields its own item type, so a query for const T& gives const T&, not a tuple of
// one.
template <class D, bool IsTuple>
struct ItemOf {
  using type = typename Term<D>::Item;
};
template <class... Ds>
struct ItemOf<std::tuple<Ds...>, true> {
  using type = std::tuple<typename Term<Ds>::Item...>;
};

// Makes a lone reference item storable in a result: const T& becomes reference_wrapper<const T>,
// which still points into the column rather than holding a copy. Other items, tuples included,
// stay unchanged.
template <class T>
using ValueOf = std::conditional_t<std::is_reference_v<T>, std::reference_wrapper<std::remove_reference_t<T>>, T>;

}  // namespace detail

}  // namespace fw
