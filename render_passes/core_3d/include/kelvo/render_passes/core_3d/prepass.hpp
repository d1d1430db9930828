#pragma once
// The prepass markers and colour targets live with the prepass passes,
// below this module; this header keeps their old place.
#include "kelvo/render_passes/prepass/prepass.hpp"
