#pragma once
// Order-independent transparency (OIT) on a 3D camera: its presence makes the
// lit fragment shader append transparent fragments to per-pixel lists that a
// resolve pass sorts and blends after the main transparent pass.
//
// The settings are extracted for every camera, visible or not. A
// sorted_fragment_max_count of 0 would give the resolve shader a zero-length
// array, which the shader language refuses, so the pipeline would never be
// ready and the camera's transparent surfaces would vanish without a word:
// the extracted copy is clamped to 1 and a warning is logged once.
//
// MSAA cannot be combined with the lists (one list per pixel, not per
// sample): check_msaa_with_oit logs the refusal at error level and turns
// that camera's MSAA off, as deferred cameras do; the game keeps running.

#include <cstdint>
#include <optional>

#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/reflect/reflect.hpp"
#include "fw/scene/camera.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/gpu_core/layout/layout_set.hpp"
#include "kelvo/gpu_core/layout/record_writer.hpp"
#include "kelvo/gpu_core/types.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/view/msaa.hpp"

namespace kelvo::render_passes {

inline constexpr const char* OIT_MSAA_REFUSAL = "MSAA is not supported when using OrderIndependentTransparency";
inline constexpr const char* OIT_ZERO_SORTED_COUNT_WARNING =
    "OrderIndependentTransparencySettings::sorted_fragment_max_count is 0; the resolve keeps 1 fragment per pixel";

struct OrderIndependentTransparencySettings {
  std::uint32_t sorted_fragment_max_count = 8;
  float fragments_per_pixel_average = 4.0f;
  float alpha_threshold = 0.0f;

  // The render world's copy: the sorted count at least 1 (warned once).
  static std::optional<OrderIndependentTransparencySettings> extract(const OrderIndependentTransparencySettings& s);

  // The 12-byte uniform record (u32, f32, f32) the shaders declare.
  static const gpu_core::layout::Type* gpu_layout();
  void write_gpu(gpu_core::layout::RecordWriter out) const;
};

// Render-world view component: the byte offset of the camera's settings
// record in the shared settings buffer (the dynamic offset of its binding).
struct OrderIndependentTransparencySettingsOffset {
  std::uint32_t offset = 0;
};

// Render-world view component: the view's resolve pipeline in the cache.
struct OitResolvePipelineId {
  render::CachedRenderPipelineId id{};
};

// Main world, every frame: an OIT camera with more than one sample gets the
// refusal logged and its MSAA switched off.
void check_msaa_with_oit(
    fw::Query<fw::Mut<render::Msaa>, fw::With<OrderIndependentTransparencySettings>> cameras);

// Render world, PrepareViews, for 3D cameras carrying Marker (the OIT
// settings; the atmosphere's extracted copy): the depth texture is made
// bindable. Only cameras whose Camera3d changed since the last run are
// visited; each visit marks it changed again, and the other usage bits stay.
template <class Marker>
void add_depth_texture_binding_usage(
    fw::Query<fw::Mut<fw::Camera3d>, fw::With<Marker>, fw::Changed<fw::Camera3d>> cameras) {
  for (fw::Mut<fw::Camera3d> camera : cameras) {
    fw::Camera3d& c = camera.write();
    c.depth_texture_usages =
        fw::TextureUsages::from_bits(c.depth_texture_usages.bits | gpu_core::texture_usage::TEXTURE_BINDING);
  }
}

FW_REFLECT_STRUCT(OrderIndependentTransparencySettings, "volmar_core_pipeline::oit::OrderIndependentTransparencySettings",
                  sorted_fragment_max_count, fragments_per_pixel_average, alpha_threshold);

}  // namespace kelvo::render_passes
