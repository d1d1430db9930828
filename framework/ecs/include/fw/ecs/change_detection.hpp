#pragma once
// Access wrappers that carry change ticks. Marking is explicit: `*` and `->`
// on Mut / ResMut give const access and mark nothing; `write()` marks the
// value changed; `bypass_change_detection()` writes without marking.

#include <optional>
#include <type_traits>
#include <utility>

#include "fw/ecs/tick.hpp"

namespace fw {

namespace detail {
struct TickRefs {
  Tick* added = nullptr;
  Tick* changed = nullptr;
  Tick last_run;
  Tick this_run;
};
}  // namespace detail

template <class T>
class Ref {
public:
  Ref(const T* v, const Tick* added, const Tick* changed, Tick last_run, Tick this_run) noexcept
      : value_(v), added_(added), changed_(changed), last_run_(last_run), this_run_(this_run) {}
  const T& operator*() const noexcept { return *value_; }
  const T* operator->() const noexcept { return value_; }
  const T& get() const noexcept { return *value_; }
  bool is_added() const noexcept { return added_->is_newer_than(last_run_, this_run_); }
  bool is_changed() const noexcept { return changed_->is_newer_than(last_run_, this_run_); }
  Tick added() const noexcept { return *added_; }
  Tick last_changed() const noexcept { return *changed_; }

private:
  const T* value_;
  const Tick* added_;
  const Tick* changed_;
  Tick last_run_, this_run_;
};

template <class T>
class Mut {
public:
  // A value outside tables (such as a resource): it has no summaries, so its
  // own changed tick stands in for them (a write finds it already marked).
  Mut(T* v, Tick* added, Tick* changed, Tick last_run, Tick this_run) noexcept
      : Mut(v, added, changed, last_run, this_run, changed, changed) {}
  // A value in a table column: column_changed / chunk_changed are the
  // changed summaries of its column and of its row's chunk.
  // chunk_marked, when set, belongs to a row loop that raises the chunk's
  // summaries itself once the chunk's rows are done: a mark at this_run only
  // notes it there, so the rows' loop holds no summary check. Such an item
  // must not be written after the call it was handed to returns.
  Mut(T* v, Tick* added, Tick* changed, Tick last_run, Tick this_run, Tick* column_changed, Tick* chunk_changed,
      bool* chunk_marked = nullptr) noexcept
      : value_(v), added_(added), changed_(changed), column_changed_(column_changed), chunk_changed_(chunk_changed),
        chunk_marked_(chunk_marked), last_run_(last_run), this_run_(this_run) {}

  const T& operator*() const noexcept { return *value_; }
  const T* operator->() const noexcept { return value_; }
  const T& get() const noexcept { return *value_; }

  // Marks the value changed and returns it for writing.
  T& write() noexcept {
    mark(this_run_);
    return *value_;
  }
  // Mutable access that marks nothing; pair with set_changed() when the
  // caller decides afterwards whether anything observable changed.
  T& bypass_change_detection() noexcept { return *value_; }
  void set_changed() noexcept { mark(this_run_); }
  // Writes and marks only when the value differs (a NaN always differs).
  bool set_if_neq(T v) {
    if (*value_ == v) return false;
    *value_ = std::move(v);
    mark(this_run_);
    return true;
  }
  bool is_added() const noexcept { return added_->is_newer_than(last_run_, this_run_); }
  bool is_changed() const noexcept { return changed_->is_newer_than(last_run_, this_run_); }
  Tick added() const noexcept { return *added_; }
  Tick last_changed() const noexcept { return *changed_; }
  // Sets the tick explicitly (used to replay a change from another world).
  void set_last_changed(Tick t) noexcept { mark(t); }
  // Where the ticks live (for building other views over the same value).
  Tick* added_ptr() const noexcept { return added_; }
  Tick* changed_ptr() const noexcept { return changed_; }
  T* value_ptr() const noexcept { return value_; }
  Tick* column_changed_ptr() const noexcept { return column_changed_; }
  Tick* chunk_changed_ptr() const noexcept { return chunk_changed_; }

private:
  void mark(Tick t) noexcept {
    *changed_ = t;
    if (chunk_marked_ && t == this_run_) {
      *chunk_marked_ = true;
      return;
    }
    // A chunk summary is never newer than its column's: a chunk already at t
    // (the usual case after the first write of a run) says the column is
    // too, so a run of writes costs one load each.
    if (load_summary(*chunk_changed_) != t) [[unlikely]]
      raise_summaries(column_changed_, chunk_changed_, t, this_run_);
  }
  T* value_;
  Tick* added_;
  Tick* changed_;
  Tick* column_changed_;
  Tick* chunk_changed_;
  bool* chunk_marked_;
  Tick last_run_, this_run_;
};

template <class T>
class Res : public Ref<T> {
public:
  using Ref<T>::Ref;
};

template <class T>
class ResMut : public Mut<T> {
public:
  using Mut<T>::Mut;
  explicit ResMut(Mut<T> m) noexcept : Mut<T>(m) {}
};

// A value that may be absent: pointer-like, `explicit operator bool`.
template <class T>
class Option {
public:
  Option() = default;
  Option(std::nullopt_t) {}
  Option(T v) : v_(std::move(v)) {}
  explicit operator bool() const noexcept { return v_.has_value(); }
  bool has_value() const noexcept { return v_.has_value(); }
  T& operator*() noexcept { return *v_; }
  const T& operator*() const noexcept { return *v_; }
  // For wrappers with their own `->` (Res, Mut, Single) this forwards to them.
  auto operator->() noexcept {
    if constexpr (requires(T& t) { t.operator->(); }) {
      return v_->operator->();
    } else {
      return &*v_;
    }
  }
  auto operator->() const noexcept {
    if constexpr (requires(const T& t) { t.operator->(); }) {
      return v_->operator->();
    } else {
      return &*v_;
    }
  }

private:
  std::optional<T> v_;
};

template <class T>
class Option<const T&> {
public:
  Option() = default;
  Option(std::nullopt_t) {}
  explicit Option(const T* p) : p_(p) {}
  explicit operator bool() const noexcept { return p_ != nullptr; }
  bool has_value() const noexcept { return p_ != nullptr; }
  const T& operator*() const noexcept { return *p_; }
  const T* operator->() const noexcept { return p_; }
  const T* get() const noexcept { return p_; }

private:
  const T* p_ = nullptr;
};

}  // namespace fw
