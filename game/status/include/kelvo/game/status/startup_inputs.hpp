#pragma once
// What the start-up, streaming and travel keys of the status report read:
// the start-up gate, the city ground's loading figures and the city-travel
// request. Plain data filled each report from the owners that exist; an
// owner the game does not have yet leaves its members at these defaults
// (nothing loaded, nothing pending, no gate).

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "fw/math/vec3.hpp"
#include "kelvo/game/world/city_ground.hpp"

namespace kelvo::game::status {

// The gate value at which start-up is complete.
inline constexpr std::uint8_t GATE_READY = 4;

struct StartupInputs {
  // The shared start-up byte; null while the game has none (it then reads
  // 0 and is never written).
  std::atomic<std::uint8_t>* gate = nullptr;
  bool start_ready = false;  // the cell under the start point has loaded
  // Whether the cell under the point is loaded and the four probes around
  // it pass; empty: never clear. Called at most once a frame, and not at
  // all while the gate is ready or the start point is not loaded.
  std::function<bool(const fw::Vec3&)> clear_around;
  bool start_area_failed = false;
  std::uint64_t cells_ready = 0;    // cell map entries whose mesh is uploaded
  std::uint64_t cell_entries = 0;   // all cell map entries
  std::uint64_t pending_cells = 0;  // cell requests not yet in the map
  std::uint64_t total_cells = 0;    // cells in the catalog
  std::uint64_t detail_cells = 0;
  std::uint64_t districts_ready = 0;
  std::uint64_t total_districts = 0;
  std::uint64_t district_cells = 0;  // entries of the detail-district map
  std::uint64_t district_bytes = 0;  // bytes of loaded district detail
  // City travel.
  bool travel_pending = false;
  std::optional<std::uint8_t> travel_gate;  // the completion gate, while one exists
  bool travel_failed = false;
};

// The point the streets must be clear around before the gate moves: the
// city's start point.
inline constexpr fw::Vec3 START_POINT = world::START_POINT;

}  // namespace kelvo::game::status
