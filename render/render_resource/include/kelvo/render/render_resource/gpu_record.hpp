#pragma once
// What the GPU buffer containers need of a record type: its host layout (a
// struct of a gpu_core::layout::LayoutSet, laid out by the WGSL translator's
// own rules) and a writer of its members.
//
// A record type T opts in with two members:
//   static const gpu_core::layout::Type* gpu_layout();
//   void write_gpu(gpu_core::layout::RecordWriter out) const;  // members only
// or with a specialisation of GpuRecordTraits<T>. write_gpu writes members
// and nothing else: the CPU copies zero their bytes first, the staging
// writer leaves padding unwritten (nothing reads it).
//
// Scalars and vectors that shaders keep in lists (u32, f32, vec4<f32>,
// vec4<u32>) are records already. A value held by a StorageBuffer or a
// UniformBuffer may also be a std::vector or std::array of records: a
// runtime-sized or fixed array at the element stride.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fw/math/int_vec.hpp"
#include "fw/math/vec4.hpp"
#include "kelvo/gpu_core/layout/layout_set.hpp"
#include "kelvo/gpu_core/layout/record_writer.hpp"

namespace kelvo::render {

template <class T>
struct GpuRecordTraits {
  static const gpu_core::layout::Type* layout()
    requires requires { T::gpu_layout(); }
  {
    return T::gpu_layout();
  }
  static void write(const T& value, gpu_core::layout::RecordWriter out)
    requires requires(const T& v, gpu_core::layout::RecordWriter w) { v.write_gpu(w); }
  {
    value.write_gpu(out);
  }
};

// The render core's shared types of the plain records below; built once.
const gpu_core::layout::LayoutSet& plain_gpu_layouts();

template <>
struct GpuRecordTraits<std::uint32_t> {
  static const gpu_core::layout::Type* layout() { return plain_gpu_layouts().u32(); }
  static void write(std::uint32_t v, gpu_core::layout::RecordWriter out) { out.put_u32(0, v); }
};
template <>
struct GpuRecordTraits<float> {
  static const gpu_core::layout::Type* layout() { return plain_gpu_layouts().f32(); }
  static void write(float v, gpu_core::layout::RecordWriter out) { out.put_f32(0, v); }
};
template <>
struct GpuRecordTraits<fw::Vec4> {
  static const gpu_core::layout::Type* layout();
  static void write(fw::Vec4 v, gpu_core::layout::RecordWriter out) { out.put_vec4(0, v); }
};
template <>
struct GpuRecordTraits<fw::UVec4> {
  static const gpu_core::layout::Type* layout();
  static void write(fw::UVec4 v, gpu_core::layout::RecordWriter out) { out.put_uvec4(0, v); }
};

template <class T>
concept GpuRecord = requires(const T& v, gpu_core::layout::RecordWriter out) {
  { GpuRecordTraits<T>::layout() } -> std::convertible_to<const gpu_core::layout::Type*>;
  GpuRecordTraits<T>::write(v, out);
};

// The record's WGSL size (rounded up to its alignment) and alignment.
template <GpuRecord T>
std::uint64_t gpu_size() {
  static const std::uint64_t size = gpu_core::layout::size_of(GpuRecordTraits<T>::layout());
  return size;
}
template <GpuRecord T>
std::uint64_t gpu_align() {
  static const std::uint64_t align = gpu_core::layout::align_of(GpuRecordTraits<T>::layout());
  return align;
}
// Distance between two elements of an array of T.
template <GpuRecord T>
std::uint64_t gpu_stride() {
  const std::uint64_t a = gpu_align<T>();
  return (gpu_size<T>() + a - 1) / a * a;
}

namespace detail {
template <class T>
struct GpuList : std::false_type {};
template <class E>
struct GpuList<std::vector<E>> : std::true_type {
  using Element = E;
};
template <class E, std::size_t N>
struct GpuList<std::array<E, N>> : std::true_type {
  using Element = E;
};
}  // namespace detail

// A record, or a list of records.
template <class T>
concept GpuValue = GpuRecord<T> || (detail::GpuList<T>::value && GpuRecord<typename detail::GpuList<T>::Element>);

// Bytes the value occupies: the record size, or max(n, 1) x stride for a
// list (an empty list is uploaded as one zeroed element, never as nothing).
template <GpuValue T>
std::uint64_t gpu_value_size(const T& value) {
  if constexpr (GpuRecord<T>) {
    (void)value;
    return gpu_size<T>();
  } else {
    using E = typename detail::GpuList<T>::Element;
    const std::uint64_t n = value.size() == 0 ? 1 : value.size();
    return n * gpu_stride<E>();
  }
}

// Writes the members of the value (every element of a list) into `out`,
// which is at least gpu_value_size(value) bytes.
template <GpuValue T>
void write_gpu_value(const T& value, gpu_core::layout::RecordWriter out) {
  if constexpr (GpuRecord<T>) {
    GpuRecordTraits<T>::write(value, out);
  } else {
    using E = typename detail::GpuList<T>::Element;
    const std::uint64_t stride = gpu_stride<E>();
    std::uint64_t at = 0;
    for (const E& e : value) {
      GpuRecordTraits<E>::write(e, out.sub(at, gpu_size<E>()));
      at += stride;
    }
  }
}

}  // namespace kelvo::render
