#pragma once
// The game's built-in motion data: three gait cycles (walk, run, sprint)
// and five pose clips (idle 32 keys over 4.6 s, standing flight 24 over
// 0.4333333 s, standing landing 12 over 0.225 s, running flight 24 over
// 0.5666667 s, running landing 12 over 0.3 s). Read once, on first use,
// from the embedded table into lists that live for the whole run; a table
// of the wrong size stops the program.

#include "kelvo/digitaltwin/scan_character/locomotion/gait.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/keyframe_poses.hpp"

namespace kelvo::digitaltwin::scan_character {

ScanGaitClips builtin_gait_clips();
ScanPoseLibrary builtin_pose_library();

}  // namespace kelvo::digitaltwin::scan_character
