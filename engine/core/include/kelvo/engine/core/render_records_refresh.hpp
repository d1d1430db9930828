#pragma once
// Keeps the engine's RenderAdapter and RenderDevice records in step with the
// render core: whenever the render core's adapter information or device
// appears in the main world or is replaced (start-up, recovery), the records
// are rebuilt. Features are mapped by name, since the two flag layouts differ.

#include "fw/ecs/system_param.hpp"
#include "kelvo/engine/core/render_device_info.hpp"
#include "kelvo/render/core/render_resources.hpp"

namespace kelvo::engine {

RenderAdapter adapter_record_from(const render::RenderAdapterInfo& info);
RenderDevice device_record_from(const gpu_core::Features& features, const gpu_core::Limits& limits);

// PreUpdate system.
void refresh_render_records(fw::Option<fw::Res<render::RenderAdapterInfo>> info,
                            fw::Option<fw::Res<render::RenderDevice>> device, fw::Commands commands);

}  // namespace kelvo::engine
