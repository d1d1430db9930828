#pragma once
// The framework's scattering medium as the renderer bakes it: each term's
// falloff and phase function evaluated through the framework's medium
// operations, and the check a medium must pass before it is baked (both
// resolutions at least 1 and within the device's 2D texture limit, so the
// texture creation never sees a size it refuses).
//
// Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "fw/scene/atmosphere.hpp"
#include "kelvo/lit_renderer/medium/scattering_medium_luts.hpp"

namespace kelvo::lit_renderer {

ScatteringMediumDescription scattering_medium_description(const fw::ScatteringMedium& medium);

// None when the medium can be baked; otherwise the reason, for one log
// line ("falloff resolution 0 is outside 1..8192").
std::optional<std::string> scattering_medium_refusal(const fw::ScatteringMedium& medium, std::uint32_t max_texture_2d);

}  // namespace kelvo::lit_renderer
