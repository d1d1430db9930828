/*
 * Validates binding sets and gives game code its access to action states by name. A set passes
 * through validation before a Controls is built from it, and each action then gets a zero state
 * under the same name. The per-frame update fills those states; the take functions consume presses
 * and movement from them, so a second reader of the same Controls does not see what the first has
 * taken. Unknown names yield zero values or false instead of an error.
 */
#include "kelvo/engine/controls/controls.hpp"

#include <cmath>

namespace kelvo::engine::controls {

namespace {

// Decodes one UTF-8 sequence at `i`; nullopt on malformed input. Names are
// checked for C0 and C1 control characters, and C1 controls (U+0080..U+009F)
// are two-byte sequences, so the whole name has to be decoded.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) {
  // Needs i < s.size(). On success i moves past the sequence; on failure it stays where it was.
  const auto b0 = static_cast<unsigned char>(s[i]);
  // The leading bits give the length; 0 marks a stray continuation byte or an invalid lead byte.
  // For example 0xC2 shifted right by 5 is 0x6, so the sequence has two bytes.
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) return std::nullopt;
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: C2 85 starts as 0x02 and becomes 0x85, a C1 control
    // that the name check rejects.
    cp = (cp << 6) | (b & 0x3F);
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

bool name_ok(std::string_view name) {
  // The limit counts bytes, not characters, so names outside ASCII reach it sooner.
  if (name.empty() || name.size() > ActionBindings::MAX_NAME_BYTES) return false;
  for (std::size_t i = 0; i < name.size();) {
    const auto cp = next_code_point(name, i);
    // A std::string may hold bytes that are not UTF-8; such a name cannot be
    // shown or matched reliably, so it fails the name check too.
    if (!cp) return false;
    if (*cp <= 0x1F || (*cp >= 0x7F && *cp <= 0x9F)) return false;
  }
  return true;
}

// Staying below 0.95 keeps the divisor 1 - dead_zone in rescale_dead_zone well above zero. The
// isfinite test comes first to reject NaN and infinity.
bool dead_zone_ok(float dz) { return std::isfinite(dz) && dz >= 0.0f && dz < 0.95f; }
// Negative scales are allowed and reverse the direction.
bool scale_ok(float s) { return std::isfinite(s) && std::fabs(s) <= 100.0f; }

// Checks only the limits inside one binding; whether its kind fits the action is left to
// validate_bindings.
std::optional<std::string_view> own_check(const InputBinding& b) {
  if (const auto* c = std::get_if<ChordBinding>(&b))
    if (c->sources.empty() || c->sources.size() > ActionBindings::MAX_CHORD_SOURCES) return ERR_CHORD_SIZE;
  if (const auto* a = std::get_if<AnalogAxisBinding>(&b))
    if (!dead_zone_ok(a->dead_zone)) return ERR_DEAD_ZONE;
  if (const auto* a = std::get_if<AnalogStickBinding>(&b))
    if (!dead_zone_ok(a->dead_zone)) return ERR_DEAD_ZONE;
  if (const auto* a = std::get_if<AnalogButtonBinding>(&b))
    if (!dead_zone_ok(a->dead_zone)) return ERR_DEAD_ZONE;
  if (const auto* p = std::get_if<PointerMotionBinding>(&b))
    if (!scale_ok(p->scale_x) || !scale_ok(p->scale_y)) return ERR_POINTER_SENSITIVITY;
  if (const auto* w = std::get_if<WheelBinding>(&b))
    if (!scale_ok(w->scale_x) || !scale_ok(w->scale_y)) return ERR_POINTER_SENSITIVITY;
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> validate_bindings(const ActionBindings& set) {
  if (set.version != ActionBindings::VERSION || set.actions.size() > ActionBindings::MAX_ACTIONS)
    return ERR_VERSION_BUDGET;
  // Actions are visited in name order and bindings in list order, so the same faulty set gives the
  // same message each time. An action with no bindings is valid.
  for (const auto& [name, spec] : set.actions) {
    if (!name_ok(name) || spec.bindings.size() > ActionBindings::MAX_BINDINGS) return ERR_NAME_BINDING_BUDGET;
    for (const InputBinding& b : spec.bindings) {
      // A binding's own limits come before its kind, so a wrong dead zone on a mismatched action
      // reports the dead zone.
      if (auto err = own_check(b)) return err;
      if (binding_kind(b) != spec.kind) return ERR_TYPE_MISMATCH;
    }
  }
  return std::nullopt;
}

fw::Expected<Controls, std::string> Controls::make(ActionBindings bindings) {
  if (auto err = validate_bindings(bindings)) return fw::unexpected(std::string(*err));
  Controls c;
  // States are created before the set is moved from, as the names are read from it. Creating them
  // here lets every action be read before the first update.
  for (const auto& entry : bindings.actions) c.states.emplace(entry.first, ActionState{});
  c.bindings = std::move(bindings);
  return c;
}

ActionState Controls::action(std::string_view name) const {
  auto it = states.find(name);
  return it == states.end() ? ActionState{} : it->second;
}

// Each call takes one press, so two presses counted since the last call need two calls to use up.
bool Controls::take_press(std::string_view name) {
  auto it = states.find(name);
  if (it == states.end() || it->second.presses == 0) return false;
  --it->second.presses;
  return true;
}

// Only Delta actions accumulate, so for other kinds this returns zero; their current value is read
// through action.
fw::Vec2 Controls::take_axis(std::string_view name) {
  auto it = states.find(name);
  if (it == states.end()) return {};
  const fw::Vec2 out = it->second.accumulated;
  it->second.accumulated = {};
  return out;
}

// just_pressed and just_released are not touched, and the next update recomputes them.
void Controls::clear_pending() {
  for (auto& entry : states) {
    entry.second.presses = 0;
    entry.second.releases = 0;
    entry.second.accumulated = {};
  }
}

}  // namespace kelvo::engine::controls
