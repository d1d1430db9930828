/*
 * Describes the atmosphere's GPU records and writes C++ values into them. One lazily built set of
 * layouts is shared by the gpu_layout and write_gpu methods, and its constructor stops the program
 * when a computed size differs from the size constants. Apart from the transforms record, fields
 * find their byte offset by name in that layout. atmosphere_transforms builds the view-dependent
 * record from a camera position and the world_to_atmosphere matrix.
 */
#include "kelvo/lit_renderer/atmosphere/atmosphere_records.hpp"

#include <cmath>
#include <string_view>

#include "fw/core/fatal.hpp"
#include "kelvo/gpu_core/layout/layout_set.hpp"

namespace kelvo::lit_renderer {

namespace {

using gpu_core::layout::Type;

// Offsets follow from the order and types of the fields, so these lists must agree with the
// structs the shaders declare.
struct AtmosphereLayouts {
  gpu_core::layout::LayoutSet set;
  const Type* atmosphere = nullptr;
  const Type* settings = nullptr;
  const Type* transforms = nullptr;
  const Type* buffer_data = nullptr;

  AtmosphereLayouts() {
    const auto* f = set.f32();
    const auto* u = set.u32();
    const auto* m4 = set.mat(4, 4, f);
    const auto* uv2 = set.vec(2, u);
    // Offsets: ground_albedo at 0, inner_radius at 12 right behind the vec3, outer_radius at 16,
    // then the matrix aligned up from 20 to 32, which ends the record at 96 bytes.
    atmosphere = set.record("Atmosphere", {{"ground_albedo", set.vec(3, f)},
                                           {"inner_radius", f},
                                           {"outer_radius", f},
                                           {"world_to_atmosphere", m4}});
    // The three pairs fill bytes 0 to 23 and the vec3 is aligned up to 32. The eight scalars run
    // from 44 to 75, and the size rounds up to a multiple of 16, giving 80.
    settings = set.record("AtmosphereSettings", {{"transmittance_lut_size", uv2},
                                                 {"multiscattering_lut_size", uv2},
                                                 {"sky_view_lut_size", uv2},
                                                 {"aerial_view_lut_size", set.vec(3, u)},
                                                 {"transmittance_lut_samples", u},
                                                 {"multiscattering_lut_dirs", u},
                                                 {"multiscattering_lut_samples", u},
                                                 {"sky_view_lut_samples", u},
                                                 {"aerial_view_lut_samples", u},
                                                 {"aerial_view_lut_max_distance", f},
                                                 {"sky_max_samples", u},
                                                 {"rendering_method", u}});
    transforms = set.record("AtmosphereTransforms", {{"world_from_atmosphere", m4}, {"atmosphere_from_world", m4}});
    buffer_data = set.record("AtmosphereData", {{"atmosphere", atmosphere}, {"settings", settings}});
    // The probe bindings use these constants as buffer ranges, so a mismatch ends the program at
    // first use instead of binding the wrong number of bytes.
    if (gpu_core::layout::size_of(atmosphere) != ATMOSPHERE_SIZE ||
        gpu_core::layout::size_of(settings) != ATMOSPHERE_SETTINGS_SIZE ||
        gpu_core::layout::size_of(transforms) != ATMOSPHERE_TRANSFORMS_SIZE ||
        gpu_core::layout::size_of(buffer_data) != ATMOSPHERE_BUFFER_DATA_SIZE)
      fw::fatal("An atmosphere record changed size");
  }
  std::uint32_t at(const Type* r, std::string_view name) const { return gpu_core::layout::offset_of(r, name); }
};

const AtmosphereLayouts& layouts() {
  // Built on the first call; C++ makes the initialisation of a local static thread-safe.
  static const AtmosphereLayouts l;
  return l;
}

// Writes the components 4 bytes apart: {384, 192} at offset 16 puts 384 at 16 and 192 at 20. Three
// components take 12 bytes, so aerial_view_lut_size at 32 stops short of transmittance_lut_samples
// at 44.
void put_uvec(gpu_core::layout::RecordWriter& out, std::uint32_t at, std::initializer_list<std::uint32_t> v) {
  for (std::uint32_t c : v) {
    out.put_u32(at, c);
    at += 4;
  }
}

// 1 / |v| as the shaders' normalisation computes it; not finite or not
// positive for a zero, tiny or non-finite vector.
bool normalisable(fw::Vec3 v) {
  // A zero vector gives infinity and NaN stays NaN, both caught by isfinite. When the dot product
  // overflows to infinity, r is 0, which is why the > 0 test is needed too.
  const float r = 1.0f / std::sqrt(v.dot(v));
  return std::isfinite(r) && r > 0.0f;
}

}  // namespace

const Type* GpuAtmosphere::gpu_layout() { return layouts().atmosphere; }

void GpuAtmosphere::write_gpu(gpu_core::layout::RecordWriter out) const {
  const AtmosphereLayouts& l = layouts();
  out.put_vec3(l.at(l.atmosphere, "ground_albedo"), ground_albedo);
  out.put_f32(l.at(l.atmosphere, "inner_radius"), inner_radius);
  out.put_f32(l.at(l.atmosphere, "outer_radius"), outer_radius);
  out.put_mat4(l.at(l.atmosphere, "world_to_atmosphere"), world_to_atmosphere);
}

const Type* GpuAtmosphereSettings::gpu_layout() { return layouts().settings; }

void GpuAtmosphereSettings::write_gpu(gpu_core::layout::RecordWriter out) const {
  const AtmosphereLayouts& l = layouts();
  const Type* s = l.settings;
  put_uvec(out, l.at(s, "transmittance_lut_size"), {transmittance_lut_size.x, transmittance_lut_size.y});
  put_uvec(out, l.at(s, "multiscattering_lut_size"), {multiscattering_lut_size.x, multiscattering_lut_size.y});
  put_uvec(out, l.at(s, "sky_view_lut_size"), {sky_view_lut_size.x, sky_view_lut_size.y});
  put_uvec(out, l.at(s, "aerial_view_lut_size"), {aerial_view_lut_size.x, aerial_view_lut_size.y, aerial_view_lut_size.z});
  out.put_u32(l.at(s, "transmittance_lut_samples"), transmittance_lut_samples);
  out.put_u32(l.at(s, "multiscattering_lut_dirs"), multiscattering_lut_dirs);
  out.put_u32(l.at(s, "multiscattering_lut_samples"), multiscattering_lut_samples);
  out.put_u32(l.at(s, "sky_view_lut_samples"), sky_view_lut_samples);
  out.put_u32(l.at(s, "aerial_view_lut_samples"), aerial_view_lut_samples);
  out.put_f32(l.at(s, "aerial_view_lut_max_distance"), aerial_view_lut_max_distance);
  out.put_u32(l.at(s, "sky_max_samples"), sky_max_samples);
  out.put_u32(l.at(s, "rendering_method"), rendering_method);
}

const Type* AtmosphereTransforms::gpu_layout() { return layouts().transforms; }

void AtmosphereTransforms::write_gpu(gpu_core::layout::RecordWriter out) const {
  // A 4x4 float matrix takes 64 bytes, so the second starts at 64, in the field order of the
  // layout.
  out.put_mat4(0, world_from_atmosphere);
  out.put_mat4(64, atmosphere_from_world);
}

const Type* AtmosphereBufferData::gpu_layout() { return layouts().buffer_data; }

void AtmosphereBufferData::write_gpu(gpu_core::layout::RecordWriter out) const {
  const AtmosphereLayouts& l = layouts();
  // Each part gets a sub-writer that starts at its own offset, so its write_gpu can keep using
  // offsets relative to its record; settings begins at byte 96.
  atmosphere.write_gpu(out.sub(l.at(l.buffer_data, "atmosphere"), ATMOSPHERE_SIZE));
  settings.write_gpu(out.sub(l.at(l.buffer_data, "settings"), ATMOSPHERE_SETTINGS_SIZE));
}

// Builds three perpendicular unit axes at the camera: up points away from the atmosphere's origin,
// forward is -Z flattened against up, and right is their cross product. With from_centre = (0, 5,
// 0), up is (0, 1, 0), forward (0, 0, -1) and right (-1, 0, 0).
AtmosphereTransforms atmosphere_transforms(fw::Vec3 view_position, const fw::Mat4& world_to_atmosphere) {
  const fw::Vec3 from_centre = (world_to_atmosphere * fw::Vec4{view_position.x, view_position.y, view_position.z, 1.0f}).xyz();
  // At the origin itself there is no direction to normalise, so +Y is used rather than NaN.
  const fw::Vec3 up = normalisable(from_centre) ? from_centre.normalize() : fw::Vec3{0.0f, 1.0f, 0.0f};
  auto orthogonal_to_up = [&](fw::Vec3 v) { return v - up * v.dot(up); };
  const fw::Vec3 f = orthogonal_to_up({0.0f, 0.0f, -1.0f});
  // When up lies along Z the flattened vector vanishes: up = (0, 0, 1) gives f = 0, so -Y takes
  // over and right becomes (1, 0, 0).
  const fw::Vec3 forward = normalisable(f) ? f.normalize() : orthogonal_to_up({0.0f, -1.0f, 0.0f}).normalize();
  const fw::Vec3 right = up.cross(forward).normalize();
  AtmosphereTransforms t;
  t.world_from_atmosphere = fw::Mat4::from_cols({right.x, right.y, right.z, 0.0f}, {up.x, up.y, up.z, 0.0f},
                                                {forward.x, forward.y, forward.z, 0.0f},
                                                {view_position.x, view_position.y, view_position.z, 1.0f});
  t.atmosphere_from_world = t.world_from_atmosphere.transpose();
  return t;
}

}  // namespace kelvo::lit_renderer
