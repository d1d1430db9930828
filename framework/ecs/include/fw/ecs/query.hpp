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

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "fw/core/expected.hpp"
#include "fw/core/task_pool.hpp"
#include "fw/ecs/query_state.hpp"

namespace fw {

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
