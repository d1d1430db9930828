/*
 * Supplies the action kind that belongs to each binding type and builds the built-in binding set.
 * The kind mapping is what validation compares with an action's declared kind, so the bindings and
 * the kind given in each default action have to agree. Both functions are free of shared state,
 * and each call to the defaults returns a fresh set that the caller may edit.
 */
#include "kelvo/engine/controls/action_bindings.hpp"

namespace kelvo::engine::controls {

namespace {

// Merges several lambdas into one callable whose overloads std::visit picks from by the type held
// in the variant.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

// There is no catch-all lambda, so a new alternative in InputBinding does not compile until its
// kind is chosen here.
ActionKind binding_kind(const InputBinding& binding) {
  return std::visit(Overload{
                        [](const ButtonBinding&) { return ActionKind::Button; },
                        [](const ChordBinding&) { return ActionKind::Button; },
                        [](const ButtonAxisBinding&) { return ActionKind::Scalar; },
                        [](const ButtonPadBinding&) { return ActionKind::AxisPair; },
                        [](const AnalogAxisBinding&) { return ActionKind::Scalar; },
                        [](const AnalogStickBinding&) { return ActionKind::AxisPair; },
                        [](const AnalogButtonBinding&) { return ActionKind::Scalar; },
                        [](const PointerMotionBinding&) { return ActionKind::Delta; },
                        [](const WheelBinding&) { return ActionKind::Delta; },
                    },
                    binding);
}

ActionBindings ActionBindings::defaults() {
  using fw::GamepadAxis;
  using fw::GamepadAxisKind;
  using fw::GamepadButton;
  using fw::GamepadButtonKind;
  using fw::KeyCode;
  ActionBindings b;
  // The four sources are given in the order left, right, down, up, so W is the positive y
  // direction. The keys and the stick are alternatives: the longest vector wins, they are not
  // added.
  b.actions["move"] = ActionSpec{
      .bindings = {ButtonPadBinding{KeyCode::KeyA, KeyCode::KeyD, KeyCode::KeyS, KeyCode::KeyW},
                   ButtonPadBinding{KeyCode::ArrowLeft, KeyCode::ArrowRight, KeyCode::ArrowDown, KeyCode::ArrowUp},
                   AnalogStickBinding{GamepadAxis::of(GamepadAxisKind::LeftStickX),
                                      GamepadAxis::of(GamepadAxisKind::LeftStickY), 0.15f, false}},
      .kind = ActionKind::AxisPair};
  // The final true inverts y, so pushing the right stick up gives a negative y, unlike the left
  // stick in "move".
  b.actions["look_rate"] = ActionSpec{
      .bindings = {AnalogStickBinding{GamepadAxis::of(GamepadAxisKind::RightStickX),
                                      GamepadAxis::of(GamepadAxisKind::RightStickY), 0.15f, true}},
      .kind = ActionKind::AxisPair};
  // The scale multiplies the frame's motion: 100 units of pointer travel give 0.3.
  b.actions["look_delta"] = ActionSpec{.bindings = {PointerMotionBinding{0.003f, 0.003f}}, .kind = ActionKind::Delta};
  b.actions["zoom"] = ActionSpec{.bindings = {WheelBinding{1.0f, 1.0f}}, .kind = ActionKind::Delta};
  b.actions["jump"] = ActionSpec{
      .bindings = {ButtonBinding{KeyCode::Space}, ButtonBinding{GamepadButton::of(GamepadButtonKind::South)}},
      .kind = ActionKind::Button};
  b.actions["interact"] = ActionSpec{
      .bindings = {ButtonBinding{KeyCode::KeyE}, ButtonBinding{GamepadButton::of(GamepadButtonKind::West)}},
      .kind = ActionKind::Button};
  b.actions["aim"] = ActionSpec{.bindings = {ButtonBinding{fw::MouseButton::Right}}, .kind = ActionKind::Button};
  return b;
}

}  // namespace kelvo::engine::controls
