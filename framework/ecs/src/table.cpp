#include "fw/ecs/table.hpp"

#include "fw/ecs/fresh_copy.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include "fw/core/u32x4.hpp"

namespace fw::detail {

namespace {

// Tick blocks start on a cache line, so the ticks of whole chunks fill whole
// lines (see fill_ticks_ahead).
constexpr std::align_val_t TICK_ALIGN{64};

// One trivially copyable value: fixed-size copies for the usual small sizes
// (inlined moves), the library call for the rest.
void copy_value(void* dst, const void* src, std::size_t size) noexcept {
  switch (size) {
    case 1: std::memcpy(dst, src, 1); break;
    case 2: std::memcpy(dst, src, 2); break;
    case 4: std::memcpy(dst, src, 4); break;
    case 8: std::memcpy(dst, src, 8); break;
    case 12: std::memcpy(dst, src, 12); break;
    case 16: std::memcpy(dst, src, 16); break;
    default: std::memcpy(dst, src, size); break;
  }
}

// Raises summary s to t when t is more recent (judged by age from now);
// true when it did. Only structural changes come here, and they have the
// world to themselves, so a load and a store do (atomic only so that the
// accesses match those of parallel queries' writers).
inline bool raise_exclusive(Tick& s, Tick t, Tick now) noexcept {
  std::atomic_ref<std::uint32_t> a(s.value);
  const std::uint32_t cur = a.load(std::memory_order_relaxed);
  if (cur == t.value || !is_later(t, Tick{cur}, now)) return false;
  a.store(t.value, std::memory_order_relaxed);
  return true;
}

// The summaries for a row appended at `row` with ticks (added, changed).
// The chunk comes first: a chunk summary is never newer than its column's,
// so when the chunk needs no raise neither does the column. An empty column
// and a row opening its chunk restart what they begin: they owe nothing to
// rows that are gone.
inline void note_appended_row(std::size_t row, Tick added, Tick changed, Tick now, Tick& col_added,
                              Tick& col_changed, Tick& chunk_added, Tick& chunk_changed) noexcept {
  if (row == 0) {
    col_added = added;
    col_changed = changed;
    chunk_added = added;
    chunk_changed = changed;
  } else if ((row & (CHANGE_CHUNK_ROWS - 1)) == 0) {
    chunk_added = added;
    chunk_changed = changed;
    raise_exclusive(col_added, added, now);
    raise_exclusive(col_changed, changed, now);
  } else {
    if (raise_exclusive(chunk_added, added, now)) raise_exclusive(col_added, added, now);
    if (raise_exclusive(chunk_changed, changed, now)) raise_exclusive(col_changed, changed, now);
  }
}

// n ticks set to t, eight at a time (wide stores; a plain loop of 4-byte
// stores is not vectorised at this optimisation level).
void fill_ticks(Tick* p, std::size_t n, Tick t) noexcept {
  Tick block[8];
  for (Tick& b : block) b = t;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) std::memcpy(static_cast<void*>(p + i), block, sizeof block);
  for (; i < n; ++i) p[i] = t;
}

// As fill_ticks for the rows a spawn burst fills ahead of itself: the whole
// cache lines among them are written with streaming stores. Those ticks are
// not read again while the burst goes on, and a plain store would first read
// each line from memory (the table's blocks are usually reused memory, out
// of the cache) only to overwrite all of it. The caller fences.
void fill_ticks_ahead(Tick* p, std::size_t n, Tick t) noexcept {
  constexpr std::size_t LINE_TICKS = 64 / sizeof(Tick);
  const std::size_t head = ((64 - (reinterpret_cast<std::uintptr_t>(p) & 63)) & 63) / sizeof(Tick);
  if ((reinterpret_cast<std::uintptr_t>(p) & (sizeof(Tick) - 1)) == 0 && n >= head + LINE_TICKS) {
    fill_ticks(p, head, t);
    const auto v = lanes::U32x4::splat(t.value);
    std::size_t i = head;
    for (; i + LINE_TICKS <= n; i += LINE_TICKS) {
      v.stream(p + i);
      v.stream(p + i + 4);
      v.stream(p + i + 8);
      v.stream(p + i + 12);
    }
    fill_ticks(p + i, n - i, t);
    return;
  }
  fill_ticks(p, n, t);
}

}  // namespace

Column::Column(Column&& o) noexcept
    : info_(o.info_),
      stride_(o.stride_),
      chunk_cap_(std::exchange(o.chunk_cap_, 0)),
      trivial_(o.trivial_),
      data_(std::exchange(o.data_, nullptr)),
      len_(std::exchange(o.len_, 0)),
      cap_(std::exchange(o.cap_, 0)),
      ticks_(std::exchange(o.ticks_, nullptr)),
      added_summary_(o.added_summary_),
      changed_summary_(o.changed_summary_) {}

Column::~Column() {
  ::operator delete(ticks_, TICK_ALIGN);
  if (!data_) return;
  if (!info_->trivial)
    for (std::size_t i = 0; i < len_; ++i) info_->destroy(get(i));
  ::operator delete(data_, std::align_val_t(info_->align));
}

void Column::grow(std::size_t min_cap) {
  std::size_t cap = std::max<std::size_t>({min_cap, cap_ * 2, 8});
  auto* fresh = static_cast<std::byte*>(::operator new(cap * info_->size, std::align_val_t(info_->align)));
  if (info_->trivial) {
    if (len_ > 0) copy_to_fresh(fresh, data_, len_ * info_->size);
  } else {
    for (std::size_t i = 0; i < len_; ++i) {
      info_->move(fresh + i * info_->size, get(i));
      info_->destroy(get(i));
    }
  }
  if (data_) ::operator delete(data_, std::align_val_t(info_->align));
  data_ = fresh;
  const std::size_t chunks = chunk_count(cap);
  auto* ticks = static_cast<Tick*>(::operator new((2 * cap + 2 * chunks) * sizeof(Tick), TICK_ALIGN));
  if (len_ > 0) {
    copy_to_fresh(ticks, ticks_, len_ * sizeof(Tick));
    copy_to_fresh(ticks + cap, ticks_ + cap_, len_ * sizeof(Tick));
    const std::size_t live = chunk_count(len_);
    std::memcpy(ticks + 2 * cap, added_chunks(), live * sizeof(Tick));
    std::memcpy(ticks + 2 * cap + chunks, changed_chunks(), live * sizeof(Tick));
  }
  if (ticks_) ::operator delete(ticks_, TICK_ALIGN);
  ticks_ = ticks;
  cap_ = cap;
  chunk_cap_ = static_cast<std::uint32_t>(chunks);
}

void Column::reserve(std::size_t n) {
  if (n > cap_) grow(n);
}

void Column::push_move(void* src, Tick added, Tick changed, Tick now) { append_moved(src, added, changed, now); }

[[gnu::always_inline]] inline void Column::append_moved(const void* src, Tick added, Tick changed, Tick now) {
  if (len_ == cap_) [[unlikely]] grow(len_ + 1);
  if (trivial_) {
    copy_value(get(len_), src, stride_);
  } else {
    info_->move(get(len_), const_cast<void*>(src));
  }
  ticks_[len_] = added;
  ticks_[cap_ + len_] = changed;
  const std::size_t k = chunk_of(len_);
  note_appended_row(len_, added, changed, now, added_summary_, changed_summary_, added_chunks()[k],
                    changed_chunks()[k]);
  ++len_;
}

void Column::commit_rows(std::size_t n, Tick now) noexcept {
  if (n == 0) return;
  fill_ticks(ticks_ + len_, n, now);
  fill_ticks(ticks_ + cap_ + len_, n, now);
  if (len_ == 0) {
    added_summary_ = now;
    changed_summary_ = now;
  } else {
    raise_exclusive(added_summary_, now, now);
    raise_exclusive(changed_summary_, now, now);
  }
  // The first new row of each chunk is enough: all share now. A chunk the
  // new rows open restarts.
  for (std::size_t row = len_; row < len_ + n; row = (chunk_of(row) + 1) << CHANGE_CHUNK_SHIFT) {
    const std::size_t k = chunk_of(row);
    if ((row & (CHANGE_CHUNK_ROWS - 1)) == 0) {
      added_chunks()[k] = now;
      changed_chunks()[k] = now;
    } else {
      raise_exclusive(added_chunks()[k], now, now);
      raise_exclusive(changed_chunks()[k], now, now);
    }
  }
  len_ += n;
}

void Column::fill_tail_ticks(std::size_t from, std::size_t to, Tick now) noexcept {
  fill_ticks(ticks_ + from, to - from, now);
  fill_ticks(ticks_ + cap_ + from, to - from, now);
}

void Column::stream_tail_ticks(std::size_t from, std::size_t to, Tick now) noexcept {
  fill_ticks_ahead(ticks_ + from, to - from, now);
  fill_ticks_ahead(ticks_ + cap_ + from, to - from, now);
}

void fence_streamed_ticks() noexcept {
  // Streaming stores are weakly ordered: fenced before the ticks can be read
  // elsewhere (another thread may read them after the world's next sync).
  lanes::stream_fence();
}

void Column::swap_remove_drop(std::size_t row, Tick now) noexcept { drop_swapped(row, now); }

[[gnu::always_inline]] inline void Column::drop_swapped(std::size_t row, Tick now) noexcept {
  const std::size_t last = len_ - 1;
  if (trivial_) {
    if (row != last) copy_value(get(row), get(last), stride_);
  } else {
    info_->destroy(get(row));
    if (row != last) {
      info_->move(get(row), get(last));
      info_->destroy(get(last));
    }
  }
  if (row != last) {
    ticks_[row] = ticks_[last];
    ticks_[cap_ + row] = ticks_[cap_ + last];
    // The moved row joins row's chunk (already under the column's summary).
    if (const std::size_t k = chunk_of(row); k != chunk_of(last)) {
      raise_exclusive(added_chunks()[k], ticks_[row], now);
      raise_exclusive(changed_chunks()[k], ticks_[cap_ + row], now);
    }
  }
  --len_;
}

void Column::check_ticks(Tick now) noexcept {
  for (std::size_t i = 0; i < len_; ++i) {
    ticks_[i].check_tick(now);
    ticks_[cap_ + i].check_tick(now);
  }
  added_summary_.check_tick(now);
  changed_summary_.check_tick(now);
  for (std::size_t k = 0; k < chunk_count(len_); ++k) {
    added_chunks()[k].check_tick(now);
    changed_chunks()[k].check_tick(now);
  }
}

void Table::pair_columns_with(const Table& src) {
  shared_pairs.clear();
  for (std::size_t i = 0; i < src.components.size(); ++i) {
    const std::uint32_t c = src.components[i].value;
    if (c >= column_of.size() || column_of[c] < 0) continue;
    shared_pairs.push_back(ColumnPair{static_cast<std::uint32_t>(column_of[c]), static_cast<std::uint32_t>(i)});
  }
  shared_src = src.id;
  shared_known = true;
}

void Table::append_shared_row(Table& src, std::size_t row, Tick now) {
  if (!shared_known || shared_src != src.id) [[unlikely]] pair_columns_with(src);
  // Locals: the appends store ticks, which the compiler must otherwise
  // assume may change the lists it walks.
  const ColumnPair* const pairs = shared_pairs.data();
  const std::size_t n = shared_pairs.size();
  Column* const into = columns.data();
  Column* const from = src.columns.data();
  for (std::size_t i = 0; i < n; ++i) {
    Column& s = from[pairs[i].from];
    into[pairs[i].into].append_moved(s.get(row), s.added()[row], s.changed()[row], now);
  }
}

void Table::drop_row_values(std::size_t row, Tick now) noexcept {
  Column* const cols = columns.data();
  const std::size_t n = columns.size();
  for (std::size_t i = 0; i < n; ++i) cols[i].drop_swapped(row, now);
}

void Table::reserve_rows(std::size_t rows, Tick now) {
  if (rows <= row_room) return;
  const std::size_t factor = grew && grew_at == now ? 4 : 2;
  const std::size_t want = std::max<std::size_t>({rows, factor * row_room, 8});
  if (entities.capacity() < want) entities.reserve(std::max(want, 2 * entities.capacity()));
  std::size_t room = entities.capacity();
  for (Column& c : columns) {
    c.reserve(want);
    room = std::min(room, c.capacity());
  }
  row_room = room;
  forget_direct_mark();  // the fresh blocks hold no ticks past the live rows
  grew = true;
  grew_at = now;
}

}  // namespace fw::detail
