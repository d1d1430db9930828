/*
 * Turns each pair of view and fog volume into one GPU uniform record. prepare_uniforms inverts the
 * volume transforms, has volume_in_view work out the hull matrix, texture mapping and bounding
 * planes, and lets volumetric_fog_record merge these with the camera's and the volume's settings.
 * write_gpu places the fields at offsets taken from a layout that is built once. The resulting
 * buffer offsets are stored on the view entity, where the lighting pass picks them up.
 */
#include <algorithm>
#include <string>
#include <string_view>

#include "fw/core/fatal.hpp"
#include "kelvo/gpu_core/layout/layout_set.hpp"
#include "kelvo/lit_renderer/volumetric_fog/volumetric_fog.hpp"

namespace kelvo::lit_renderer::volumetric_fog {

namespace {

// Holds the record's type description together with the byte offset of each field. The offsets are
// looked up by name, so write_gpu holds no hand-counted positions for fields.
struct RecordLayout {
  // The type pointers are obtained from this set, so it is kept alive beside the record.
  gpu_core::layout::LayoutSet set;
  const gpu_core::layout::Type* record = nullptr;
  std::uint32_t clip_from_local = 0, uvw_from_world = 0, far_planes = 0, fog_color = 0, light_tint = 0,
                ambient_color = 0, ambient_intensity = 0, step_count = 0, bounding_radius = 0, absorption = 0,
                scattering = 0, density_factor = 0, density_texture_offset = 0, scattering_asymmetry = 0,
                light_intensity = 0, jitter_strength = 0;

  RecordLayout() {
    const auto* f = set.f32();
    const auto* v3 = set.vec(3, f);
    const auto* v4 = set.vec(4, f);
    const auto* m4 = set.mat(4, 4, f);
    // Field order decides the padding. With vec3 aligned to 16 bytes, the matrices and planes end
    // at 224 and ambient_intensity fits at 268, right behind ambient_color. density_factor at 288
    // is followed by 12 bytes of padding, as density_texture_offset must start at 304. The last
    // field ends at 328, which rounds up to 336.
    record = set.record("VolumetricFog", {{"clip_from_local", m4},
                                          {"uvw_from_world", m4},
                                          {"far_planes", set.array(v4, 6)},
                                          {"fog_color", v3},
                                          {"light_tint", v3},
                                          {"ambient_color", v3},
                                          {"ambient_intensity", f},
                                          {"step_count", set.u32()},
                                          {"bounding_radius", f},
                                          {"absorption", f},
                                          {"scattering", f},
                                          {"density_factor", f},
                                          {"density_texture_offset", v3},
                                          {"scattering_asymmetry", f},
                                          {"light_intensity", f},
                                          {"jitter_strength", f}});
    // The lighting pass binds exactly VOLUMETRIC_FOG_RECORD_SIZE bytes, so a layout of another
    // size must stop the program before anything is drawn.
    if (gpu_core::layout::size_of(record) != VOLUMETRIC_FOG_RECORD_SIZE)
      fw::fatal("The volumetric fog record changed size");
    // The strings have to match the names in the list above exactly.
    auto at = [&](std::string_view name) { return gpu_core::layout::offset_of(record, name); };
    clip_from_local = at("clip_from_local");
    uvw_from_world = at("uvw_from_world");
    far_planes = at("far_planes");
    fog_color = at("fog_color");
    light_tint = at("light_tint");
    ambient_color = at("ambient_color");
    ambient_intensity = at("ambient_intensity");
    step_count = at("step_count");
    bounding_radius = at("bounding_radius");
    absorption = at("absorption");
    scattering = at("scattering");
    density_factor = at("density_factor");
    density_texture_offset = at("density_texture_offset");
    scattering_asymmetry = at("scattering_asymmetry");
    light_intensity = at("light_intensity");
    jitter_strength = at("jitter_strength");
  }
};

// The static is built on first use, its initialisation is thread-safe under the language rules,
// and it is const from then on.
const RecordLayout& record_layout() {
  static const RecordLayout layout;
  return layout;
}

// Converts to linear light and drops alpha, since the record stores colours as three floats.
fw::Vec3 linear_rgb(const fw::Color& c) {
  const fw::LinearRgba l = c.to_linear();
  return {l.red, l.green, l.blue};
}

// The order +x, -x, +y, -y, +z, -z fixes which entry of far_planes belongs to which face.
constexpr std::array<fw::Vec3, 6> FACE_AXES = {fw::Vec3{1, 0, 0},  fw::Vec3{-1, 0, 0}, fw::Vec3{0, 1, 0},
                                               fw::Vec3{0, -1, 0}, fw::Vec3{0, 0, 1},  fw::Vec3{0, 0, -1}};

}  // namespace

const gpu_core::layout::Type* VolumetricFog::gpu_layout() { return record_layout().record; }

// Writes the members at the layout's offsets. Padding bytes are not written here. A new field
// needs an entry in RecordLayout, a line here and a line in volumetric_fog_record.
void VolumetricFog::write_gpu(gpu_core::layout::RecordWriter out) const {
  const RecordLayout& l = record_layout();
  out.put_mat4(l.clip_from_local, clip_from_local);
  out.put_mat4(l.uvw_from_world, uvw_from_world);
  // A vec4 takes 16 bytes, so plane 3 goes 48 bytes behind the start of the array.
  for (std::size_t i = 0; i < far_planes.size(); ++i) out.put_vec4(l.far_planes + 16 * i, far_planes[i]);
  out.put_vec3(l.fog_color, fog_color);
  out.put_vec3(l.light_tint, light_tint);
  out.put_vec3(l.ambient_color, ambient_color);
  out.put_f32(l.ambient_intensity, ambient_intensity);
  out.put_u32(l.step_count, step_count);
  out.put_f32(l.bounding_radius, bounding_radius);
  out.put_f32(l.absorption, absorption);
  out.put_f32(l.scattering, scattering);
  out.put_f32(l.density_factor, density_factor);
  out.put_vec3(l.density_texture_offset, density_texture_offset);
  out.put_f32(l.scattering_asymmetry, scattering_asymmetry);
  out.put_f32(l.light_intensity, light_intensity);
  out.put_f32(l.jitter_strength, jitter_strength);
}

// Derives what depends on both view and volume. In local space the volume is the cube from -0.5 to
// 0.5 on each axis; local_from_world is the already inverted volume transform, not the transform
// itself.
VolumeInView volume_in_view(const fw::Affine3A& local_from_world, const fw::Affine3A& world_from_view,
                            const fw::Mat4& clip_from_view) {
  VolumeInView out;
  const fw::Affine3A local_from_view = local_from_world * world_from_view;
  const fw::Affine3A view_from_local = local_from_view.inverse();
  const fw::Mat4 clip = clip_from_view * view_from_local.to_mat4();

  // Reversed depth: a corner with w <= z lies on or behind the near plane.
  out.exterior = true;
  for (float x : {-0.5f, 0.5f})
    for (float y : {-0.5f, 0.5f})
      for (float z : {-0.5f, 0.5f}) {
        const fw::Vec4 c = clip * fw::Vec4{x, y, z, 1.0f};
        // One failing corner is enough to choose the plane hull, so a camera beside a large volume
        // can count as inside. With a near distance of 0.1 and z fixed at 0.1, a corner 5 units
        // ahead has w = 5 and passes, while one 2 units behind has w = -2 and fails. The negated
        // test also sends NaN to the plane hull.
        if (!(c.z < c.w)) out.exterior = false;
      }
  if (out.exterior) {
    out.clip_from_local = clip;
  } else {
    // The plane hull (z = 0, x and y in -1..1) over the whole screen at
    // clip depth n / n = 1, the near plane.
    const float n = clip_from_view.w_axis.z;
    // Corner (-1, 1, 0) becomes (-n, n, n, n), which divides to (-1, 1, 1): a screen corner at the
    // near plane. A positive n cancels out in the division.
    out.clip_from_local = fw::Mat4::from_cols({n, 0, 0, 0}, {0, n, 0, 0}, {0, 0, 0, 0}, {0, 0, n, n});
  }

  const fw::Vec3 t = fw::Vec3(local_from_world.translation);
  // Moves local coordinates from -0.5..0.5 to the 0..1 range of a 3D texture by adding 0.5 to the
  // translation. The volume's centre maps to (0.5, 0.5, 0.5) and the local corner (-0.5, -0.5,
  // -0.5) to the origin.
  out.uvw_from_world = fw::Mat4::from_cols({local_from_world.matrix3.x_axis, 0.0f}, {local_from_world.matrix3.y_axis, 0.0f},
                                           {local_from_world.matrix3.z_axis, 0.0f},
                                           {t.x + 0.5f, t.y + 0.5f, t.z + 0.5f, 1.0f});

  // Plane k lies on the face opposite axis k with its normal along axis k,
  // pointing in: inside, all six plane values are >= 0.
  for (std::size_t k = 0; k < FACE_AXES.size(); ++k) {
    // An axis that collapses to zero length gives a zero normal here instead of NaN.
    const fw::Vec3 n = view_from_local.transform_vector3(FACE_AXES[k]).normalize_or(fw::Vec3{0, 0, 0});
    const fw::Vec3 p = view_from_local.transform_point3(FACE_AXES[k] * -0.5f);
    // The fourth component makes dot(n, q) + w zero on the face. For an unscaled, unrotated volume
    // centred at (0, 0, -5) in view space, plane 0 has n = (1, 0, 0) and p = (-0.5, 0, -5), so w =
    // 0.5: the centre gives 0.5 and a point at x = -1 gives -0.5.
    out.far_planes[k] = fw::Vec4{n, -n.dot(p)};
  }
  // Half the cube's diagonal, measured in view space. It is transformed as a vector, so the
  // volume's position has no effect; a uniform scale of 2 gives the length of (1, 1, 1), about
  // 1.73.
  out.bounding_radius = view_from_local.transform_vector3(fw::Vec3{0.5f, 0.5f, 0.5f}).length();
  return out;
}

// Ambient light, step count and jitter come from the camera's settings, and the medium's
// properties from the volume, so one volume can look different in two views.
VolumetricFog volumetric_fog_record(const fw::VolumetricFog& settings, const fw::FogVolume& volume,
                                    const VolumeInView& geometry) {
  VolumetricFog r;
  r.clip_from_local = geometry.clip_from_local;
  r.uvw_from_world = geometry.uvw_from_world;
  r.far_planes = geometry.far_planes;
  r.fog_color = linear_rgb(volume.fog_color);
  r.light_tint = linear_rgb(volume.light_tint);
  r.ambient_color = linear_rgb(settings.ambient_color);
  r.ambient_intensity = settings.ambient_intensity;
  r.step_count = settings.step_count;
  r.bounding_radius = geometry.bounding_radius;
  r.absorption = volume.absorption;
  r.scattering = volume.scattering;
  r.density_factor = volume.density_factor;
  r.density_texture_offset = volume.density_texture_offset;
  r.scattering_asymmetry = volume.scattering_asymmetry;
  r.light_intensity = volume.light_intensity;
  r.jitter_strength = settings.jitter_strength;
  return r;
}

// prepare_uniforms stores the counts rather than adding to them, so the line describes its latest
// run and not a total.
std::string volumetric_fog_summary_line(const VolumetricFogSummary& summary) {
  const VolumetricFogSummary::Counts& c = *summary.counts;
  return "volumetric fog: " + std::to_string(c.views.load()) + " views, " + std::to_string(c.volumes.load()) +
         " volumes, " + std::to_string(c.steps.load()) + " steps";
}

// Writes one record per view and volume, then leaves each view a ViewVolumetricFog list with the
// offsets.
void prepare_uniforms(fw::Commands commands, fw::Res<render::RenderDevice> device, fw::Res<render::RenderQueue> queue,
                      fw::ResMut<FogVolumeUniformBuffer> uniforms,
                      fw::Query<std::tuple<fw::Entity, const render::ExtractedView&, const fw::VolumetricFog&>> views,
                      fw::Query<std::tuple<const fw::FogVolume&, const fw::GlobalTransform&>> volumes,
                      fw::Local<InverseVolumeTransforms> inverses, fw::Option<fw::Res<VolumetricFogSummary>> summary) {
  // Once per volume, not per (view, volume).
  std::vector<fw::Affine3A>& local_from_world = inverses->local_from_world;
  // The Local lives on between runs, so clearing keeps the vector's capacity. Entry i belongs to
  // the i-th volume of the query, and the inner loop below relies on meeting the volumes in the
  // same order.
  local_from_world.clear();
  for (auto [volume, transform] : volumes) local_from_world.push_back(transform.value.inverse());

  // Recorded before the buffer work, so the counts are up to date even when no writer is obtained.
  // Steps is the largest step count among the views, not their sum.
  if (summary) {
    std::uint64_t steps = 0;
    for (auto [entity, view, settings] : views) steps = std::max<std::uint64_t>(steps, settings.step_count);
    VolumetricFogSummary::Counts& c = *(*summary)->counts;
    c.views.store(views.count());
    c.volumes.store(local_from_world.size());
    c.steps.store(steps);
  }

  // Dynamic offsets must be multiples of this limit. With an alignment of 256, for example, a
  // 336-byte record takes up 512 bytes.
  const std::uint64_t alignment = device->device.limits().min_uniform_buffer_offset_alignment;
  if (alignment < 32) fw::fatal(std::string(ALIGNMENT_TOO_SMALL));
  // The writer is asked for room for the full product: 2 views and 3 volumes need 6 records.
  const std::uint64_t count = views.count() * local_from_world.size();
  auto writer = uniforms.write().buffer.get_writer(count, *device, *queue);
  if (!writer) return;

  for (auto [entity, view, settings] : views) {
    ViewVolumetricFog list;
    const fw::Mat4 clip_from_view = view.clip_from_view;
    std::size_t i = 0;
    for (auto [volume, transform] : volumes) {
      // Keeps the index inside the vector of inverses whatever the query yields.
      if (i == local_from_world.size()) break;
      const VolumeInView geometry = volume_in_view(local_from_world[i++], view.world_from_view.value, clip_from_view);
      // The returned offset is what the lighting pass later hands to set_bind_group for this
      // volume.
      const std::uint32_t offset = writer->write(volumetric_fog_record(settings, volume, geometry));
      std::optional<fw::AssetId<fw::Image>> image;
      // Just the asset id is noted; whether the image is on the GPU is settled when the volume is
      // drawn.
      if (volume.density_texture) image = volume.density_texture->id();
      list.volumes.push_back({image, offset, geometry.exterior});
    }
    // Insertion replaces the view's list from the previous run, whose offsets referred to that
    // run's records.
    commands.entity(entity).insert(std::move(list));
  }
}

}  // namespace kelvo::lit_renderer::volumetric_fog
