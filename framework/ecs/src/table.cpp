#include "fw/ecs/table.hpp"

#include <algorithm>
#include <new>

namespace fw::detail {

Column::Column(Column&& o) noexcept
    : info_(o.info_),
      data_(std::exchange(o.data_, nullptr)),
      len_(std::exchange(o.len_, 0)),
      cap_(std::exchange(o.cap_, 0)),
      added_(std::move(o.added_)),
      changed_(std::move(o.changed_)),
      added_summary_(o.added_summary_),
      changed_summary_(o.changed_summary_) {}

Column::~Column() {
  if (!data_) return;
  for (std::size_t i = 0; i < len_; ++i) info_->destroy(get(i));
  ::operator delete(data_, std::align_val_t(info_->align));
}

void Column::grow(std::size_t min_cap) {
  std::size_t cap = std::max<std::size_t>({min_cap, cap_ * 2, 8});
  auto* fresh = static_cast<std::byte*>(::operator new(cap * info_->size, std::align_val_t(info_->align)));
  for (std::size_t i = 0; i < len_; ++i) {
    info_->move(fresh + i * info_->size, get(i));
    info_->destroy(get(i));
  }
  if (data_) ::operator delete(data_, std::align_val_t(info_->align));
  data_ = fresh;
  cap_ = cap;
}

void Column::reserve(std::size_t n) {
  if (n > cap_) grow(n);
  added_.reserve(n);
  changed_.reserve(n);
}

void Column::push_move(void* src, Tick added, Tick changed, Tick now) {
  if (len_ == 0) {
    // An empty column owes nothing to earlier rows: restart its summaries.
    added_summary_ = added;
    changed_summary_ = changed;
  } else {
    raise_summary(added_summary_, added, now);
    raise_summary(changed_summary_, changed, now);
  }
  if (len_ == cap_) grow(len_ + 1);
  info_->move(get(len_), src);
  ++len_;
  added_.push_back(added);
  changed_.push_back(changed);
}

void Column::swap_remove_drop(std::size_t row) noexcept {
  const std::size_t last = len_ - 1;
  info_->destroy(get(row));
  if (row != last) {
    info_->move(get(row), get(last));
    info_->destroy(get(last));
    added_[row] = added_[last];
    changed_[row] = changed_[last];
  }
  added_.pop_back();
  changed_.pop_back();
  --len_;
}

void Column::check_ticks(Tick now) noexcept {
  for (auto& t : added_) t.check_tick(now);
  for (auto& t : changed_) t.check_tick(now);
  added_summary_.check_tick(now);
  changed_summary_.check_tick(now);
}

}  // namespace fw::detail
