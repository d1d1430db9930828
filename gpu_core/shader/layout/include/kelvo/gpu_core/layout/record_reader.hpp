#pragma once
// Reads values out of the bytes of a GPU record, the mirror of RecordWriter:
// at a raw byte offset (the record's table gives the offsets). The bytes
// come from the GPU (a read-back), so a read past their end is a caller's
// error and stops the program instead of reading a neighbour's memory.
//
// Cost: one bounds compare and one small memcpy per value.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "fw/core/fatal.hpp"
#include "fw/math/int_vec.hpp"
#include "fw/math/mat4.hpp"
#include "fw/math/vec2.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"

namespace kelvo::gpu_core::layout {

class RecordReader {
public:
  explicit RecordReader(std::span<const std::byte> bytes) noexcept : bytes_(bytes) {}

  std::uint32_t get_u32(std::size_t offset) const { return get<std::uint32_t>(offset); }
  std::int32_t get_i32(std::size_t offset) const { return get<std::int32_t>(offset); }
  float get_f32(std::size_t offset) const { return get<float>(offset); }
  fw::Vec2 get_vec2(std::size_t offset) const { return {get_f32(offset), get_f32(offset + 4)}; }
  fw::Vec3 get_vec3(std::size_t offset) const { return {get_f32(offset), get_f32(offset + 4), get_f32(offset + 8)}; }
  fw::Vec4 get_vec4(std::size_t offset) const {
    return {get_f32(offset), get_f32(offset + 4), get_f32(offset + 8), get_f32(offset + 12)};
  }
  fw::UVec4 get_uvec4(std::size_t offset) const {
    return {get_u32(offset), get_u32(offset + 4), get_u32(offset + 8), get_u32(offset + 12)};
  }
  // mat4x4<f32>: four columns of 16 bytes.
  fw::Mat4 get_mat4(std::size_t offset) const {
    return fw::Mat4::from_cols(get_vec4(offset), get_vec4(offset + 16), get_vec4(offset + 32), get_vec4(offset + 48));
  }

  // A reader over [offset, offset + size): one element of an array, a nested record.
  RecordReader sub(std::size_t offset, std::size_t size) const {
    check(offset, size);
    return RecordReader(bytes_.subspan(offset, size));
  }
  std::size_t size() const noexcept { return bytes_.size(); }
  std::span<const std::byte> bytes() const noexcept { return bytes_; }

private:
  template <class V>
  V get(std::size_t offset) const {
    check(offset, sizeof(V));
    V v;
    std::memcpy(&v, bytes_.data() + offset, sizeof(V));
    return v;
  }
  void check(std::size_t offset, std::size_t n) const {
    if (offset > bytes_.size() || n > bytes_.size() - offset) fw::fatal("GPU record read out of bounds");
  }
  std::span<const std::byte> bytes_;
};

}  // namespace kelvo::gpu_core::layout
