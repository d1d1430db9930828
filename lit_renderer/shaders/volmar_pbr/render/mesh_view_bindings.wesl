// Bind group 0 of every mesh pass: the per-view records. Only the view
// uniform is declared so far; the light, shadow and cluster entries join as
// the modules reading them arrive.

import volmar_render::view::View;

@group(0) @binding(0) var<uniform> view: View;
