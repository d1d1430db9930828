/*
 * Holds one vertex attribute as a variant of typed arrays tagged with a vertex format. The named
 * factories move a caller's array in and fix its format; readers then use the count, the raw bytes
 * or a typed pointer, which work on the variant alone and don't consult the format. Edits through
 * the mutable accessors change the array in place and leave the format as it was, so whoever edits
 * must keep the two matched.
 */
#pragma once
// Per-vertex values of one attribute: a typed array plus the vertex format
// that says how the GPU reads it (Uint16x4 and Unorm16x4 share one storage
// type; the format tells them apart). The element size always equals the
// format's byte size.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "fw/gpu_types/descriptors.hpp"
#include "fw/math/vec2.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"

namespace fw {

// Each element type occurs once in Storage. The typed lookups depend on this, because std::get_if
// by type does not compile when an alternative is repeated or absent.
class VertexAttributeValues {
public:
  using Storage = std::variant<std::vector<float>, std::vector<Vec2>, std::vector<Vec3>, std::vector<Vec4>,
                               std::vector<std::int32_t>, std::vector<std::array<std::int32_t, 2>>,
                               std::vector<std::array<std::int32_t, 3>>, std::vector<std::array<std::int32_t, 4>>,
                               std::vector<std::uint32_t>, std::vector<std::array<std::uint32_t, 2>>,
                               std::vector<std::array<std::uint32_t, 3>>, std::vector<std::array<std::uint32_t, 4>>,
                               std::vector<std::array<std::int16_t, 2>>, std::vector<std::array<std::int16_t, 4>>,
                               std::vector<std::array<std::uint16_t, 2>>, std::vector<std::array<std::uint16_t, 4>>,
                               std::vector<std::array<std::int8_t, 2>>, std::vector<std::array<std::int8_t, 4>>,
                               std::vector<std::array<std::uint8_t, 2>>, std::vector<std::array<std::uint8_t, 4>>>;

  // Gives an empty Float32 array, from the member initialisers below.
  VertexAttributeValues() = default;

  static VertexAttributeValues float32(std::vector<float> v) { return {VertexFormat::Float32, std::move(v)}; }
  static VertexAttributeValues float32x2(std::vector<Vec2> v) { return {VertexFormat::Float32x2, std::move(v)}; }
  static VertexAttributeValues float32x3(std::vector<Vec3> v) { return {VertexFormat::Float32x3, std::move(v)}; }
  static VertexAttributeValues float32x4(std::vector<Vec4> v) { return {VertexFormat::Float32x4, std::move(v)}; }
  static VertexAttributeValues sint32(std::vector<std::int32_t> v) { return {VertexFormat::Sint32, std::move(v)}; }
  static VertexAttributeValues uint32(std::vector<std::uint32_t> v) { return {VertexFormat::Uint32, std::move(v)}; }
  static VertexAttributeValues uint32x4(std::vector<std::array<std::uint32_t, 4>> v) {
    return {VertexFormat::Uint32x4, std::move(v)};
  }
  static VertexAttributeValues uint16x2(std::vector<std::array<std::uint16_t, 2>> v) {
    return {VertexFormat::Uint16x2, std::move(v)};
  }
  static VertexAttributeValues uint16x4(std::vector<std::array<std::uint16_t, 4>> v) {
    return {VertexFormat::Uint16x4, std::move(v)};
  }
  static VertexAttributeValues unorm16x2(std::vector<std::array<std::uint16_t, 2>> v) {
    return {VertexFormat::Unorm16x2, std::move(v)};
  }
  // Takes the same array type as uint16x4, but the GPU reads it normalised: a stored 65535 arrives
  // as 1.0 here and as the integer 65535 there.
  static VertexAttributeValues unorm16x4(std::vector<std::array<std::uint16_t, 4>> v) {
    return {VertexFormat::Unorm16x4, std::move(v)};
  }
  static VertexAttributeValues snorm16x2(std::vector<std::array<std::int16_t, 2>> v) {
    return {VertexFormat::Snorm16x2, std::move(v)};
  }
  static VertexAttributeValues snorm16x4(std::vector<std::array<std::int16_t, 4>> v) {
    return {VertexFormat::Snorm16x4, std::move(v)};
  }
  static VertexAttributeValues uint8x4(std::vector<std::array<std::uint8_t, 4>> v) {
    return {VertexFormat::Uint8x4, std::move(v)};
  }
  static VertexAttributeValues unorm8x4(std::vector<std::array<std::uint8_t, 4>> v) {
    return {VertexFormat::Unorm8x4, std::move(v)};
  }
  // Signed normalised: 127 reads as 1.0 and -127 as -1.0.
  static VertexAttributeValues snorm8x4(std::vector<std::array<std::int8_t, 4>> v) {
    return {VertexFormat::Snorm8x4, std::move(v)};
  }

  VertexFormat format() const noexcept { return format_; }
  // Counts vertices, not scalars: three Uint16x4 elements give 3, while bytes() spans 24.
  std::size_t len() const noexcept {
    return std::visit([](const auto& v) { return v.size(); }, values_);
  }
  bool is_empty() const noexcept { return len() == 0; }
  // The values as raw bytes, element after element.
  std::span<const std::byte> bytes() const noexcept {
    // A view into the vector's own buffer, with no copy; resizing or destroying the array leaves
    // the span dangling.
    return std::visit([](const auto& v) { return std::as_bytes(std::span(v)); }, values_);
  }

  // Typed views; null when the storage is another type.
  template <class T>
  const std::vector<T>* as() const noexcept {
    // Matches on storage type only, so asking for four uint16_t succeeds for both Uint16x4 and
    // Unorm16x4; check format() where the difference matters.
    return std::get_if<std::vector<T>>(&values_);
  }
  template <class T>
  std::vector<T>* as_mut() noexcept {
    return std::get_if<std::vector<T>>(&values_);
  }
  const Storage& storage() const noexcept { return values_; }
  // Assigning a vector of another type here switches the alternative without touching format_.
  Storage& storage_mut() noexcept { return values_; }

  // A new array holding values[i] for each i of `order` (i must be in range).
  VertexAttributeValues gather(std::span<const std::uint32_t> order) const;

  // Formats count too: equal numbers held as Uint16x4 and Unorm16x4 compare unequal. A NaN in a
  // float array makes it unequal even to itself.
  friend bool operator==(const VertexAttributeValues&, const VertexAttributeValues&) = default;

private:
  // Does not check that f suits T; the factories above supply matching pairs. It has to stay
  // non-explicit, since they return braced lists.
  template <class T>
  VertexAttributeValues(VertexFormat f, std::vector<T> v) : format_(f), values_(std::move(v)) {}
  VertexFormat format_ = VertexFormat::Float32;
  Storage values_ = std::vector<float>{};
};

}  // namespace fw
