#pragma once
// The anti-aliasing method of a 3D camera and the components it leaves on it.

#include <cstdint>
#include <variant>
#include <vector>

#include "fw/core/text.hpp"
#include "fw/scene/anti_aliasing.hpp"
#include "kelvo/engine/core/quality_profile.hpp"

namespace kelvo::engine {

enum class CameraAntiAliasing : std::uint8_t { Off = 0, Msaa4 = 1, Fxaa = 2, Smaa = 3, Taa = 4 };
FW_ENUM_NAMES(CameraAntiAliasing, Off, Msaa4, Fxaa, Smaa, Taa)

// Marker: the camera takes its CameraAntiAliasing from the applied profile.
struct ProfileAntiAliasing {};

// Eco Fxaa, Balanced Smaa, Power and Ultra Msaa4.
CameraAntiAliasing profile_anti_aliasing(QualityProfile applied);

// Sample count of the camera's multisample component (owned by the render
// core's views; the values match its Off = 1, Sample4 = 4).
enum class MsaaSamples : std::uint8_t { Off = 1, Sample2 = 2, Sample4 = 4, Sample8 = 8 };

// Camera components the anti-aliasing step removes or inserts.
enum class AaComponent : std::uint8_t { Fxaa, Smaa, TemporalAntiAliasing, TemporalJitter, MipBias, Msaa };

struct RemoveAaComponents {
  std::vector<AaComponent> components;  // removed together
};
using InsertAaComponent = std::variant<MsaaSamples, fw::Fxaa, fw::Smaa, fw::TemporalAntiAliasing>;
using AaCommand = std::variant<RemoveAaComponents, InsertAaComponent>;

// The commands `apply_camera_anti_aliasing` queues, in order, for a camera
// whose CameraAntiAliasing was added or changed.
std::vector<AaCommand> camera_anti_aliasing_commands(CameraAntiAliasing method);

}  // namespace kelvo::engine
