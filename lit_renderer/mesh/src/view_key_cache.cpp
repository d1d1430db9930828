/*
 * Turns the settings of each view into the pipeline key bits that its meshes share, and remembers
 * the last key per view. check_view_keys computes a key for each view passed in, compares it with
 * the cached one and reports the views whose key is new or different, so the cache must persist
 * between calls.
 */
#include "kelvo/lit_renderer/mesh/view_key_cache.hpp"

#include "fw/core/fatal.hpp"

namespace kelvo::lit_renderer {

namespace {

using K = MeshPipelineKey;

// None must be ruled out before the call, since subtracting 1 from it would wrap around; the
// caller checks it through its tonemap flag.
unsigned tonemap_method(render::Tonemapping t) {
  // Linear 0 ... KhronosPbrNeutral 8: the enumeration less its None.
  return static_cast<unsigned>(t) - 1u;
}

unsigned shadow_filter(std::optional<fw::ShadowFilteringMethod> m) {
  // A view without a chosen method gets the Gaussian filter.
  switch (m.value_or(fw::ShadowFilteringMethod::Gaussian)) {
    case fw::ShadowFilteringMethod::Hardware2x2: return K::SHADOW_FILTER_HARDWARE_2X2;
    case fw::ShadowFilteringMethod::Gaussian: return K::SHADOW_FILTER_GAUSSIAN;
    case fw::ShadowFilteringMethod::Temporal: return K::SHADOW_FILTER_TEMPORAL;
  }
  return K::SHADOW_FILTER_GAUSSIAN;
}

}  // namespace

MeshPipelineKey view_mesh_pipeline_key(const ViewKeySource& v) {
  const std::optional<unsigned> format = mesh_target_format_code(v.target_format);
  // A key cannot be built without a format code, so an unsupported target format stops here.
  if (!format) fw::fatal("Texture format is not supported by the pipeline");
  std::uint64_t bits = 0;
  auto set = [&](bool on, std::uint64_t bit) {
    if (on) bits |= bit;
  };
  // An HDR camera tonemaps in its own pass, not in the mesh shaders.
  const bool tonemap = v.tonemapping && *v.tonemapping != render::Tonemapping::None &&
                       (!v.has_extracted_camera || !v.hdr);
  set(tonemap, K::TONEMAP_IN_SHADER);
  set(tonemap && v.deband_dither, K::DEBAND_DITHER);
  set(v.depth_prepass, K::DEPTH_PREPASS);
  set(v.normal_prepass, K::NORMAL_PREPASS);
  set(v.deferred_prepass, K::DEFERRED_PREPASS);
  set(v.motion_vector_prepass, K::MOTION_VECTOR_PREPASS);
  set(v.environment_map, K::ENVIRONMENT_MAP);
  set(v.ambient_occlusion, K::SCREEN_SPACE_AMBIENT_OCCLUSION);
  set(v.temporal_jitter, K::TEMPORAL_JITTER);
  set(v.transmission_quality.has_value(), K::VIEW_TRANSMISSION_TEXTURE);
  set(v.irradiance_volume, K::IRRADIANCE_VOLUME);
  set(v.screen_space_reflections, K::SCREEN_SPACE_REFLECTIONS);
  set(v.order_independent_transparency, K::OIT_ENABLED);
  set(v.distance_fog, K::DISTANCE_FOG);
  set(v.atmosphere, K::ATMOSPHERE);
  set(v.invert_culling, K::INVERT_CULLING);
  set(v.contact_shadows, K::CONTACT_SHADOWS);
  // Single-bit flags and the sample count are combined first; the multi-bit fields are then set
  // one at a time through their shift and mask.
  K key{bits | K::from_msaa_samples(v.msaa_samples).bits};
  if (tonemap) key = key.with_field(K::TONEMAP_METHOD_SHIFT, K::TONEMAP_METHOD_MASK, tonemap_method(*v.tonemapping));
  key = key.with_field(K::SHADOW_FILTER_SHIFT, K::SHADOW_FILTER_MASK, shadow_filter(v.shadow_filter));
  key = key.with_field(K::VIEW_PROJECTION_SHIFT, K::VIEW_PROJECTION_MASK, static_cast<unsigned>(v.projection));
  // Transmission quality feeds two parts of the key: its presence sets the texture flag above, its
  // value fills the blur taps field.
  if (v.transmission_quality) key = key.with_field(K::BLUR_TAPS_SHIFT, K::BLUR_TAPS_MASK, *v.transmission_quality);
  return key.with_field(K::COLOR_TARGET_FORMAT_SHIFT, K::COLOR_TARGET_FORMAT_MASK, *format);
}

std::vector<render::RetainedViewEntity> check_view_keys(MeshViewKeyCache& cache,
                                                        std::span<const ViewKeySource> views) {
  std::unordered_set<render::RetainedViewEntity, render::RetainedViewEntityHash> seen;
  std::vector<render::RetainedViewEntity> changed;
  for (const ViewKeySource& v : views) {
    seen.insert(v.view);
    const MeshPipelineKey key = view_mesh_pipeline_key(v);
    const auto it = cache.keys.find(v.view);
    // An equal key leaves the view out of the result; a first-seen view is reported whatever its
    // key.
    if (it != cache.keys.end() && it->second == key) continue;
    cache.keys[v.view] = key;
    changed.push_back(v.view);
  }
  // Views absent from this call lose their entry, so one that comes back later is reported as
  // changed even with the same key.
  std::erase_if(cache.keys, [&](const auto& entry) { return !seen.contains(entry.first); });
  return changed;
}

}  // namespace kelvo::lit_renderer
