/*
 * Folds each frame's raw input messages into state that other systems can poll. The keyboard,
 * mouse button and touch systems share one pattern: drop the last frame's just-states, apply the
 * messages in order, then mark the resource changed. The mouse motion and wheel systems instead
 * sum the frame's deltas from zero and write only when the result differs. Gamepad state lives in
 * a component per entity, so its system takes the whole World and keeps its own message cursors.
 * The build functions at the end register the messages, resources and systems in PreUpdate.
 */
#include <algorithm>
#include <cmath>

#include "fw/ecs/function_system.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/input/input_plugin.hpp"

namespace fw {

void keyboard_input_system(ResMut<ButtonInput<KeyCode>> keys, MessageReader<KeyboardInput> input,
                           MessageReader<KeyboardFocusLost> focus_lost) {
  ButtonInput<KeyCode>& k = keys.bypass_change_detection();
  k.clear();
  for (const KeyboardInput& e : input.read()) {
    // The repeat flag is not consulted: press() ignores a key that is already held, so auto-repeat
    // adds no second just-press.
    if (e.state == ButtonState::Pressed) {
      k.press(e.key_code);
    } else {
      k.release(e.key_code);
    }
  }
  // After the frame's own messages: a key-up that lands in another window
  // would otherwise leave the key held forever.
  if (!focus_lost.is_empty()) {
    // Consumes the loss so that the next run does not act on it again. A key pressed in this same
    // frame ends up just pressed, just released and not held.
    focus_lost.clear();
    k.release_all();
  }
  // Marked on every run, with or without messages, because clearing the just-states may itself
  // have altered the resource.
  keys.set_changed();
}

// Same order of steps as the keyboard system, but without focus handling: a button stays held
// until its own release message arrives.
void mouse_button_input_system(ResMut<ButtonInput<MouseButton>> buttons, MessageReader<MouseButtonInput> input) {
  ButtonInput<MouseButton>& b = buttons.bypass_change_detection();
  b.clear();
  for (const MouseButtonInput& e : input.read()) {
    if (e.state == ButtonState::Pressed) {
      b.press(e.button);
    } else {
      b.release(e.button);
    }
  }
  buttons.set_changed();
}

void accumulate_mouse_motion_system(MessageReader<MouseMotion> motion, ResMut<AccumulatedMouseMotion> acc) {
  // Starting from zero makes a frame without messages replace the previous sum with zero. Deltas
  // (1, 2) and (0.5, -1) give (1.5, 1).
  Vec2 sum{};
  for (const MouseMotion& m : motion.read()) sum += m.delta;
  // Writes only on a difference, so a mouse at rest does not flag the resource as changed frame
  // after frame.
  acc.set_if_neq(AccumulatedMouseMotion{sum});
}

void accumulate_mouse_scroll_system(MessageReader<MouseWheel> wheel, ResMut<AccumulatedMouseScroll> acc) {
  AccumulatedMouseScroll out;
  // Carries the last unit over, so that in a frame without wheel messages the delta returns to
  // zero but the unit does not count as a difference.
  out.unit = acc->unit;
  for (const MouseWheel& w : wheel.read()) {
    out.unit = w.unit;
    out.delta += Vec2{w.x, w.y};
  }
  // After a notch of (0, 1), the first quiet frame differs and writes (0, 0); the next one
  // compares equal and leaves the resource untouched.
  if (out.delta != acc->delta || out.unit != acc->unit) acc.write() = out;
}

void Touches::process_touch_event(const TouchInput& e) {
  auto find_mut = [](std::vector<Touch>& v, std::uint64_t id) -> std::vector<Touch>::iterator {
    return std::find_if(v.begin(), v.end(), [&](const Touch& t) { return t.id == id; });
  };
  switch (e.phase) {
    case TouchPhase::Started: {
      // Start, previous and current positions are equal here, so delta() and distance() are both
      // zero for a touch that has just begun.
      const Touch t{.id = e.id,
                    .start_position = e.position,
                    .start_force = e.force,
                    .previous_position = e.position,
                    .previous_force = e.force,
                    .position = e.position,
                    .force = e.force};
      auto it = find_mut(pressed_, e.id);
      if (it != pressed_.end()) {
        *it = t;  // an id reused without an end: the new touch wins
      } else {
        pressed_.push_back(t);
      }
      just_pressed_.push_back(t);
      break;
    }
    case TouchPhase::Moved: {
      auto it = find_mut(pressed_, e.id);
      if (it == pressed_.end()) break;  // a move of a touch we never saw start
      it->previous_position = it->position;
      it->previous_force = it->force;
      it->position = e.position;
      it->force = e.force;
      break;
    }
    case TouchPhase::Ended:
    case TouchPhase::Canceled: {
      auto it = find_mut(pressed_, e.id);
      Touch t;
      if (it != pressed_.end()) {
        // Copied before the erase, which invalidates the iterator; the copy keeps the start
        // position that distance() needs.
        t = *it;
        pressed_.erase(it);
      } else {
        t.id = e.id;
        // An end or cancel with no known start is still reported. Its start is the end position,
        // so distance() is zero.
        t.start_position = e.position;
      }
      t.previous_position = t.position;
      t.position = e.position;
      t.force = e.force;
      (e.phase == TouchPhase::Ended ? just_released_ : just_canceled_).push_back(t);
      break;
    }
  }
}

// Has to run before the frame's events are processed, otherwise it would wipe the starts and ends
// they record.
void Touches::update() {
  just_pressed_.clear();
  just_released_.clear();
  just_canceled_.clear();
  // A touch that gets no event this frame then has a delta() of zero, while its start position
  // stays as it was.
  for (Touch& t : pressed_) {
    t.previous_position = t.position;
    t.previous_force = t.force;
  }
}

void touch_screen_input_system(ResMut<Touches> touches, MessageReader<TouchInput> input) {
  Touches& t = touches.bypass_change_detection();
  t.update();
  for (const TouchInput& e : input.read()) t.process_touch_event(e);
  touches.set_changed();
}

// ---- gamepads ----

namespace {
// A reading that is not finite carries no position: an infinite one is a
// driver fault, not full deflection, and must not keep a pad from counting
// as idle. Only finite readings saturate.
float clean_reading(float v, float lo) noexcept {
  // Tested before the clamp because NaN compares false against both bounds and would pass through
  // it unchanged.
  if (!std::isfinite(v)) return 0.0f;
  // Axes pass -1 as the lower bound and buttons 0, so -2.5 becomes -1 for an axis and 0 for a
  // button.
  return std::clamp(v, lo, 1.0f);
}
}  // namespace

// Keeps at most one entry per input, overwriting in place so the order of first readings is kept.
// Axes and buttons share the list without clashing, since variants holding different alternatives
// never compare equal.
void GamepadAnalog::set(GamepadInput input, float value) {
  value = clean_reading(value, -1.0f);
  for (auto& [k, v] : values_) {
    if (k == input) {
      v = value;
      return;
    }
  }
  values_.emplace_back(input, value);
}

std::optional<float> GamepadAnalog::get(GamepadInput input) const {
  for (const auto& [k, v] : values_)
    if (k == input) return v;
  // Empty means never reported, which callers can tell apart from a reading of 0.
  return std::nullopt;
}

void GamepadAnalog::remove(GamepadInput input) {
  std::erase_if(values_, [&](const auto& kv) { return kv.first == input; });
}

Vec2 Gamepad::left_stick() const {
  // An axis that has not reported yet counts as centred.
  return {analog.get(GamepadAxis::of(GamepadAxisKind::LeftStickX)).value_or(0.0f),
          analog.get(GamepadAxis::of(GamepadAxisKind::LeftStickY)).value_or(0.0f)};
}
Vec2 Gamepad::right_stick() const {
  return {analog.get(GamepadAxis::of(GamepadAxisKind::RightStickX)).value_or(0.0f),
          analog.get(GamepadAxis::of(GamepadAxisKind::RightStickY)).value_or(0.0f)};
}

namespace {
// Read positions kept as a resource between runs, one per message type, since the system below
// takes a World rather than MessageReader parameters.
struct GamepadCursors {
  MessageCursor<GamepadConnectionEvent> connections;
  MessageCursor<RawGamepadButtonChangedEvent> buttons;
  MessageCursor<RawGamepadAxisChangedEvent> axes;
};
}  // namespace

// Connections go first, so a button or axis message sent in the same frame as the connection finds
// its component. Order holds within a message type, not across types: a disconnect also drops that
// frame's button changes.
void gamepad_event_processing_system(World& world) {
  if (!world.contains_resource<GamepadCursors>()) world.insert_resource(GamepadCursors{});
  const GamepadButtonSettings settings =
      world.get_resource<GamepadButtonSettings>() ? world.resource<GamepadButtonSettings>() : GamepadButtonSettings{};
  // Just-states last one frame.
  {
    auto q = world.query<Entity, With<Gamepad>>();
    std::vector<Entity> all;
    for (TableId tid : q.matched_tables()) {
      const auto& table = world.table(tid);
      all.insert(all.end(), table.entities.begin(), table.entities.end());
    }
    // Change detection is bypassed, so an idle pad is not flagged as changed merely because its
    // just-states were cleared.
    for (Entity e : all)
      if (auto g = world.get_mut<Gamepad>(e)) g->bypass_change_detection().digital.clear();
  }
  GamepadCursors& cursors = world.resource_mut<GamepadCursors>().bypass_change_detection();
  if (const auto* m = world.get_resource<Messages<GamepadConnectionEvent>>()) {
    // Copied out first, so that no read of the message resource is in progress while insert and
    // remove change the world.
    std::vector<GamepadConnectionEvent> events;
    for (const auto& e : cursors.connections.read(*m)) events.push_back(e);
    for (auto& e : events) {
      if (!world.is_alive(e.gamepad)) continue;
      if (const auto* c = std::get_if<GamepadConnected>(&e.connection)) {
        // Built from scratch: no held button or analog reading from an earlier connection is
        // carried over.
        Gamepad pad;
        pad.name = c->name;
        pad.vendor_id = c->vendor_id;
        pad.product_id = c->product_id;
        world.insert(e.gamepad, std::move(pad));
      } else {
        // Held buttons vanish with the component, without a just-released state.
        world.remove<Gamepad>(e.gamepad);
      }
    }
  }
  if (const auto* m = world.get_resource<Messages<RawGamepadButtonChangedEvent>>()) {
    std::vector<RawGamepadButtonChangedEvent> events;
    for (const auto& e : cursors.buttons.read(*m)) events.push_back(e);
    for (const auto& e : events) {
      auto g = world.get_mut<Gamepad>(e.gamepad);
      // Also drops changes for a pad whose disconnect was applied above.
      if (!g) continue;
      Gamepad& pad = g->write();
      const float v = clean_reading(e.value, 0.0f);
      pad.analog.set(e.button, v);
      // With the defaults, 0.8 presses, a drop to 0.7 changes nothing, and 0.65 or less releases.
      // A reading that is not finite has become 0 by now and so releases.
      if (v >= settings.press_threshold) {
        pad.digital.press(e.button);
      } else if (v <= settings.release_threshold) {
        pad.digital.release(e.button);
      }
    }
  }
  if (const auto* m = world.get_resource<Messages<RawGamepadAxisChangedEvent>>()) {
    std::vector<RawGamepadAxisChangedEvent> events;
    for (const auto& e : cursors.axes.read(*m)) events.push_back(e);
    for (const auto& e : events) {
      // The raw value is passed on as it is; set() does the clamping to -1..1.
      if (auto g = world.get_mut<Gamepad>(e.gamepad)) g->write().analog.set(e.axis, e.value);
    }
  }
}

// ---- plugins ----

void InputPlugin::build(App& app) {
  app.add_message<KeyboardInput>()
      .add_message<KeyboardFocusLost>()
      .add_message<MouseButtonInput>()
      .add_message<MouseMotion>()
      .add_message<MouseWheel>()
      .add_message<TouchInput>()
      .init_resource<ButtonInput<KeyCode>>()
      .init_resource<ButtonInput<MouseButton>>()
      .init_resource<AccumulatedMouseMotion>()
      .init_resource<AccumulatedMouseScroll>()
      .init_resource<Touches>();
  // Each of these systems reads its own messages and writes a different resource, so the result
  // does not depend on their order within the set.
  app.add_systems(PreUpdate{}, systems(system("fw::keyboard_input_system", &keyboard_input_system),
                                       system("fw::mouse_button_input_system", &mouse_button_input_system),
                                       system("fw::accumulate_mouse_motion_system", &accumulate_mouse_motion_system),
                                       system("fw::accumulate_mouse_scroll_system", &accumulate_mouse_scroll_system),
                                       system("fw::touch_screen_input_system", &touch_screen_input_system))
                                   .in_set(label<InputSystems>()));
}

void GamepadPlugin::build(App& app) {
  // The settings resource is a copy of the plugin's field taken here; the processing system reads
  // the resource, not the plugin.
  app.add_message<GamepadConnectionEvent>()
      .add_message<RawGamepadButtonChangedEvent>()
      .add_message<RawGamepadAxisChangedEvent>()
      .insert_resource(button_settings);
  app.add_systems(PreUpdate{}, SystemConfigs(system("fw::gamepad_event_processing_system",
                                                    &gamepad_event_processing_system))
                                   .in_set(label<InputSystems>()));
}

}  // namespace fw
