#pragma once
// Writes scalars, vectors and matrices at fixed byte offsets of a GPU
// record. The offsets come from the records' layout tables (gpu_light_records.hpp),
// which follow the shader structs' uniform layout; a shared layout engine
// that derives them from the shader source can take their place.
//
// Out-of-range offsets are programmer errors and stop the program: a record
// written past its block would corrupt the neighbouring view's lights.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "fw/core/fatal.hpp"
#include "fw/math/int_vec.hpp"
#include "fw/math/mat4.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"

namespace kelvo::lit_renderer {

class GpuRecordWriter {
public:
  explicit GpuRecordWriter(std::span<std::byte> bytes) noexcept : bytes_(bytes) {}

  void put_u32(std::size_t offset, std::uint32_t v) { put_raw(offset, &v, 4); }
  void put_i32(std::size_t offset, std::int32_t v) { put_raw(offset, &v, 4); }
  void put_f32(std::size_t offset, float v) { put_raw(offset, &v, 4); }
  void put_vec3(std::size_t offset, fw::Vec3 v) {
    const float f[3] = {v.x, v.y, v.z};
    put_raw(offset, f, sizeof f);
  }
  void put_vec4(std::size_t offset, fw::Vec4 v) {
    const float f[4] = {v.x, v.y, v.z, v.w};
    put_raw(offset, f, sizeof f);
  }
  void put_uvec4(std::size_t offset, fw::UVec4 v) {
    const std::uint32_t u[4] = {v.x, v.y, v.z, v.w};
    put_raw(offset, u, sizeof u);
  }
  void put_mat4(std::size_t offset, const fw::Mat4& m) {
    for (int c = 0; c < 4; ++c) put_vec4(offset + 16u * static_cast<std::size_t>(c), m.col(c));
  }
  // A sub-writer over [offset, offset + size).
  GpuRecordWriter sub(std::size_t offset, std::size_t size) const {
    check(offset, size);
    return GpuRecordWriter(bytes_.subspan(offset, size));
  }
  std::size_t size() const noexcept { return bytes_.size(); }

private:
  void check(std::size_t offset, std::size_t n) const {
    if (offset > bytes_.size() || n > bytes_.size() - offset) fw::fatal("GPU record write out of bounds");
  }
  void put_raw(std::size_t offset, const void* src, std::size_t n) {
    check(offset, n);
    std::memcpy(bytes_.data() + offset, src, n);
  }
  std::span<std::byte> bytes_;
};

}  // namespace kelvo::lit_renderer
