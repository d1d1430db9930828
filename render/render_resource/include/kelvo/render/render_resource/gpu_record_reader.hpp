#pragma once
// Reading GPU records back on the host, the other direction of
// gpu_record.hpp: a record type that is read back adds
//   static T read_gpu(gpu_core::layout::RecordReader in);  // members only
// or a specialisation of GpuRecordReadTraits<T>. The plain records (u32,
// f32, vec4<f32>, vec4<u32>) read themselves. A list reads every whole
// element the bytes hold (std::vector, a runtime-sized array) or exactly N
// (std::array).

#include <array>
#include <cstdint>
#include <vector>

#include "kelvo/gpu_core/layout/record_reader.hpp"
#include "kelvo/render/render_resource/gpu_record.hpp"

namespace kelvo::render {

template <class T>
struct GpuRecordReadTraits {
  static T read(gpu_core::layout::RecordReader in)
    requires requires(gpu_core::layout::RecordReader r) { T::read_gpu(r); }
  {
    return T::read_gpu(in);
  }
};
template <>
struct GpuRecordReadTraits<std::uint32_t> {
  static std::uint32_t read(gpu_core::layout::RecordReader in) { return in.get_u32(0); }
};
template <>
struct GpuRecordReadTraits<float> {
  static float read(gpu_core::layout::RecordReader in) { return in.get_f32(0); }
};
template <>
struct GpuRecordReadTraits<fw::Vec4> {
  static fw::Vec4 read(gpu_core::layout::RecordReader in) { return in.get_vec4(0); }
};
template <>
struct GpuRecordReadTraits<fw::UVec4> {
  static fw::UVec4 read(gpu_core::layout::RecordReader in) { return in.get_uvec4(0); }
};

template <class T>
concept GpuReadableRecord = GpuRecord<T> && requires(gpu_core::layout::RecordReader in) {
  { GpuRecordReadTraits<T>::read(in) } -> std::same_as<T>;
};
template <class T>
concept GpuReadableValue =
    GpuReadableRecord<T> ||
    (detail::GpuList<T>::value && GpuReadableRecord<typename detail::GpuList<T>::Element>);

// The fewest bytes a value of T is read from: the record's size, N strides
// for std::array<E, N>, one element for a std::vector (WGSL's runtime-sized
// arrays hold at least one).
template <GpuReadableValue T>
std::uint64_t gpu_min_read_size() {
  if constexpr (GpuReadableRecord<T>) {
    return gpu_size<T>();
  } else if constexpr (requires { std::tuple_size<T>::value; }) {
    using E = typename detail::GpuList<T>::Element;
    return std::uint64_t{std::tuple_size<T>::value} * gpu_stride<E>();
  } else {
    return gpu_size<typename detail::GpuList<T>::Element>();
  }
}

// The value in `in`, which holds at least gpu_min_read_size<T>() bytes.
template <GpuReadableValue T>
T read_gpu_value(gpu_core::layout::RecordReader in) {
  if constexpr (GpuReadableRecord<T>) {
    return GpuRecordReadTraits<T>::read(in.sub(0, gpu_size<T>()));
  } else {
    using E = typename detail::GpuList<T>::Element;
    const std::uint64_t stride = gpu_stride<E>(), size = gpu_size<E>();
    T out{};
    if constexpr (requires { std::tuple_size<T>::value; }) {
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = GpuRecordReadTraits<E>::read(in.sub(i * stride, size));
    } else {
      // Every element whose bytes are all there; a last, partial one is not.
      for (std::uint64_t at = 0; at + size <= in.size(); at += stride)
        out.push_back(GpuRecordReadTraits<E>::read(in.sub(at, size)));
    }
    return out;
  }
}

}  // namespace kelvo::render
