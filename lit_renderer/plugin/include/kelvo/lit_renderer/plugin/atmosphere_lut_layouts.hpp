#pragma once
// The bind-group layouts of the atmosphere's four lookup-table compute
// passes live with the atmosphere, which builds its pipelines on them; the
// atmosphere plugin makes the render-world resource when it finishes.
#include "kelvo/lit_renderer/atmosphere/atmosphere_luts.hpp"
