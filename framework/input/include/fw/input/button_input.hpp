#pragma once
// Pressed / just-pressed / just-released state of a set of buttons. The input
// systems clear the just-states once per frame before applying the frame's
// messages, so a tap that goes down and up within one frame reads as both
// just pressed and just released, and not pressed.
//
// Sets are small (a handful of held keys), so they are insertion-ordered
// vectors: iteration order is the order of the presses, never a hash order.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace fw {

template <class T>
class ButtonInput {
public:
  // Registers a press; just_pressed only when it was not already held.
  void press(T input) {
    if (!contains(pressed_, input)) {
      pressed_.push_back(input);
      add(just_pressed_, input);
    }
  }
  // Registers a release; just_released only when it was held.
  void release(T input) {
    if (erase(pressed_, input)) add(just_released_, input);
  }
  void release_all() {
    for (const T& t : pressed_) add(just_released_, t);
    pressed_.clear();
  }

  bool pressed(T input) const { return contains(pressed_, input); }
  bool any_pressed(std::initializer_list<T> inputs) const {
    return std::any_of(inputs.begin(), inputs.end(), [&](const T& t) { return pressed(t); });
  }
  bool all_pressed(std::initializer_list<T> inputs) const {
    return std::all_of(inputs.begin(), inputs.end(), [&](const T& t) { return pressed(t); });
  }
  bool just_pressed(T input) const { return contains(just_pressed_, input); }
  bool any_just_pressed(std::initializer_list<T> inputs) const {
    return std::any_of(inputs.begin(), inputs.end(), [&](const T& t) { return just_pressed(t); });
  }
  bool just_released(T input) const { return contains(just_released_, input); }
  bool any_just_released(std::initializer_list<T> inputs) const {
    return std::any_of(inputs.begin(), inputs.end(), [&](const T& t) { return just_released(t); });
  }

  // Consumes one just-state; returns whether it was set.
  bool clear_just_pressed(T input) { return erase(just_pressed_, input); }
  bool clear_just_released(T input) { return erase(just_released_, input); }
  // Forgets one button entirely (no release is reported).
  void reset(T input) {
    erase(pressed_, input);
    erase(just_pressed_, input);
    erase(just_released_, input);
  }
  void reset_all() {
    pressed_.clear();
    just_pressed_.clear();
    just_released_.clear();
  }
  // Clears the just-states; run once per frame by the input systems.
  void clear() {
    just_pressed_.clear();
    just_released_.clear();
  }

  const std::vector<T>& get_pressed() const noexcept { return pressed_; }
  const std::vector<T>& get_just_pressed() const noexcept { return just_pressed_; }
  const std::vector<T>& get_just_released() const noexcept { return just_released_; }

private:
  static bool contains(const std::vector<T>& v, const T& t) { return std::find(v.begin(), v.end(), t) != v.end(); }
  static void add(std::vector<T>& v, const T& t) {
    if (!contains(v, t)) v.push_back(t);
  }
  static bool erase(std::vector<T>& v, const T& t) {
    auto it = std::find(v.begin(), v.end(), t);
    if (it == v.end()) return false;
    v.erase(it);
    return true;
  }

  std::vector<T> pressed_, just_pressed_, just_released_;
};

enum class ButtonState : std::uint8_t { Pressed, Released };

}  // namespace fw
