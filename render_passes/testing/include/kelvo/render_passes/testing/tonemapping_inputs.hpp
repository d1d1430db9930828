#pragma once
// Inputs of the tonemapping shader for tests: a view-uniform buffer image
// holding one View record's colour grading, and a decoded lookup table
// sampled on the CPU as the table's sampler does.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "fw/image_io/texel_packing.hpp"
#include "fw/scene/image.hpp"
#include "kelvo/render_passes/reference/tonemapping_model.hpp"
#include "kelvo/render_passes/tonemapping/tonemapping_pipeline.hpp"

namespace kelvo::render_passes::testing {

namespace ref = reference;

inline constexpr std::uint64_t COLOR_GRADING_OFFSET = 608;

inline void put_f32(std::vector<std::byte>& out, std::uint64_t at, float v) { std::memcpy(out.data() + at, &v, 4); }
inline void put_vec3(std::vector<std::byte>& out, std::uint64_t at, ref::Vec3 v) {
  put_f32(out, at, v.x);
  put_f32(out, at + 4, v.y);
  put_f32(out, at + 8, v.z);
}

// A buffer image with one View record at `view_offset` holding the colour
// grading as the shader's uniform layout places it (mat3x3 columns on 16
// bytes, vec3s on 16, the vec2 at 128); the rest zero.
inline std::vector<std::byte> view_uniforms(const ref::GpuColorGrading& g, std::uint32_t view_offset) {
  std::vector<std::byte> out(view_offset + VIEW_UNIFORM_BYTES);
  const std::uint64_t at = view_offset + COLOR_GRADING_OFFSET;
  for (int c = 0; c < 3; ++c) put_vec3(out, at + 16 * c, g.balance.c[c]);
  put_vec3(out, at + 48, g.saturation);
  put_vec3(out, at + 64, g.contrast);
  put_vec3(out, at + 80, g.gamma);
  put_vec3(out, at + 96, g.gain);
  put_vec3(out, at + 112, g.lift);
  put_f32(out, at + 128, g.midtone_range.x);
  put_f32(out, at + 132, g.midtone_range.y);
  put_f32(out, at + 136, g.exposure);
  put_f32(out, at + 140, g.hue);
  put_f32(out, at + 144, g.post_saturation);
  return out;
}

// A decoded table as floats, sampled trilinearly with clamp-to-edge like
// the table's sampler.
struct CpuLut {
  std::uint32_t n = 0;
  std::vector<ref::Vec3> texels;

  explicit CpuLut(const fw::Image& image) : n(image.width()) {
    const auto& data = *image.data;
    texels.resize(static_cast<std::size_t>(n) * n * n);
    for (std::size_t i = 0; i < texels.size(); ++i) {
      if (image.texture_descriptor.format == fw::TextureFormat::Rgb9e5Ufloat) {
        std::uint32_t packed;
        std::memcpy(&packed, data.data() + 4 * i, 4);
        const auto rgb = fw::unpack_rgb9e5(packed);
        texels[i] = {rgb[0], rgb[1], rgb[2]};
      } else {
        std::uint16_t h[4];
        std::memcpy(h, data.data() + 8 * i, 8);
        texels[i] = {fw::f16_to_f32(h[0]), fw::f16_to_f32(h[1]), fw::f16_to_f32(h[2])};
      }
    }
  }
  ref::Vec3 at(int x, int y, int z) const {
    auto c = [&](int v) { return std::clamp(v, 0, static_cast<int>(n) - 1); };
    return texels[(static_cast<std::size_t>(c(z)) * n + c(y)) * n + c(x)];
  }
  ref::Vec3 sample(ref::Vec3 uvw) const {
    const float f[3] = {uvw.x * n - 0.5f, uvw.y * n - 0.5f, uvw.z * n - 0.5f};
    int i0[3];
    float t[3];
    for (int k = 0; k < 3; ++k) {
      i0[k] = static_cast<int>(std::floor(f[k]));
      t[k] = f[k] - std::floor(f[k]);
    }
    ref::Vec3 out{};
    for (int corner = 0; corner < 8; ++corner) {
      const int d[3] = {corner & 1, (corner >> 1) & 1, (corner >> 2) & 1};
      float w = 1.0f;
      for (int k = 0; k < 3; ++k) w *= d[k] ? t[k] : 1.0f - t[k];
      const ref::Vec3 v = at(i0[0] + d[0], i0[1] + d[1], i0[2] + d[2]);
      out = {out.x + w * v.x, out.y + w * v.y, out.z + w * v.z};
    }
    return out;
  }
};

}  // namespace kelvo::render_passes::testing
