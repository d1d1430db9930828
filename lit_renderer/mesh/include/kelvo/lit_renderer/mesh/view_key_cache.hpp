#pragma once
// The view's part of every mesh pipeline key, computed once a frame per
// view and kept per retained view: material specialisation reads it, and a
// view whose key changed must have its specialised pipelines discarded.
//
// `ViewKeySource` is what a view's components say (prepass markers, effect
// settings, tonemapping, sample count, projection, target format); the
// render-world system that reads them from the view entities fills it.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fw/gpu_types/texture_format.hpp"
#include "fw/scene/light.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline_key.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render/view/tonemapping.hpp"

namespace kelvo::lit_renderer {

enum class ViewProjectionKind : std::uint8_t { Nonstandard, Perspective, Orthographic };

struct ViewKeySource {
  render::RetainedViewEntity view;
  fw::TextureFormat target_format = fw::TextureFormat::Rgba8UnormSrgb;
  bool hdr = false;
  bool invert_culling = false;
  std::uint32_t msaa_samples = 1;
  // Without an extracted camera a view tonemaps in the shader whenever it
  // has a method.
  bool has_extracted_camera = false;
  std::optional<render::Tonemapping> tonemapping;
  bool deband_dither = false;
  std::optional<fw::ShadowFilteringMethod> shadow_filter;  // none reads as Gaussian
  ViewProjectionKind projection = ViewProjectionKind::Nonstandard;
  // The transmission quality, 0 to 3, when the view has screen-space transmission.
  std::optional<std::uint8_t> transmission_quality;
  bool depth_prepass = false, normal_prepass = false, deferred_prepass = false, motion_vector_prepass = false;
  bool environment_map = false, irradiance_volume = false;
  bool ambient_occlusion = false, temporal_jitter = false, screen_space_reflections = false;
  bool order_independent_transparency = false, distance_fog = false, atmosphere = false, contact_shadows = false;
};

// The view's key. A target format without a code stops the program with
// "Texture format is not supported by the pipeline".
MeshPipelineKey view_mesh_pipeline_key(const ViewKeySource& view);

// Render-world resource: each live view's key.
struct MeshViewKeyCache {
  std::unordered_map<render::RetainedViewEntity, MeshPipelineKey, render::RetainedViewEntityHash> keys;
};

// Recomputes every view's key, in order; returns the views whose key is new
// or changed (their specialised pipelines are stale), and forgets views that
// were not seen this run.
std::vector<render::RetainedViewEntity> check_view_keys(MeshViewKeyCache& cache, std::span<const ViewKeySource> views);

}  // namespace kelvo::lit_renderer
