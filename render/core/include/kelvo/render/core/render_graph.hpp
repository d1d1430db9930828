#pragma once
// The render world's frame end: render_system runs the RenderGraph schedule
// (where passes record and submit), submits one more command buffer for
// screenshot and read-back copies, and presents every window that awaits its
// first present or whose swap-chain view a pass wrote this frame (an
// unwritten swap-chain image has undefined contents, so it is kept instead).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "fw/ecs/entity.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render/view/window_records.hpp"

namespace kelvo::render {

struct RenderGraph {};
enum class RenderGraphSystems : std::uint8_t { Begin, Render, Submit, Finish };

// The RenderGraph schedule with its four sets chained.
fw::Schedule render_graph_schedule();

// Exclusive system of the Render set.
void render_system(fw::World& world);

}  // namespace kelvo::render
