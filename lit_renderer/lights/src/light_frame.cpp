/*
 * Turns the lights and views gathered for a frame into the records and counts handed to the GPU.
 * prepare_light_frame drives the work: it warns, counts, sorts index lists, builds one clustered
 * list and then fills a uniform block per view. The LightFrame carries results from step to step,
 * so order matters: the clustered list needs the counts and sorted indices, and the view blocks
 * also need the shadow map offset computed after them. Storage mode lets the clustered list grow
 * and hold rectangle lights, while uniform mode fixes its length and puts rectangle lights in the
 * view blocks.
 */
#include "kelvo/lit_renderer/lights/light_frame.hpp"

#include <algorithm>
#include <cmath>

#include "fw/core/log.hpp"
#include "kelvo/lit_renderer/lights/light_limits.hpp"
#include "kelvo/lit_renderer/lights/light_order.hpp"

namespace kelvo::lit_renderer {

namespace {

constexpr const char* LOG_TARGET = "volmar_pbr::render::light";

// Saturates at UINT32_MAX instead of wrapping when the size does not fit in 32 bits.
std::uint32_t count_u32(std::size_t n) { return static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX)); }

fw::Vec4 scaled_rgba(const fw::LinearRgba& c, float s) { return {c.red * s, c.green * s, c.blue * s, c.alpha * s}; }

// A null map and an entity absent from the map give the same result, NO_DECAL_INDEX, so callers
// need not tell them apart.
std::uint32_t decal_index_of(const LightFrameInputs& in, fw::Entity entity) {
  if (in.decal_indices == nullptr) return NO_DECAL_INDEX;
  const auto it = in.decal_indices->find(entity);
  return it == in.decal_indices->end() ? NO_DECAL_INDEX : it->second;
}

// Each flag in warnings latches once its message is logged, so the caller must keep the same
// object between frames or the messages repeat every frame.
void give_warnings(const LightFrameInputs& in, LightFrameWarnings& warnings) {
  if (in.directional_lights.size() > MAX_DIRECTIONAL_LIGHTS && !warnings.directional_count) {
    FW_WARN(LOG_TARGET, "The amount of directional lights of {} is exceeding the supported limit of {}.",
            in.directional_lights.size(), MAX_DIRECTIONAL_LIGHTS);
    warnings.directional_count = true;
  }
  // The rectangle limit applies to uniform mode alone, because storage mode appends these lights
  // to the growable clustered list.
  if (!in.storage_mode && in.rect_lights.size() > MAX_RECT_LIGHTS && !warnings.rect_count) {
    FW_WARN(LOG_TARGET, "The amount of rectangle area lights of {} is exceeding the supported limit of {}.",
            in.rect_lights.size(), MAX_RECT_LIGHTS);
    warnings.rect_count = true;
  }
  if (!warnings.cascade_count) {
    for (const auto& d : in.directional_lights) {
      if (d.light.cascade_shadow_config.bounds.size() > MAX_CASCADES_PER_LIGHT) {
        FW_WARN(LOG_TARGET, "The number of cascades configured for a directional light exceeds the supported limit of {}.",
                MAX_CASCADES_PER_LIGHT);
        warnings.cascade_count = true;
        // One message covers all lights with too many cascades, so the scan ends at the first one
        // found.
        break;
      }
    }
  }
}

// Shares out the shadow texture layers: a cube takes 6, a directional light is budgeted at 4, and
// spots get what is left at 1 each. With 256 layers and 2 shadowed directional lights counted,
// there is room for 42 cubes and 256 - 8 = 248 spots.
LightFrameCounts count_lights(const LightFrameInputs& in) {
  const std::uint32_t layers = in.max_texture_array_layers;
  LightFrameCounts c;
  c.max_texture_cubes = layers / 6;
  std::uint32_t points = 0, point_volumetric = 0, point_shadows = 0;
  std::uint32_t spots = 0, spot_volumetric = 0, spot_shadows = 0;
  for (const auto& p : in.point_and_spot_lights) {
    const bool spot = p.light.spot_light_angles.has_value();
    (spot ? spots : points) += 1;
    if (p.light.volumetric) (spot ? spot_volumetric : point_volumetric) += 1;
    if (p.light.shadow_maps_enabled) (spot ? spot_shadows : point_shadows) += 1;
  }
  std::uint32_t dir_volumetric = 0, dir_shadows = 0;
  const std::size_t first_directional = std::min<std::size_t>(in.directional_lights.size(), MAX_DIRECTIONAL_LIGHTS);
  for (std::size_t i = 0; i < first_directional; ++i) {
    if (in.directional_lights[i].light.volumetric) ++dir_volumetric;
    if (in.directional_lights[i].light.shadow_maps_enabled) ++dir_shadows;
  }
  // The point count is not capped by the texture limits, since it also marks where spots begin in
  // the sorted list.
  c.point_light_count = points;
  c.point_light_volumetric_enabled_count = std::min(point_volumetric, c.max_texture_cubes);
  c.point_light_shadow_maps_count = std::min(point_shadows, c.max_texture_cubes);
  c.directional_volumetric_enabled_count = std::min(dir_volumetric, layers / 4);
  c.directional_shadow_enabled_count = std::min(dir_shadows, layers / 4);
  // This unsigned subtraction cannot wrap, because the directional count was just capped at layers
  // / 4.
  const std::uint32_t remaining = layers - 4 * c.directional_shadow_enabled_count;
  c.spot_light_count = std::min(spots, remaining);
  c.spot_light_volumetric_enabled_count = std::min(spot_volumetric, remaining);
  c.spot_light_shadow_maps_count = std::min(spot_shadows, remaining);
  return c;
}

// Both the frame-wide cascade total and the per-slot cascade count use this clamp, which keeps the
// two in agreement about how many layers a light asks for.
std::uint32_t cascade_bounds_in_use(const ExtractedDirectionalLight& light) {
  return count_u32(std::min<std::size_t>(light.cascade_shadow_config.bounds.size(), MAX_CASCADES_PER_LIGHT));
}

// Takes the largest per-view sum, not the total over views, because build_view restarts its layer
// count at zero for each view. Views needing 4 and 7 cascades give 7, subject to the layer limit.
std::uint32_t directional_cascades_enabled(const LightFrameInputs& in) {
  std::uint32_t most = 0;
  for (const auto& view : in.views) {
    std::uint32_t sum = 0;
    for (const auto& d : in.directional_lights) {
      if (d.light.shadow_maps_enabled && d.layers.intersects(view.layers)) sum += cascade_bounds_in_use(d.light);
    }
    most = std::max(most, sum);
  }
  return std::min(most, in.max_texture_array_layers);
}

// Expects the counts and sorted_point_and_spot to be ready. The slot arithmetic relies on the sort
// placing point lights before spots, and shadow casters early within each group.
void build_clustered_list(const LightFrameInputs& in, LightFrame& out) {
  const LightFrameCounts& c = out.counts;
  out.entity_to_index.reserve(in.point_and_spot_lights.size() + in.rect_lights.size());
  out.clustered_lights.clear();
  for (std::uint32_t i = 0; i < out.sorted_point_and_spot.size(); ++i) {
    const auto& input = in.point_and_spot_lights[out.sorted_point_and_spot[i]];
    const ExtractedPointLight& light = input.light;
    const bool spot = light.spot_light_angles.has_value();
    // Position among the spots alone: with 10 point lights, sorted index 12 is spot 2. UINT32_MAX
    // marks anything else and fails the limit comparisons below.
    const std::uint32_t spot_position = spot && i >= c.point_light_count ? i - c.point_light_count : UINT32_MAX;
    std::uint32_t flags = 0;
    if (light.shadow_maps_enabled &&
        (i < c.point_light_shadow_maps_count || (spot && spot_position < c.spot_light_shadow_maps_count))) {
      flags |= point_light_flags::SHADOWS_ENABLED;
    }
    // The volumetric flag also requires shadow maps to be enabled on the light, and it has its own
    // limit, separate from the shadow limit above.
    if (light.shadow_maps_enabled && light.volumetric &&
        (i < c.point_light_volumetric_enabled_count ||
         (spot && spot_position < c.spot_light_volumetric_enabled_count))) {
      flags |= point_light_flags::VOLUMETRIC;
    }
    if (in.storage_mode || out.clustered_lights.size() < MAX_UNIFORM_CLUSTERED_LIGHTS) {
      out.clustered_lights.push_back(clustered_point_or_spot_light(light, flags, decal_index_of(in, input.entity)));
    }
    // The index is recorded even when uniform mode had no room for the record, so a value here can
    // be at or past MAX_UNIFORM_CLUSTERED_LIGHTS and readers must check it.
    out.entity_to_index.insert_or_assign(input.entity, i);
  }
  if (in.storage_mode) {
    for (const auto& rect : in.rect_lights) {
      // The size is read before the push, so it is the position the record is about to take.
      // Rectangles follow directly after the point and spot lights.
      out.entity_to_index.insert_or_assign(rect.entity, count_u32(out.clustered_lights.size()));
      out.clustered_lights.push_back(clustered_rect_light(rect.light));
    }
    // Keeps the storage list from ever being empty by adding one filler record.
    if (out.clustered_lights.empty()) out.clustered_lights.push_back(GpuClusteredLight{.decal_index = 0});
  } else {
    // The loop above stopped at this length, so the resize only pads and drops no light.
    out.clustered_lights.resize(MAX_UNIFORM_CLUSTERED_LIGHTS, GpuClusteredLight{.decal_index = 0});
  }
}

// Fills one directional slot and advances cascade_layers_used, a running total for the view. Calls
// must therefore follow slot order, starting from zero.
GpuDirectionalLight directional_slot(const LightFrameInputs& in, const LightInput<ExtractedDirectionalLight>& input,
                                     std::uint32_t slot, std::uint32_t& cascade_layers_used,
                                     const LightFrameCounts& c) {
  const ExtractedDirectionalLight& light = input.light;
  GpuDirectionalLight out;
  if (slot < c.directional_volumetric_enabled_count && light.shadow_maps_enabled && light.volumetric) {
    out.flags |= directional_light_flags::VOLUMETRIC;
  }
  if (light.shadow_maps_enabled) {
    const std::uint32_t k = cascade_bounds_in_use(light);
    // Layers are granted all or nothing. With a limit of 8 and 6 in use, a light with 4 cascades
    // gets no shadows, while a later one with 2 still fits. The 64-bit sum cannot wrap before the
    // comparison.
    if (static_cast<std::uint64_t>(cascade_layers_used) + k <= in.max_texture_array_layers) {
      out.flags |= directional_light_flags::SHADOWS_ENABLED;
      out.num_cascades = k;
    }
  }
  if (light.contact_shadows_enabled) out.flags |= directional_light_flags::CONTACT_SHADOWS_ENABLED;
  if (light.affects_lightmapped_mesh_diffuse) out.flags |= directional_light_flags::AFFECTS_LIGHTMAPPED_MESH_DIFFUSE;
  out.color = scaled_rgba(light.color, light.illuminance);
  // The light shines along its negative z axis, so positive z points back toward it. Normalizing
  // removes any scale in the transform.
  out.direction_to_light = fw::Vec3(light.transform.matrix3.z_axis).normalize();
  out.soft_shadow_size = light.soft_shadow_size.value_or(0.0f);
  out.shadow_depth_bias = light.shadow_depth_bias;
  out.shadow_normal_bias = light.shadow_normal_bias;
  out.cascades_overlap_proportion = light.cascade_shadow_config.overlap_proportion;
  // Must be stored before the total grows below, since it is the first layer belonging to this
  // light.
  out.depth_texture_base_index = cascade_layers_used;
  out.decal_index = decal_index_of(in, input.entity);
  out.sun_disk_angular_size = light.sun_disk_angular_size;
  out.sun_disk_intensity = light.sun_disk_intensity;
  cascade_layers_used += out.num_cascades;
  return out;
}

// Reads the sorted directional list and the finished counts from frame, so it has to run after
// both are set.
void build_view(const LightFrameInputs& in, const LightFrameView& view, const LightFrame& frame,
                ViewLightsUniform& out) {
  // The output may hold last frame's data. Resetting it clears unused slots and restarts
  // n_rect_lights, which is incremented below.
  out = ViewLightsUniform{};
  std::uint32_t slot = 0, cascade_layers_used = 0;
  for (const std::uint32_t index : frame.sorted_directional) {
    if (slot == MAX_DIRECTIONAL_LIGHTS) break;
    const auto& input = in.directional_lights[index];
    // Lights hidden from this view use up neither a slot nor cascade layers, so the same light can
    // sit in different slots in different views.
    if (!input.layers.intersects(view.layers)) continue;
    out.directional_lights[slot] = directional_slot(in, input, slot, cascade_layers_used, frame.counts);
    ++slot;
  }
  out.n_directional_lights = slot;

  const fw::UVec3 dims = view.cluster.dimensions;
  out.cluster_dimensions = {dims.x, dims.y, dims.z, dims.x * dims.y * dims.z};
  out.cluster_factors = cluster_factors(view.cluster, view.viewport_width, view.viewport_height,
                                        is_orthographic_projection(view.clip_from_view));
  out.spot_light_shadowmap_offset = frame.counts.spot_light_shadowmap_offset;

  // A view's override replaces the frame's ambient light as a whole; the two are not blended.
  const fw::AmbientLight& ambient = view.ambient_override ? *view.ambient_override : in.ambient;
  out.ambient_color = scaled_rgba(ambient.color.to_linear(), ambient.brightness);
  out.ambient_light_flags = ambient.affects_lightmapped_meshes ? AMBIENT_LIGHT_FLAGS_AFFECTS_LIGHTMAPPED_MESHES : 0u;
  out.primary_transmission = in.primary_transmission.value_or(default_primary_transmission());
  out.diffuse_irradiance = in.diffuse_irradiance.value_or(default_diffuse_irradiance());

  if (!in.storage_mode) {
    for (const auto& rect : in.rect_lights) {
      // Rectangle lights past the limit are dropped in input order.
      if (out.n_rect_lights == MAX_RECT_LIGHTS) break;
      const ExtractedRectLight& r = rect.light;
      out.rect_lights[out.n_rect_lights++] = GpuRectLight{
          .color = scaled_rgba(r.color, r.intensity),
          .position = fw::Vec3(r.transform.translation),
          .width = r.size.x,
          .right = fw::Vec3(r.transform.matrix3.x_axis).normalize(),
          .height = r.size.y,
          .up = fw::Vec3(r.transform.matrix3.y_axis).normalize(),
          .range = r.range,
      };
    }
  }
}

}  // namespace

// Packs either light kind into one record. The SPOT_LIGHT flag tells a reader which meaning
// light_custom_data has, so flag and data must change together.
GpuClusteredLight clustered_point_or_spot_light(const ExtractedPointLight& light, std::uint32_t slot_flags,
                                                std::uint32_t decal_index) {
  GpuClusteredLight out;
  std::uint32_t flags = slot_flags;
  if (light.affects_lightmapped_mesh_diffuse) flags |= point_light_flags::AFFECTS_LIGHTMAPPED_MESH_DIFFUSE;
  if (light.contact_shadows_enabled) flags |= point_light_flags::CONTACT_SHADOWS_ENABLED;
  if (light.spot_light_angles) {
    const SpotLightAngles angles = *light.spot_light_angles;
    const fw::Vec3 forward = (-fw::Vec3(light.transform.matrix3.z_axis)).normalize();
    flags |= point_light_flags::SPOT_LIGHT;
    // Only x and z of the unit direction are stored. The size of y follows from the unit length,
    // but its sign does not, so it travels as a flag.
    if (std::signbit(forward.y)) flags |= point_light_flags::SPOT_LIGHT_Y_NEGATIVE;
    const float cos_outer = std::cos(angles.outer);
    // Scale and offset map the cosine of an angle to a linear falloff. With cosines of 0.9 inner
    // and 0.8 outer, scale is 10 and offset -8, giving 1 at the inner edge and 0 at the outer. The
    // lower bound prevents division by zero when the angles are equal.
    const float spot_scale = 1.0f / std::max(std::cos(angles.inner) - cos_outer, 0.0001f);
    const float spot_offset = -cos_outer * spot_scale;
    out.light_custom_data = {forward.x, forward.z, spot_scale, spot_offset};
    out.spot_light_tan_angle = std::tan(angles.outer);
  } else {
    out.light_custom_data = {0.0f, -1.0f, light.shadow_map_near_z, 0.0f};
  }
  // The fourth component is the inverse squared range, so a range of 10 stores 0.01.
  out.color_inverse_square_range = {light.color.red * light.intensity, light.color.green * light.intensity,
                                    light.color.blue * light.intensity, 1.0f / (light.range * light.range)};
  out.position_radius = {fw::Vec3(light.transform.translation), light.radius};
  out.flags = flags;
  out.shadow_depth_bias = light.shadow_depth_bias;
  out.shadow_normal_bias = light.shadow_normal_bias;
  out.soft_shadow_size = light.soft_shadows_enabled ? light.radius : 0.0f;
  out.shadow_map_near_z = light.shadow_map_near_z;
  out.decal_index = decal_index;
  out.range = light.range;
  return out;
}

// Reuses the point light layout with other meanings: the custom data holds the rotation
// quaternion, the color's fourth component the height, and the radius component the width.
// RECT_LIGHT marks the difference.
GpuClusteredLight clustered_rect_light(const ExtractedRectLight& light) {
  const fw::Quat rotation = light.transform.to_scale_rotation_translation().rotation;
  GpuClusteredLight out;
  out.light_custom_data = {rotation.x, rotation.y, rotation.z, rotation.w};
  out.color_inverse_square_range = {light.color.red * light.intensity, light.color.green * light.intensity,
                                    light.color.blue * light.intensity, light.size.y};
  out.position_radius = {fw::Vec3(light.transform.translation), light.size.x};
  out.flags = point_light_flags::RECT_LIGHT;
  out.decal_index = NO_DECAL_INDEX;
  out.range = light.range;
  return out;
}

// Refills out in place, so its containers can be reused from frame to frame.
void prepare_light_frame(const LightFrameInputs& in, LightFrameWarnings& warnings, LightFrame& out) {
  out.entity_to_index.clear();
  give_warnings(in, warnings);
  // Assigns the whole counts struct, so the cascade count and spot offset must be set after this
  // line or they would be overwritten.
  out.counts = count_lights(in);

  out.sorted_point_and_spot.resize(in.point_and_spot_lights.size());
  // Indices are sorted instead of the lights, which leaves the inputs untouched and lets the key
  // function look up the original element.
  for (std::uint32_t i = 0; i < out.sorted_point_and_spot.size(); ++i) out.sorted_point_and_spot[i] = i;
  light_order::sort_by_cached_key(std::span(out.sorted_point_and_spot), [&](std::uint32_t i) {
    return light_order::point_and_spot_light_key(in.point_and_spot_lights[i].entity,
                                                 in.point_and_spot_lights[i].light);
  });
  out.sorted_directional.resize(in.directional_lights.size());
  for (std::uint32_t i = 0; i < out.sorted_directional.size(); ++i) out.sorted_directional[i] = i;
  light_order::sort_by_cached_key(std::span(out.sorted_directional), [&](std::uint32_t i) {
    return light_order::directional_light_key(in.directional_lights[i].entity, in.directional_lights[i].light);
  });

  build_clustered_list(in, out);
  out.counts.num_directional_cascades_enabled = directional_cascades_enabled(in);
  // Signed because it can be negative: 4 cascades and 10 point lights give -6. The first spot, at
  // sorted index 10, then lands on layer 4, just past the cascades.
  out.counts.spot_light_shadowmap_offset = static_cast<std::int32_t>(out.counts.num_directional_cascades_enabled) -
                                           static_cast<std::int32_t>(out.counts.point_light_count);

  out.views.resize(in.views.size());
  for (std::size_t v = 0; v < in.views.size(); ++v) build_view(in, in.views[v], out, out.views[v]);
}

}  // namespace kelvo::lit_renderer
