#pragma once
// Double-buffered messages. A message written in frame N is readable through
// the end of frame N+1: update() (run once per frame in First) drops the older
// buffer and starts a new one. Readers keep their own cursor, so each sees
// every message once.
//
// Threads: one writer or reader at a time, as for any resource. Cost: a
// write is a vector push; reading walks the messages after the cursor. A
// reference to a message is good until the next write or update (the
// buffers are vectors that grow and are recycled).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace fw {

struct MessageId {
  std::uint64_t id = 0;
  friend constexpr auto operator<=>(MessageId, MessageId) = default;
};

template <class T>
class Messages {
public:
  struct Instance {
    T message;
    MessageId id;
  };

  MessageId write(T m) {
    const MessageId id{count_++};
    newer_.push_back(Instance{std::move(m), id});
    return id;
  }
  template <class R>
  MessageId write_batch(R&& range) {
    MessageId last{count_};
    for (auto&& m : range) last = write(T(std::forward<decltype(m)>(m)));
    return last;
  }
  MessageId write_default() { return write(T{}); }

  // Swaps the buffers: the older one is dropped.
  void update() {
    std::swap(older_, newer_);
    newer_.clear();
  }
  void clear() {
    older_.clear();
    newer_.clear();
  }
  bool empty() const noexcept { return older_.empty() && newer_.empty(); }
  std::size_t len() const noexcept { return older_.size() + newer_.size(); }
  std::uint64_t next_id() const noexcept { return count_; }
  std::uint64_t oldest_id() const noexcept {
    if (!older_.empty()) return older_.front().id.id;
    if (!newer_.empty()) return newer_.front().id.id;
    return count_;
  }
  const std::vector<Instance>& older() const noexcept { return older_; }
  const std::vector<Instance>& newer() const noexcept { return newer_; }

private:
  std::vector<Instance> older_;
  std::vector<Instance> newer_;
  std::uint64_t count_ = 0;
};

// The unread messages of one reader, in write order.
template <class T>
class MessageRange {
public:
  class iterator {
  public:
    using value_type = T;
    iterator(const Messages<T>* m, int buf, std::size_t i) : m_(m), buf_(buf), i_(i) { settle(); }
    const T& operator*() const { return (buf_ == 0 ? m_->older() : m_->newer())[i_].message; }
    const T* operator->() const { return &**this; }
    iterator& operator++() {
      ++i_;
      settle();
      return *this;
    }
    bool operator==(const iterator& o) const { return buf_ == o.buf_ && i_ == o.i_; }

  private:
    void settle() {
      if (buf_ == 0 && i_ >= m_->older().size()) {
        buf_ = 1;
        i_ = 0;
      }
    }
    friend class MessageRange;
    const Messages<T>* m_;
    int buf_;
    std::size_t i_;
  };

  MessageRange(const Messages<T>* m, std::uint64_t from) : m_(m), from_(from) {}
  iterator begin() const {
    const auto& o = m_->older();
    const auto& n = m_->newer();
    const std::uint64_t o_start = o.empty() ? 0 : o.front().id.id;
    const std::uint64_t n_start = n.empty() ? m_->next_id() : n.front().id.id;
    if (!o.empty() && from_ < o_start + o.size()) {
      return iterator(m_, 0, from_ > o_start ? static_cast<std::size_t>(from_ - o_start) : 0);
    }
    const std::size_t skip = from_ > n_start ? static_cast<std::size_t>(from_ - n_start) : 0;
    return iterator(m_, 1, std::min(skip, n.size()));
  }
  iterator end() const { return iterator(m_, 1, m_->newer().size()); }
  std::size_t size() const {
    std::size_t n = 0;
    for (auto it = begin(); it != end(); ++it) ++n;
    return n;
  }

private:
  const Messages<T>* m_;
  std::uint64_t from_;
};

// A reader's position, as a plain value that code can keep anywhere.
template <class T>
class MessageCursor {
public:
  // Returns the unread messages and marks them read.
  MessageRange<T> read(const Messages<T>& m) {
    const std::uint64_t from = std::max(last_, m.oldest_id());
    last_ = m.next_id();
    return MessageRange<T>(&m, from);
  }
  std::size_t len(const Messages<T>& m) const {
    const std::uint64_t from = std::max(last_, m.oldest_id());
    return static_cast<std::size_t>(m.next_id() - from);
  }
  bool is_empty(const Messages<T>& m) const { return len(m) == 0; }
  void clear(const Messages<T>& m) { last_ = m.next_id(); }

private:
  std::uint64_t last_ = 0;
};

}  // namespace fw
