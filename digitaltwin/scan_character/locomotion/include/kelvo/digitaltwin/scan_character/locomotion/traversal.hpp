#pragma once
// The 1.65 s move over an obstacle: take-off, a tucked flight, a landing on
// the hands, a forward roll and a settle back into the pose it began from.

#include <cstdint>

#include "kelvo/digitaltwin/scan_character/body.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/pose.hpp"

namespace kelvo::digitaltwin::scan_character {

struct TraversalSample {
  float progress = 0.0f;  // within the phase, 0..1
  std::uint8_t phase = 0;  // 0 take-off, 1 flight, 2 landing, 3 roll, 4 settle, 5 done
  friend bool operator==(const TraversalSample&, const TraversalSample&) = default;
};

inline constexpr std::uint8_t TRAVERSAL_DONE = 5;

// Where `elapsed` seconds fall on the timeline. From 1.6499999 s on, and for
// a non-finite time, the move is done (phase 5, progress 1).
TraversalSample traversal_sample(float elapsed) noexcept;

// The pose at `elapsed` with side value `side` (+-1), crossfading from and
// back to `current`; the input pose once done.
Pose traversal_pose(const BodyProxies& proxies, float elapsed, float side, float sole_height,
                    const Pose& current) noexcept;

}  // namespace kelvo::digitaltwin::scan_character
