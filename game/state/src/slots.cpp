/*
 * Reads and changes shared game slots so that a value and its reset, or a test and its result,
 * belong to one step. drain and replace_selection exchange whole values through take and set and
 * do their other work outside the slot; the other functions work inside its callback.
 */
#include "kelvo/game/state/slots.hpp"

#include <algorithm>

namespace kelvo::game {

// Returns the view as it was, requests included, and clears just the one-shot fields; walk
// direction, flags and map stay.
HudView take_walk_actions(Shared<HudView>& slot) {
  return slot.with([](HudView& v) {
    HudView before = v;
    v.walk_actions = 0;
    v.headlight_request = 0;
    v.turn_signal_request = 0;
    return before;
  });
}

bool drain(Shared<VenueFrontageQueue>& slot, std::map<std::uint32_t, FrontagePicture>& table) {
  VenueFrontageQueue queued = slot.take();
  for (FrontagePicture& p : queued.entries) {
    const std::uint32_t id = p.id;
    table.insert_or_assign(id, std::move(p));
  }
  // Moving from the elements leaves the vector's size unchanged, so this still tells whether
  // something was queued.
  return !queued.entries.empty();
}

bool contains(Shared<VenueFrontageSelection>& slot, std::uint32_t id) {
  return slot.with([&](VenueFrontageSelection& s) { return s.contains(id); });
}

void visit(Shared<VenueFrontageSelection>& slot, const std::function<void(const VenueFrontageSelection&)>& step) {
  slot.with([&](VenueFrontageSelection& s) { step(s); });
}

void replace_selection(Shared<VenueFrontageSelection>& slot, std::span<const std::uint32_t> ids) {
  VenueFrontageSelection next(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(
                                                             std::min(ids.size(), FRONTAGE_SELECTION_LIMIT)));
  slot.set(std::move(next));
}

// Applies the pending changes to the table, but reports just a changed colour of the selected
// model. Repainting it in its present colour gives the default outcome.
PaintOutcome apply_vehicle_paint(Shared<VehiclePaint>& slot, const PaintTarget& target) {
  return slot.with([&](VehiclePaint& pending) -> PaintOutcome {
    if (pending.empty()) return {};
    std::map<std::string, Rgb>& table = *target.paints;
    const std::string* current =
        target.selected < target.model_ids.size() ? &target.model_ids[target.selected] : nullptr;
    auto lookup = [&]() -> std::optional<Rgb> {
      if (!current) return std::nullopt;
      auto it = table.find(*current);
      if (it == table.end()) return std::nullopt;
      return it->second;
    };
    const std::optional<Rgb> before = lookup();
    // Empties the slot before the loop, so changes for unknown models are dropped, not retried.
    VehiclePaint taken = std::exchange(pending, VehiclePaint{});
    for (auto& [id, change] : taken) {
      const bool known =
          std::find(target.model_ids.begin(), target.model_ids.end(), id) != target.model_ids.end();
      if (!known) continue;
      if (change.set) {
        table.insert_or_assign(id, change.colour);
      } else {
        table.erase(id);
      }
    }
    const std::optional<Rgb> after = lookup();
    if (!target.presented || before == after) return {};
    if (!after) return PaintOutcome{.result = PaintResult::Cleared, .colour = {}};
    return PaintOutcome{.result = PaintResult::Set, .colour = *after};
  });
}

void add(Shared<MouseLook>& slot, float dx, float dy) {
  slot.update([&](MouseLook& m) {
    m[0] += dx;
    m[1] += dy;
  });
}

}  // namespace kelvo::game
