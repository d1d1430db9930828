/*
 * Copies the embedded motion table once into typed storage and hands out views of it. Both public
 * functions go through motion_data, so whichever runs first does the size check and the copy.
 */
#include "kelvo/digitaltwin/scan_character/motion_clips.hpp"

#include <cstring>
#include <vector>

#include "fw/core/fatal.hpp"

// The two symbols mark the ends of the table; only the distance between their addresses gives its
// size.
extern "C" const unsigned char kelvo_motion_clips_begin[];
extern "C" const unsigned char kelvo_motion_clips_end[];

namespace kelvo::digitaltwin::scan_character {

namespace {

constexpr std::size_t POSE_KEY_COUNT = 104;

struct MotionData {
  std::array<GaitCycleRecord, 3> cycles{};
  std::vector<PoseKey> keys;
};

const MotionData& motion_data() {
  static const MotionData data = [] {
    const auto size = static_cast<std::size_t>(kelvo_motion_clips_end - kelvo_motion_clips_begin);
    FW_ASSERT(size == 3 * GAIT_CYCLE_BYTES + POSE_KEY_COUNT * POSE_KEY_BYTES,
              "built-in motion clips hold three gait cycles and 104 pose keys");
    MotionData d;
    std::memcpy(d.cycles.data(), kelvo_motion_clips_begin, 3 * GAIT_CYCLE_BYTES);
    d.keys.resize(POSE_KEY_COUNT);
    // The pose keys follow directly after the three cycles.
    std::memcpy(d.keys.data(), kelvo_motion_clips_begin + 3 * GAIT_CYCLE_BYTES, POSE_KEY_COUNT * POSE_KEY_BYTES);
    return d;
  }();
  return data;
}

}  // namespace

ScanGaitClips builtin_gait_clips() { return ScanGaitClips{&motion_data().cycles}; }

ScanPoseLibrary builtin_pose_library() {
  // The spans point into the static vector, which is never resized after it is filled.
  const std::span<const PoseKey> keys(motion_data().keys);
  // Each start is the sum of the counts before it: 0, 32, 56, 68, 92, and 92 + 12 = 104 uses up
  // the keys.
  return ScanPoseLibrary{{keys.subspan(0, 32), 4.6f},
                         {keys.subspan(32, 24), 0.4333333f},
                         {keys.subspan(56, 12), 0.225f},
                         {keys.subspan(68, 24), 0.5666667f},
                         {keys.subspan(92, 12), 0.3f}};
}

}  // namespace kelvo::digitaltwin::scan_character
