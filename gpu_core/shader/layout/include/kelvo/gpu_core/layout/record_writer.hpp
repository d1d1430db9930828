#pragma once
// Writes values into the bytes of a GPU record: at a member's slot (resolved
// once from a LayoutSet record with field(), type-checked on every write) or
// at a raw byte offset. Bytes no value covers keep what they held, so a
// record starts from zeroed(): every padding byte the GPU sees is zero.
//
// Writes outside the bytes, and a value whose type is not the slot's, are
// programmer errors and stop the program: a record written past its block
// would corrupt its neighbour, and a mistyped one the shader's view of it.
//
// Cost: one bounds compare, one type compare and one small memcpy per value;
// resolving slots by name is the expensive part and belongs outside loops.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "fw/core/fatal.hpp"
#include "fw/math/int_vec.hpp"
#include "fw/math/mat3.hpp"
#include "fw/math/mat4.hpp"
#include "fw/math/vec2.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"
#include "kelvo/gpu_core/layout/layout_set.hpp"

namespace kelvo::gpu_core::layout {

class RecordWriter {
public:
  explicit RecordWriter(std::span<std::byte> bytes) noexcept : bytes_(bytes) {}
  // A writer over bytes after setting them all to zero.
  static RecordWriter zeroed(std::span<std::byte> bytes) noexcept {
    std::memset(bytes.data(), 0, bytes.size());
    return RecordWriter(bytes);
  }

  // By slot: the value's WGSL type must be the slot's.
  void put(FieldSlot s, float v) { expect(s, wgsl::TypeKind::F32, 0, 0); put_f32(s.offset, v); }
  void put(FieldSlot s, std::uint32_t v) { expect(s, wgsl::TypeKind::U32, 0, 0); put_u32(s.offset, v); }
  void put(FieldSlot s, std::int32_t v) { expect(s, wgsl::TypeKind::I32, 0, 0); put_i32(s.offset, v); }
  void put(FieldSlot s, fw::Vec2 v) { expect(s, wgsl::TypeKind::Vector, 2, 0); put_vec2(s.offset, v); }
  void put(FieldSlot s, fw::Vec3 v) { expect(s, wgsl::TypeKind::Vector, 3, 0); put_vec3(s.offset, v); }
  void put(FieldSlot s, fw::Vec4 v) { expect(s, wgsl::TypeKind::Vector, 4, 0); put_vec4(s.offset, v); }
  void put(FieldSlot s, fw::UVec4 v) { expect_u(s, 4); put_uvec4(s.offset, v); }
  void put(FieldSlot s, const fw::Mat3& m) { expect(s, wgsl::TypeKind::Matrix, 3, 3); put_mat3(s.offset, m); }
  void put(FieldSlot s, const fw::Mat4& m) { expect(s, wgsl::TypeKind::Matrix, 4, 4); put_mat4(s.offset, m); }

  // By byte offset, for records laid out by a fixed table.
  void put_u32(std::size_t offset, std::uint32_t v) { put_raw(offset, &v, 4); }
  void put_i32(std::size_t offset, std::int32_t v) { put_raw(offset, &v, 4); }
  void put_f32(std::size_t offset, float v) { put_raw(offset, &v, 4); }
  void put_vec2(std::size_t offset, fw::Vec2 v) {
    const float f[2] = {v.x, v.y};
    put_raw(offset, f, sizeof f);
  }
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
  // mat3x3<f32>: three columns of 16 bytes, the fourth lane of each zero.
  void put_mat3(std::size_t offset, const fw::Mat3& m) {
    for (int c = 0; c < 3; ++c) {
      const fw::Vec3 col = m.col(c);
      put_vec4(offset + 16u * static_cast<std::size_t>(c), fw::Vec4{col.x, col.y, col.z, 0.0f});
    }
  }
  void put_mat4(std::size_t offset, const fw::Mat4& m) {
    for (int c = 0; c < 4; ++c) put_vec4(offset + 16u * static_cast<std::size_t>(c), m.col(c));
  }
  void put_bytes(std::size_t offset, std::span<const std::byte> src) { put_raw(offset, src.data(), src.size()); }

  // A writer over [offset, offset + size): one element of an array, a nested record.
  RecordWriter sub(std::size_t offset, std::size_t size) const {
    check(offset, size);
    return RecordWriter(bytes_.subspan(offset, size));
  }
  std::size_t size() const noexcept { return bytes_.size(); }
  std::span<std::byte> bytes() const noexcept { return bytes_; }

private:
  static void expect(FieldSlot s, wgsl::TypeKind kind, std::uint32_t width, std::uint32_t rows) {
    const Type* t = s.type;
    bool ok = t != nullptr && t->kind == kind;
    if (ok && kind == wgsl::TypeKind::Vector) ok = t->width == width && t->elem->kind == wgsl::TypeKind::F32;
    if (ok && kind == wgsl::TypeKind::Matrix) ok = t->width == width && t->rows == rows && t->elem->kind == wgsl::TypeKind::F32;
    if (!ok) fw::fatal("GPU record write of the wrong type");
  }
  static void expect_u(FieldSlot s, std::uint32_t width) {
    const Type* t = s.type;
    if (t == nullptr || t->kind != wgsl::TypeKind::Vector || t->width != width || t->elem->kind != wgsl::TypeKind::U32) {
      fw::fatal("GPU record write of the wrong type");
    }
  }
  void check(std::size_t offset, std::size_t n) const {
    if (offset > bytes_.size() || n > bytes_.size() - offset) fw::fatal("GPU record write out of bounds");
  }
  void put_raw(std::size_t offset, const void* src, std::size_t n) {
    check(offset, n);
    if (n != 0) std::memcpy(bytes_.data() + offset, src, n);
  }
  std::span<std::byte> bytes_;
};

}  // namespace kelvo::gpu_core::layout
