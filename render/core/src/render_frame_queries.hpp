#pragma once
// The queries render_system walks every frame, kept between frames by the
// scheduled system (as its Local states): a query made afresh matches every
// table of the render world again and allocates its match lists, a tenth of
// an empty frame's overhead over its GPU calls.

#include <tuple>

#include "fw/ecs/query.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/render/core/render_graph.hpp"

namespace kelvo::render {

using RenderWindowQuery = fw::QueryState<std::tuple<fw::Entity, fw::Mut<ExtractedWindow>>>;

// render_system with queries made for `world` earlier (brought up to date
// with its tables here).
void render_frame(fw::World& world, RenderWindowQuery& windows);

}  // namespace kelvo::render
