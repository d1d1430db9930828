/*
 * Turns accessors of a parsed tinygltf model into vectors of floats, joints, indices or matrices,
 * or into a GltfError that says what was refused. Each read_ function opens an AccessorView with
 * view_of, checks the component count and type it needs, and then copies the elements out through
 * component() or uint(). check_ranges goes over the whole model with the same range helpers, while
 * view_of repeats the range test for its own accessor and so does not depend on that pass. A view
 * only points into the model's buffer data, so the model must stay alive and unchanged while a
 * view is in use.
 */
#pragma once
// Checked reads of glTF accessors, shared by the loader's parts. Every
// offset is validated against its buffer view and buffer before anything
// is read: the file is outside input.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "fw/gltf/gltf_loader.hpp"
#include "fw/math/mat4.hpp"
#include "tinygltf.hpp"

namespace fw::gltf_detail {

inline GltfError err(std::string m) { return GltfError{std::move(m)}; }

// An empty text means the element has no extras, and nullopt keeps that apart from extras that are
// present but hold an empty object.
inline std::optional<GltfExtras> extras_of(const std::string& json) {
  if (json.empty()) return std::nullopt;
  return GltfExtras{json};
}

// ---------------------------------------------------------------- accessors

// A checked window on an accessor's elements. Every offset is validated
// against its buffer view and buffer before anything is read: the file is
// outside input.
struct AccessorView {
  const unsigned char* base = nullptr;  // null: all zeros (no buffer view)
  std::size_t count = 0;
  // Bytes from the start of one element to the start of the next. It is larger than the element
  // when attributes are interleaved.
  std::size_t stride = 0;
  int component_type = 0;
  int components = 0;
  bool normalized = false;

  // Reads component k of element i as a number, scaling normalised integers to 0..1 or -1..1.
  // Neither i nor k is checked here: callers keep i below count and k below components. A double
  // holds each of the handled types exactly, before the scaling.
  double component(std::size_t i, int k) const {
    if (!base) return 0.0;
    const unsigned char* p = base + i * stride;
    switch (component_type) {
      case TINYGLTF_COMPONENT_TYPE_FLOAT: {
        float v;
        // Copied with memcpy because the address comes from offsets in the file and need not be
        // aligned for a float.
        std::memcpy(&v, p + 4 * k, 4);
        return v;
      }
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: {
        const double v = p[k];
        return normalized ? v / 255.0 : v;
      }
      case TINYGLTF_COMPONENT_TYPE_BYTE: {
        const double v = static_cast<std::int8_t>(p[k]);
        // The signed range has one more value below zero than above: -128 / 127 is about -1.008,
        // so it is clamped to -1. The 16-bit case below does the same for -32768.
        return normalized ? std::max(v / 127.0, -1.0) : v;
      }
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        std::uint16_t v;
        std::memcpy(&v, p + 2 * k, 2);
        return normalized ? v / 65535.0 : v;
      }
      case TINYGLTF_COMPONENT_TYPE_SHORT: {
        std::int16_t v;
        std::memcpy(&v, p + 2 * k, 2);
        return normalized ? std::max(v / 32767.0, -1.0) : v;
      }
      // The normalized flag has no effect on this type, which is why is_float_or_normalized turns
      // it away.
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
        std::uint32_t v;
        std::memcpy(&v, p + 4 * k, 4);
        return v;
      }
      default:
        return 0.0;
    }
  }
  // Reads a raw integer for indices and joint numbers, ignoring the normalized flag. Floats and
  // signed types give 0 here, which looks like a valid index, so callers check the component type
  // themselves.
  std::uint32_t uint(std::size_t i, int k) const {
    if (!base) return 0;
    const unsigned char* p = base + i * stride;
    switch (component_type) {
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return p[k];
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        std::uint16_t v;
        std::memcpy(&v, p + 2 * k, 2);
        return v;
      }
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
        std::uint32_t v;
        std::memcpy(&v, p + 4 * k, 4);
        return v;
      }
      default:
        return 0;
    }
  }
};

// Whether bytes [offset, offset + length) lie inside `size` bytes. The sum is
// never formed: a hostile file can give offsets near 2^64, and a wrapped sum
// would pass the check and read far outside the buffer.
inline bool range_fits(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  // The first test must come first, as it keeps the subtraction from wrapping. With size 100 and
  // offset 90, a length of 10 fits and 11 does not; offset 100 fits only with length 0.
  return offset <= size && length <= size - offset;
}

// A buffer view's bytes lie inside its buffer; the refusal names the view.
inline Expected<void, GltfError> check_buffer_view(const tinygltf::Model& m, std::size_t index) {
  // The index is used as given, so the caller must pass one below the number of buffer views.
  const tinygltf::BufferView& bv = m.bufferViews[index];
  if (bv.buffer < 0 || static_cast<std::size_t>(bv.buffer) >= m.buffers.size())
    return unexpected(err(fmt::format("malformed bufferView {}: buffer {} does not exist", index, bv.buffer)));
  const std::size_t size = m.buffers[static_cast<std::size_t>(bv.buffer)].data.size();
  if (!range_fits(bv.byteOffset, bv.byteLength, size))
    return unexpected(err(fmt::format("malformed bufferView {}: {} bytes at offset {} run past the end of buffer {} "
                                      "({} bytes)",
                                      index, bv.byteLength, bv.byteOffset, bv.buffer, size)));
  return {};
}

// Bytes of one element of the accessor (0 for a type the format lacks).
inline std::size_t element_size(const tinygltf::Accessor& a) {
  const int components = tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(a.type));
  const int csize = tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(a.componentType));
  // The library answers with a negative number for codes it does not know, and a 4x4 matrix has
  // the most components, 16. For example, three floats give 3 * 4 = 12 bytes. Callers take 0 as
  // the sign of an invalid type.
  if (components <= 0 || components > 16 || csize <= 0) return 0;
  return static_cast<std::size_t>(components) * static_cast<std::size_t>(csize);
}

// Whether `count` elements of `elem` bytes, `stride` apart from the
// accessor's offset, lie inside its (already checked) view.
inline bool accessor_fits(const tinygltf::Accessor& a, const tinygltf::BufferView& bv, std::size_t elem,
                          std::size_t stride) {
  // A stride below the element size would make elements overlap. As callers pass a non-zero elem,
  // this test also keeps the division below from dividing by zero.
  if (stride < elem || a.byteOffset > bv.byteLength) return false;
  // No elements need no room, even at the very end of the view. Leaving here also keeps count - 1
  // from wrapping to a huge number.
  if (a.count == 0) return true;
  const std::uint64_t room = bv.byteLength - a.byteOffset;
  // The last element needs only its own bytes, not a full stride. With 96 bytes of room, elements
  // of 12 and a stride of 16, (96 - 12) / 16 gives 5, so up to 6 elements fit: the sixth ends at
  // byte 92. Dividing avoids a product of count and stride, which could overflow.
  return room >= elem && (a.count - 1) <= (room - elem) / stride;
}

// Every buffer view inside its buffer and every accessor inside its view,
// before anything reads them: a part the scene never uses is still outside
// input, and a loader that skips it would hand a broken file on as sound.
inline Expected<void, GltfError> check_ranges(const tinygltf::Model& m) {
  // The views come first because the accessor test below measures against a view's byteLength,
  // which means something only once the view is known to lie inside its buffer.
  for (std::size_t i = 0; i < m.bufferViews.size(); ++i)
    if (auto r = check_buffer_view(m, i); !r) return r;
  for (std::size_t i = 0; i < m.accessors.size(); ++i) {
    const tinygltf::Accessor& a = m.accessors[i];
    const std::size_t elem = element_size(a);
    // No view: zeros. An unknown type is refused where it is read.
    if (a.bufferView < 0 || elem == 0) continue;
    if (static_cast<std::size_t>(a.bufferView) >= m.bufferViews.size())
      return unexpected(err(fmt::format("malformed accessor {}: bufferView {} does not exist", i, a.bufferView)));
    const tinygltf::BufferView& bv = m.bufferViews[static_cast<std::size_t>(a.bufferView)];
    // A byteStride of 0 means the elements are tightly packed, so the element size serves as the
    // stride.
    if (!accessor_fits(a, bv, elem, bv.byteStride ? bv.byteStride : elem))
      return unexpected(err(fmt::format("malformed accessor {}: {} elements at offset {} reach outside bufferView {} "
                                        "({} bytes)",
                                        i, a.count, a.byteOffset, a.bufferView, bv.byteLength)));
  }
  return {};
}

// Opens one accessor for reading. On success, each element below count lies inside the buffer, or
// base is null and the elements read as zeros. `what` names the attribute at the start of the
// error messages.
inline Expected<AccessorView, GltfError> view_of(const tinygltf::Model& m, int index, std::string_view what) {
  if (index < 0 || static_cast<std::size_t>(index) >= m.accessors.size())
    return unexpected(err(fmt::format("{}: accessor {} does not exist", what, index)));
  const tinygltf::Accessor& a = m.accessors[static_cast<std::size_t>(index)];
  // Sparse accessors keep part of their values elsewhere, so reading the plain elements alone
  // would give wrong data without any sign of it.
  if (a.sparse.isSparse) return unexpected(err(fmt::format("{}: sparse accessors are not supported", what)));
  AccessorView v;
  v.count = a.count;
  v.component_type = a.componentType;
  v.components = tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(a.type));
  v.normalized = a.normalized;
  const std::size_t elem = element_size(a);
  if (elem == 0) return unexpected(err(fmt::format("{}: accessor {} has an invalid type", what, index)));
  if (a.bufferView < 0) {
    v.stride = elem;
    return v;  // zeros, as the format says
  }
  if (static_cast<std::size_t>(a.bufferView) >= m.bufferViews.size())
    return unexpected(err(fmt::format("{}: buffer view {} does not exist", what, a.bufferView)));
  const tinygltf::BufferView& bv = m.bufferViews[static_cast<std::size_t>(a.bufferView)];
  if (bv.buffer < 0 || static_cast<std::size_t>(bv.buffer) >= m.buffers.size())
    return unexpected(err(fmt::format("{}: buffer {} does not exist", what, bv.buffer)));
  const auto& data = m.buffers[static_cast<std::size_t>(bv.buffer)].data;
  v.stride = bv.byteStride ? bv.byteStride : elem;
  if (!range_fits(bv.byteOffset, bv.byteLength, data.size()) || !accessor_fits(a, bv, elem, v.stride))
    return unexpected(err(fmt::format("{}: accessor {} reaches outside its buffer", what, index)));
  // Formed only after both range tests have passed, since they are what keeps the sum of the two
  // offsets inside the data.
  v.base = data.data() + bv.byteOffset + a.byteOffset;
  return v;
}

// Plain integers are refused for float data because component() would return them unscaled: a byte
// of 255 would arrive as 255.0 where 1.0 is meant.
inline bool is_float_or_normalized(const AccessorView& v) {
  return v.component_type == TINYGLTF_COMPONENT_TYPE_FLOAT ||
         (v.normalized && v.component_type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT);
}

inline Expected<std::vector<Vec3>, GltfError> read_vec3(const tinygltf::Model& m, int index, std::string_view what) {
  auto v = view_of(m, index, what);
  if (!v) return unexpected(std::move(v).error());
  // Shape and type are checked before the output is allocated. The same order holds in the other
  // float readers.
  if (v->components != 3 || !is_float_or_normalized(*v))
    return unexpected(err(fmt::format("{}: expected 3 floats per vertex", what)));
  std::vector<Vec3> out(v->count);
  for (std::size_t i = 0; i < v->count; ++i)
    out[i] = Vec3{static_cast<float>(v->component(i, 0)), static_cast<float>(v->component(i, 1)),
                  static_cast<float>(v->component(i, 2))};
  return out;
}

// `fill_w` stands in for a missing fourth component (VEC3 colours).
inline Expected<std::vector<Vec4>, GltfError> read_vec4(const tinygltf::Model& m, int index, std::string_view what,
                                                 bool allow_vec3, float fill_w) {
  auto v = view_of(m, index, what);
  if (!v) return unexpected(std::move(v).error());
  if (!(v->components == 4 || (allow_vec3 && v->components == 3)) || !is_float_or_normalized(*v))
    return unexpected(err(fmt::format("{}: expected 4 floats per vertex", what)));
  // For three-component input the fourth value must come from fill_w: component(i, 3) would read
  // past the element, 12 bytes into a 12-byte float vector. With fill_w 1, the colour (0.2, 0.4,
  // 0.6) becomes (0.2, 0.4, 0.6, 1).
  std::vector<Vec4> out(v->count);
  for (std::size_t i = 0; i < v->count; ++i)
    out[i] = Vec4{static_cast<float>(v->component(i, 0)), static_cast<float>(v->component(i, 1)),
                  static_cast<float>(v->component(i, 2)),
                  v->components == 4 ? static_cast<float>(v->component(i, 3)) : fill_w};
  return out;
}

inline Expected<std::vector<Vec2>, GltfError> read_vec2(const tinygltf::Model& m, int index, std::string_view what) {
  auto v = view_of(m, index, what);
  if (!v) return unexpected(std::move(v).error());
  if (v->components != 2 || !is_float_or_normalized(*v))
    return unexpected(err(fmt::format("{}: expected 2 floats per vertex", what)));
  std::vector<Vec2> out(v->count);
  for (std::size_t i = 0; i < v->count; ++i)
    out[i] = Vec2{static_cast<float>(v->component(i, 0)), static_cast<float>(v->component(i, 1))};
  return out;
}

// Joint numbers are indices, so they are read through uint() and not scaled. Bytes are widened so
// that callers get one type, and the cast loses nothing because only 8-bit and 16-bit sources get
// past the type check.
inline Expected<std::vector<std::array<std::uint16_t, 4>>, GltfError> read_joints(const tinygltf::Model& m, int index) {
  auto v = view_of(m, index, "JOINTS_0");
  if (!v) return unexpected(std::move(v).error());
  if (v->components != 4 || (v->component_type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
                              v->component_type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT))
    return unexpected(err("JOINTS_0: expected 4 unsigned bytes or shorts per vertex"));
  std::vector<std::array<std::uint16_t, 4>> out(v->count);
  for (std::size_t i = 0; i < v->count; ++i)
    for (int k = 0; k < 4; ++k) out[i][static_cast<std::size_t>(k)] = static_cast<std::uint16_t>(v->uint(i, k));
  return out;
}

// Reads the index list and checks it against the number of vertices it will address. The result
// keeps 32-bit indices as they are and gives 16-bit ones for bytes and shorts.
inline Expected<Indices, GltfError> read_indices(const tinygltf::Model& m, int index, std::size_t vertex_count) {
  auto v = view_of(m, index, "indices");
  if (!v) return unexpected(std::move(v).error());
  if (v->components != 1) return unexpected(err("indices: expected scalars"));
  std::vector<std::uint32_t> all(v->count);
  // An empty list leaves this at 0. The test after the loop therefore also asks whether there are
  // indices, as 0 >= 0 would otherwise refuse an empty list for a mesh without vertices.
  std::uint32_t max = 0;
  for (std::size_t i = 0; i < v->count; ++i) {
    if (v->component_type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
        v->component_type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
        v->component_type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)
      return unexpected(err("indices: expected unsigned integers"));
    all[i] = v->uint(i, 0);
    max = std::max(max, all[i]);
  }
  // An index past the vertices would make the GPU read outside the buffer.
  if (!all.empty() && max >= vertex_count)
    return unexpected(err(fmt::format("indices: index {} is past the {} vertices", max, vertex_count)));
  if (v->component_type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT) return Indices::u32(std::move(all));
  // Narrowing is lossless here: only 8-bit and 16-bit sources get this far, so no value exceeds
  // 65535.
  std::vector<std::uint16_t> small(all.begin(), all.end());
  return Indices::u16(std::move(small));
}

// Translates the primitive mode of the file. Line loops and triangle fans have no case here and
// end in the error, as do unknown numbers, rather than being drawn as some other shape.
inline Expected<PrimitiveTopology, GltfError> topology_of(int mode) {
  switch (mode) {
    case TINYGLTF_MODE_POINTS:
      return PrimitiveTopology::PointList;
    case TINYGLTF_MODE_LINE:
      return PrimitiveTopology::LineList;
    case TINYGLTF_MODE_LINE_STRIP:
      return PrimitiveTopology::LineStrip;
    case -1:  // absent: triangles
    case TINYGLTF_MODE_TRIANGLES:
      return PrimitiveTopology::TriangleList;
    case TINYGLTF_MODE_TRIANGLE_STRIP:
      return PrimitiveTopology::TriangleStrip;
    default:
      return unexpected(err(fmt::format("primitive mode {} is not supported", mode)));
  }
}


// Key times and other scalars (float or normalised integers).
inline Expected<std::vector<float>, GltfError> read_scalars(const tinygltf::Model& m, int index, std::string_view what) {
  auto v = view_of(m, index, what);
  if (!v) return unexpected(std::move(v).error());
  if (v->components != 1 || !is_float_or_normalized(*v))
    return unexpected(err(fmt::format("{}: expected scalar floats", what)));
  std::vector<float> out(v->count);
  for (std::size_t i = 0; i < v->count; ++i) out[i] = static_cast<float>(v->component(i, 0));
  return out;
}

// Column-major 4x4 float matrices.
inline Expected<std::vector<Mat4>, GltfError> read_mat4(const tinygltf::Model& m, int index, std::string_view what) {
  auto v = view_of(m, index, what);
  if (!v) return unexpected(std::move(v).error());
  // Stricter than the other float readers: normalised integers are refused as well.
  if (v->components != 16 || v->component_type != TINYGLTF_COMPONENT_TYPE_FLOAT)
    return unexpected(err(fmt::format("{}: expected 4x4 float matrices", what)));
  std::vector<Mat4> out(v->count);
  for (std::size_t i = 0; i < v->count; ++i) {
    // Column c starts at component 4 * c, so column 2 takes components 8 to 11. Reading these as
    // rows would transpose the matrix.
    auto col = [&](int c) {
      return Vec4{static_cast<float>(v->component(i, 4 * c)), static_cast<float>(v->component(i, 4 * c + 1)),
                  static_cast<float>(v->component(i, 4 * c + 2)), static_cast<float>(v->component(i, 4 * c + 3))};
    };
    out[i] = Mat4::from_cols(col(0), col(1), col(2), col(3));
  }
  return out;
}

}  // namespace fw::gltf_detail
