#pragma once
// The player's car and the peers' cars in the running game: vehicle
// assembly on the city-mesh parts, the dented body, the nitro jets, the
// lamp finishes, the peers' part finishing and signal blink, and tire
// smoke; each a system for its composition row.

#include <cstdint>
#include <optional>
#include <string_view>

#include "fw/app.hpp"
#include "kelvo/game/app/composition.hpp"

namespace kelvo::game {

// The frames at which the current car was mounted and presented (stage 4),
// for the run summary; kept by the assembly row's system.
struct VehicleRunStats {
  std::optional<std::uint32_t> mounted_frame;
  std::optional<std::uint32_t> presented_frame;
};

// The system of a vehicle, nitro or tire-smoke row; absent for other names.
app::SystemSource find_vehicle_system(std::string_view name);

// "kelvo_game: vehicle: ..." - the mounted model, its presentation and
// paint, and what hangs under the car visual.
void print_vehicle_summary(fw::App& app);

}  // namespace kelvo::game
