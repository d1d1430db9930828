#pragma once
// The 3D phase items live with the prepass passes, which draw them too,
// below this module; this header keeps their old place.
#include "kelvo/render_passes/prepass/phase_items.hpp"
