#pragma once
// The per-view copy target transmissive materials sample: every frame each
// camera view with ScreenSpaceTransmission that qualifies gets a fresh
// ViewTransmissionTexture (the copy texture from the texture cache, its
// default view and a sampler made for it this frame). A view qualifies when,
// tested in this order, it has opaque, alpha-mask and transparent phases, a
// transmissive phase, a physical target size, `steps` above 0 and at least
// one transmissive item; others get nothing (and keep no texture: the
// component goes with the frame's other view components).
//
// The copy is single-sample whatever the view's MSAA, has the view's main
// texture format and the camera's physical target size. Views of one frame
// share a copy when they render to the same target with the same format and
// size; two cameras on one window, one HDR and one not, get one copy each
// (sharing the first view's copy would give the second a copy whose format
// differs from its main texture, and the texture copy would fail). The cache
// hands back the texture of an equal descriptor from an earlier frame, so a
// steady view allocates nothing.

#include <atomic>
#include <cstdint>
#include <memory>

#include "fw/ecs/world.hpp"
#include "fw/math/int_vec.hpp"
#include "fw/scene/camera.hpp"
#include "kelvo/render/texture/texture_cache.hpp"

namespace kelvo::lit_renderer {

inline constexpr const char* VIEW_TRANSMISSION_TEXTURE_LABEL = "view_transmission_texture";
inline constexpr const char* VIEW_TRANSMISSION_SAMPLER_LABEL = "view_transmission_sampler";
inline constexpr const char* PREPARE_VIEW_TRANSMISSION_TEXTURES_SYSTEM =
    "volmar_pbr::transmission::prepare_view_transmission_textures";

// The copy texture's descriptor for a view.
gpu_api::TextureDescriptor view_transmission_texture_descriptor(fw::UVec2 physical_size, gpu_core::TextureFormat format);
// Linear magnification and minification, the other fields at their defaults.
gpu_api::SamplerDescriptor view_transmission_sampler_descriptor();

// How many copy textures the last frame's views were given (distinct
// targets, formats and sizes), for the run's summary line.
struct TransmissionCounts {
  std::shared_ptr<std::atomic<std::uint64_t>> copies = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// Render, PrepareResources. Needs the texture cache and the render device;
// without either it does nothing.
void prepare_view_transmission_textures(fw::World& render);

}  // namespace kelvo::lit_renderer
