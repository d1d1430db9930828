#pragma once
// The main transmissive pass of a 3D view, between the opaque and the
// transparent pass in MainPass. With `steps` 0 it draws the sorted
// Transmissive3d phase in one pass; with `steps` n > 0 it splits the items
// into min(n, items) consecutive ranges, and before each range copies the
// main texture into the view's transmission texture, so the items of range
// i see what the opaque pass and ranges 0 .. i-1 drew (glass behind glass).
//
// Nothing is recorded without a phase for the view, without a physical
// target size or with an empty phase (the colour attachment is still taken,
// which counts as the main texture's use this frame). A failing draw is
// logged ("Error encountered while rendering the transmissive phase " and
// the failure's diagnostic form) and the next range still runs. A stepped
// view without its ViewTransmissionTexture stops the program: the texture's
// preparation must give one to every such view.
//
// Cost: one full-size texture copy and one render pass per step.

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "fw/ecs/system_param.hpp"
#include "fw/scene/camera.hpp"
#include "kelvo/lit_renderer/settings/lit_settings.hpp"
#include "kelvo/render/core/render_context.hpp"
#include "kelvo/render/render_resource/resource_wrappers.hpp"
#include "kelvo/render/texture/texture_cache.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render/view/view_depth_texture.hpp"
#include "kelvo/render/view/view_target.hpp"

namespace kelvo::lit_renderer {

inline constexpr std::string_view MAIN_TRANSMISSIVE_PASS_3D_LABEL = "main_transmissive_pass_3d";
inline constexpr const char* MISSING_TRANSMISSION_TEXTURE_MESSAGE = "`ViewTransmissionTexture` should exist at this point";

// Per-view component: the texture transmissive materials sample (its
// default view is the one bound), a copy of the main texture taken before
// each step, and the sampler made for the view this frame. Its preparation
// (size, format, sampler, the views that need one) is
// prepare_view_transmission_textures; the pass only copies into it.
struct ViewTransmissionTexture {
  render::CachedTexture texture;
  std::optional<render::Sampler> sampler;  // none: the binding's fallback sampler
};

// The ranges of the stepped passes: c = min(items, steps) consecutive
// ranges, the first items % c one longer. Empty for no items or no steps.
std::vector<std::pair<std::size_t, std::size_t>> transmissive_step_ranges(std::size_t items, std::size_t steps);

using MainTransmissivePass3dView =
    render::ViewQuery<std::tuple<fw::Entity, const render::ExtractedCamera&, const render::ExtractedView&,
                                 const ScreenSpaceTransmission&, const render::ViewTarget&,
                                 fw::Option<const ViewTransmissionTexture&>, const render::ViewDepthStencilTexture&,
                                 fw::Option<const fw::MainPassResolutionOverride&>>>;

// Per-view system of Core3d, set MainPass, after main_opaque_pass_3d and
// before main_transparent_pass_3d.
void main_transmissive_pass_3d(fw::World& world, MainTransmissivePass3dView view, render::RenderContext context);

}  // namespace kelvo::lit_renderer
