#pragma once
// The list of objects changed since the step last looked. An object is in
// the list at most once: its change flags carry an in-list bit (0x01),
// set at the moment the handle is appended. The step consumes the list and
// clears the flags of the objects still live.

#include <cstdint>
#include <utility>
#include <vector>

namespace kelvo::physics {

inline constexpr std::uint32_t IN_MODIFIED_LIST = 0x01;

template <class H>
class ModifiedHandles {
public:
  // Appends the handle unless the object's in-list bit is already set.
  template <class T>
  void push_unflagged(H h, T& object) {
    if ((object.changes & IN_MODIFIED_LIST) != 0) return;
    object.changes |= IN_MODIFIED_LIST;
    handles_.push_back(h);
  }
  // For an object whose in-list bit was set by the caller.
  void push_flagged(H h) { handles_.push_back(h); }

  const std::vector<H>& handles() const { return handles_; }
  std::size_t size() const { return handles_.size(); }
  bool empty() const { return handles_.empty(); }
  // Hands the list over and leaves it empty (its storage goes with it).
  std::vector<H> take() { return std::exchange(handles_, {}); }
  void clear() { handles_.clear(); }
  // Returns taken storage (emptied) when the list is still empty, so a
  // caller that takes the list every step does not allocate every step.
  void give_back(std::vector<H>&& storage) {
    if (!handles_.empty() || storage.capacity() <= handles_.capacity()) return;
    storage.clear();
    handles_ = std::move(storage);
  }

private:
  std::vector<H> handles_;
};

}  // namespace kelvo::physics
