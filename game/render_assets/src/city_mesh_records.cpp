// Decoding of a city mesh part's vertex records: the checked per-record
// reader and the in-place decoders of the fixed layouts.
#include "city_mesh_records.hpp"

#include <array>
#include <cmath>
#include <iterator>
#include <type_traits>
#include <utility>

#include "kelvo/game/render_assets/city_mesh_part.hpp"
#include "kelvo/game/render_assets/surface_frame.hpp"
#include "kelvo/game/render_assets/surface_response.hpp"
#include "kelvo/geometry/math/f32x4.hpp"
#include "position_box.hpp"

namespace kelvo::game::render_assets::city_mesh {
namespace {

namespace g = kelvo::geometry;

// v / 32767 and v / 65535 rounded to float. The product with the double
// reciprocal, rounded once to float, equals the float quotient for every
// 16-bit value (a test walks all of them) and costs a multiply instead of a
// divide, six of which per vertex dominated decoding.
constexpr double SNORM16_SCALE = 1.0 / 32767.0;
constexpr double UNORM16_SCALE = 1.0 / 65535.0;
float snorm16(std::int16_t v) {
  return std::max(static_cast<float>(static_cast<double>(v) * SNORM16_SCALE), -1.0f);
}
float unorm16(std::uint16_t v) { return static_cast<float>(static_cast<double>(v) * UNORM16_SCALE); }

std::optional<Vec3> read_snorm_normal(ByteCursor& c) {
  const auto x = c.read_i16();
  const auto y = c.read_i16();
  const auto z = c.read_i16();
  if (!z) return std::nullopt;
  return Vec3{snorm16(*x), snorm16(*y), snorm16(*z)};
}

std::optional<Vec4> read_unorm_colour(ByteCursor& c) {
  const auto r = c.read_u16();
  const auto g = c.read_u16();
  const auto b = c.read_u16();
  if (!b) return std::nullopt;
  return Vec4{unorm16(*r), unorm16(*g), unorm16(*b), 1.0f};
}

std::optional<Vec2> read_unorm_uv(ByteCursor& c) {
  const auto u = c.read_u16();
  const auto v = c.read_u16();
  if (!v) return std::nullopt;
  return Vec2{unorm16(*u), unorm16(*v)};
}

std::optional<Vec2> read_finite_uv(ByteCursor& c) {
  const auto u = c.read_f32();
  const auto v = c.read_f32();
  if (!v || !is_finite_bits(*u) || !is_finite_bits(*v)) return std::nullopt;
  return Vec2{*u, *v};
}

// The kind-17 colour: four finite floats, the first three above 0, the
// fourth at least 0 (written so NaN fails).
std::optional<Vec4> read_two_uv_colour(ByteCursor& c) {
  const auto rgb = read_finite_vec3(c);
  const auto a = c.read_f32();
  if (!rgb || !a || !is_finite_bits(*a)) return std::nullopt;
  if (!(rgb->x > 0.0f && rgb->y > 0.0f && rgb->z > 0.0f && *a >= 0.0f)) return std::nullopt;
  return Vec4{rgb->x, rgb->y, rgb->z, *a};
}

}  // namespace

// Reads one record in table order; for records without UV asks the
// surface projection.
bool read_vertex(ByteCursor& c, VertexLayout layout, std::uint32_t kind, Vertices& out) {
  const auto position = read_finite_vec3(c);
  if (!position) return false;
  std::optional<Vec3> normal;
  std::optional<Vec4> colour;
  std::optional<Vec2> uv;
  switch (layout) {
    case VertexLayout::Wide:
    case VertexLayout::WideUv: {
      normal = read_finite_vec3(c);
      if (!normal) return false;
      const auto rgb = read_finite_vec3(c);
      if (!rgb) return false;
      colour = Vec4{rgb->x, rgb->y, rgb->z, 1.0f};
      if (layout == VertexLayout::WideUv && !(uv = read_finite_uv(c))) return false;
      break;
    }
    case VertexLayout::Compact:
    case VertexLayout::CompactUv16:
    case VertexLayout::CompactUv32:
      normal = read_snorm_normal(c);
      colour = read_unorm_colour(c);
      if (!normal || !colour) return false;
      if (layout == VertexLayout::CompactUv16 && !(uv = read_unorm_uv(c))) return false;
      if (layout == VertexLayout::CompactUv32 && !(uv = read_finite_uv(c))) return false;
      break;
    case VertexLayout::TwoUv: {
      normal = read_snorm_normal(c);
      if (!normal) return false;
      uv = read_finite_uv(c);
      const auto uv_b = read_finite_uv(c);
      if (!uv || !uv_b) return false;
      colour = read_two_uv_colour(c);
      if (!colour) return false;
      out.second_uvs.push_back(*uv_b);
      break;
    }
  }
  out.positions.push_back(*position);
  out.normals.push_back(*normal);
  out.colours.push_back(*colour);
  if (uv) {
    out.uvs.push_back(*uv);
  } else if (auto frame = procedural_surface_frame(kind, *position, *normal)) {
    out.uvs.push_back(frame->uv);
    out.tangents.push_back(frame->tangent);
  }
  return true;
}

namespace {

// The bytes of every record are known to be present (the size check
// counted them), so the fixed layouts are decoded straight from memory:
// no per-field length tests, lists written in place.
template <class T>
T load(const std::byte* at) {
  T v;
  std::memcpy(&v, at, sizeof(T));
  return v;
}

// Each value loaded on its own: a six-byte block copied out first would be
// stored and read back through memory.
Vec3 load_snorm(const std::byte* at) {
  return {snorm16(load<std::int16_t>(at)), snorm16(load<std::int16_t>(at + 2)), snorm16(load<std::int16_t>(at + 4))};
}

// A 16-bit triple converted once and kept while the next records repeat
// its six bytes: the points of a flat face share one normal, so most
// records convert nothing.
template <class Value, Value (*Convert)(const std::byte*)>
class RecentTriple {
public:
  const Value& at(const std::byte* bytes) {
    // Two loads joined in a register: six bytes copied into a zeroed word
    // would be read back before the copy settles and stall every record.
    const std::uint64_t key =
        std::uint64_t{load<std::uint32_t>(bytes)} | std::uint64_t{load<std::uint16_t>(bytes + 4)} << 32;
    if (!known_ || key != key_) {
      value_ = Convert(bytes);
      key_ = key;
      known_ = true;
    }
    return value_;
  }

private:
  Value value_{};
  std::uint64_t key_ = 0;
  bool known_ = false;
};

using RecentNormal = RecentTriple<Vec3, load_snorm>;

// The three 16-bit values at `at` as lanes x, y, z, each what snorm16 (or
// unorm16) gives, lane 3 +0 (the colour's 1 for `unorm_colour_lanes`).
// Each lane is widened to double, multiplied and rounded to float exactly as
// the scalar conversion does; the maximum with -1 picks what std::max does
// for every input (no NaN can arise). In registers, with no branch per
// value: a face change converted three values one at a time and then
// rebuilt the lanes through memory.
g::F32x4 snorm_lanes(const std::byte* at) {
  const g::F32x4 scaled = g::scaled_from_i32(load<std::int16_t>(at), load<std::int16_t>(at + 2),
                                             load<std::int16_t>(at + 4), 0, SNORM16_SCALE);
  return g::max(scaled, g::F32x4::splat(-1.0f));
}

g::F32x4 unorm_colour_lanes(const std::byte* at) {
  const g::F32x4 scaled = g::scaled_from_i32(load<std::uint16_t>(at), load<std::uint16_t>(at + 2),
                                             load<std::uint16_t>(at + 4), 0, UNORM16_SCALE);
  return g::blend<1, 1, 1, 0>(scaled, g::F32x4::splat(1.0f));
}

// Two unorm16 values at `at` written as two floats at `out`.
void store_unorm_pair(const std::byte* at, float* out) {
  g::scaled_from_i32(load<std::uint16_t>(at), load<std::uint16_t>(at + 2), 0, 0, UNORM16_SCALE).store_low2(out);
}

Vec3 xyz_of(g::F32x4 v) {
  const auto a = v.to_array();
  return Vec3{a[0], a[1], a[2]};
}

// A run of fixed-size records read as a list of values: a random-access
// iterator over the records whose value is `Read` applied to a record's
// bytes. A vector built from two of them is allocated once at its final
// size and written once, with no zero fill first and no capacity test per
// value; `Read` may keep state (the recent 16-bit triple) because the
// building loop walks the records once, in order.
template <std::size_t Stride, class Read>
class RecordIterator {
public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = std::invoke_result_t<Read&, const std::byte*>;
  using difference_type = std::ptrdiff_t;
  using pointer = const value_type*;
  using reference = value_type;

  RecordIterator(const std::byte* at, Read read) : at_(at), read_(read) {}
  value_type operator*() const { return read_(at_); }
  RecordIterator& operator++() {
    at_ += Stride;
    return *this;
  }
  RecordIterator operator++(int) {
    RecordIterator old = *this;
    at_ += Stride;
    return old;
  }
  difference_type operator-(const RecordIterator& o) const {
    return (at_ - o.at_) / static_cast<difference_type>(Stride);
  }
  bool operator==(const RecordIterator& o) const { return at_ == o.at_; }

private:
  const std::byte* at_;
  mutable Read read_;
};

// The `count` values `read` takes from records `Stride` bytes apart.
template <std::size_t Stride, class Read>
auto record_list(const std::byte* at, std::uint32_t count, Read read) {
  using Value = std::invoke_result_t<Read&, const std::byte*>;
  return std::vector<Value>(RecordIterator<Stride, Read>(at, read),
                            RecordIterator<Stride, Read>(at + std::size_t{count} * Stride, read));
}

// Whether the `Floats` floats at `Offset` of every record are finite.
template <std::size_t Stride, std::size_t Offset, int Floats>
bool finite_fields(const std::byte* at, std::uint32_t count) {
  std::uint32_t bad = 0;
  for (std::uint32_t i = 0; i < count; ++i, at += Stride)
    for (int k = 0; k < Floats; ++k) bad |= ~load<std::uint32_t>(at + Offset + 4 * k) & 0x7F800000u ? 0u : 1u;
  return bad == 0;
}

template <std::size_t Offset>
Vec3 load_vec3(const std::byte* at) {
  return {load<float>(at + Offset), load<float>(at + Offset + 4), load<float>(at + Offset + 8)};
}

template <std::size_t Offset>
Vec2 load_vec2(const std::byte* at) {
  return {load<float>(at + Offset), load<float>(at + Offset + 4)};
}

// The texture coordinates and tangents of a part whose records store no
// UV, from its kind's surface projection; none for kinds without one.
void project_uvs(std::uint32_t kind, Vertices& out) {
  const std::size_t count = out.positions.size();
  // Projection answers by kind alone: ask for the first vertex, then for
  // every vertex or none.
  if (count == 0) return;
  const std::vector<Vec3>& positions = out.positions;
  const std::vector<Vec3>& normals = out.normals;
  auto projection = surface_projection(kind, normals[0]);
  if (!projection) return;
  out.uvs.resize(count);
  out.tangents.resize(count);
  Vec2* uvs = out.uvs.data();
  Vec4* tangents = out.tangents.data();
  // The points of a face follow each other with one normal: its axes
  // and tangent are worked out again only when the normal's bits change.
  Vec3 last = normals[0];
  for (std::size_t i = 0; i < count; ++i) {
    if (!same_bits(normals[i], last)) {
      last = normals[i];
      projection = surface_projection(kind, last);
    }
    const SurfaceFrame frame = project_surface(*projection, positions[i]);
    uvs[i] = frame.uv;
    tangents[i] = frame.tangent;
  }
}

// Decodes `count` records of the wide or the two-UV layout, one list at a
// time; the layout is a template argument so no loop carries a layout
// switch. The records are in memory already (the size check counted
// them), so each list is read straight from them into its final vector,
// and the rules a value must meet are checked in their own passes.
template <VertexLayout L>
bool read_layout_in_place(const std::byte* at, std::uint32_t kind, std::uint32_t count, Vertices& out) {
  static_assert(L == VertexLayout::Wide || L == VertexLayout::TwoUv);
  constexpr std::size_t stride = checked_stride(L);
  // Copied and boxed in one pass (the zero fill before it is cheaper than
  // a second walk over the points).
  out.positions.resize(count);
  if (!copy_finite_positions(at, stride, out.positions, out.box)) return false;
  if constexpr (L == VertexLayout::Wide) {
    if (!finite_fields<stride, 12, 6>(at, count)) return false;
    out.normals = record_list<stride>(at, count, load_vec3<12>);
    out.colours = record_list<stride>(at, count, [](const std::byte* r) { return Vec4{load_vec3<24>(r), 1.0f}; });
    project_uvs(kind, out);
  } else {
    out.normals = record_list<stride>(at + 12, count, [recent = RecentNormal()](const std::byte* r) mutable {
      return recent.at(r);
    });
    if (!finite_fields<stride, 18, 8>(at, count)) return false;
    out.uvs = record_list<stride>(at, count, load_vec2<18>);
    out.second_uvs = record_list<stride>(at, count, load_vec2<26>);
    out.colours = record_list<stride>(at, count, [](const std::byte* r) {
      return Vec4{load<float>(r + 34), load<float>(r + 38), load<float>(r + 42), load<float>(r + 46)};
    });
    for (const Vec4& c : out.colours)
      if (!(c.x > 0.0f && c.y > 0.0f && c.z > 0.0f && c.w >= 0.0f)) return false;
  }
  return true;
}

// Decodes `count` records of a compact layout in one walk: each record's
// position is copied and boxed, and its normal, colour and 16-bit UV (or
// projected UV and tangent) written beside it, while the record is in
// hand. The normal and colour are the twelve bytes after the position;
// the points of a face repeat them, so they are converted (and the
// projection worked out) again only when those bytes change. `Projected`
// parts have room for UVs and tangents already.
template <VertexLayout L, bool Projected>
bool walk_compact_records(const std::byte* at, std::uint32_t kind, Vertices& out) {
  static_assert(L == VertexLayout::Compact || L == VertexLayout::CompactUv16 || L == VertexLayout::CompactUv32);
  static_assert(!Projected || L == VertexLayout::Compact);
  Vec3* normals = out.normals.data();
  auto* colours = reinterpret_cast<float*>(out.colours.data());
  Vec2* uvs = out.uvs.data();
  auto* tangents = reinterpret_cast<float*>(out.tangents.data());
  const std::size_t count = out.positions.size();
  // The first record's values stand until the bytes change.
  if (count == 0) return copy_boxed_positions<1>(at, checked_stride(L), out.positions, out.box, [](auto...) {});
  std::uint64_t key_low = load<std::uint64_t>(at + 12);   // the normal and the colour's red
  std::uint32_t key_high = load<std::uint32_t>(at + 20);  // the colour's green and blue
  g::F32x4 normal_lanes = snorm_lanes(at + 12);
  Vec3 normal{};
  const auto lanes_of4 = [](const Vec4& v) { return g::F32x4::from_lanes(v.x, v.y, v.z, v.w); };
  SurfaceProjection projection{};
  if constexpr (Projected) {
    normal = xyz_of(normal_lanes);
    projection = *surface_projection(kind, normal);
  }
  g::F32x4 tangent = lanes_of4(projection.tangent);
  g::F32x4 colour = unorm_colour_lanes(at + 18);
  const auto decode = [&](std::size_t i, const std::byte* record) {
    const auto low = load<std::uint64_t>(record + 12);
    const auto high = load<std::uint32_t>(record + 20);
    if (((low ^ key_low) | (high ^ key_high)) != 0) [[unlikely]] {
      // A face's points share the normal, a building's faces the colour:
      // only the triple that changed is converted.
      constexpr std::uint64_t NORMAL_BYTES = 0xFFFF'FFFF'FFFF;
      if (((low ^ key_low) & NORMAL_BYTES) != 0) {
        normal_lanes = snorm_lanes(record + 12);
        if constexpr (Projected) {
          const Vec3 next = xyz_of(normal_lanes);
          if (!same_bits(next, normal)) {
            projection = *surface_projection(kind, next);
            tangent = lanes_of4(projection.tangent);
          }
          normal = next;
        }
      }
      if (((low ^ key_low) & ~NORMAL_BYTES) != 0 || high != key_high) colour = unorm_colour_lanes(record + 18);
      key_low = low;
      key_high = high;
    }
    // Sixteen bytes a normal but the last: the fourth lands on the next
    // normal's x, written again right after.
    if (i + 1 < count) [[likely]] {
      normal_lanes.store(reinterpret_cast<float*>(normals + i));
    } else {
      normals[i] = xyz_of(normal_lanes);
    }
    colour.store(colours + 4 * i);
    if constexpr (L == VertexLayout::CompactUv16) {
      store_unorm_pair(record + 24, reinterpret_cast<float*>(uvs + i));
    } else if constexpr (Projected) {
      const SurfaceFrame frame = project_surface(projection, load_vec3<0>(record));
      uvs[i].x = frame.uv.x;
      uvs[i].y = frame.uv.y;
      tangent.store(tangents + 4 * i);
    }
  };
  return copy_boxed_positions<1>(at, checked_stride(L), out.positions, out.box, decode);
}

template <VertexLayout L>
bool read_compact_in_place(const std::byte* at, std::uint32_t kind, std::uint32_t count, Vertices& out) {
  constexpr std::size_t stride = checked_stride(L);
  // Only kinds without a stored UV are projected, and whether a kind has
  // a projection does not depend on the normal asked with.
  const bool projected =
      L == VertexLayout::Compact && count > 0 && surface_projection(kind, Vec3{0.0f, 1.0f, 0.0f}).has_value();
  // Zero fills first: cheaper than a capacity test per value.
  out.positions.resize(count);
  out.normals.resize(count);
  out.colours.resize(count);
  if (projected || L == VertexLayout::CompactUv16) out.uvs.resize(count);
  if (projected) out.tangents.resize(count);
  if constexpr (L == VertexLayout::Compact) {
    if (projected) return walk_compact_records<L, true>(at, kind, out);
  }
  if (!walk_compact_records<L, false>(at, kind, out)) return false;
  if constexpr (L == VertexLayout::CompactUv32) {
    if (!finite_fields<stride, 24, 2>(at, count)) return false;
    out.uvs = record_list<stride>(at, count, load_vec2<24>);
  }
  return true;
}

}  // namespace

// Decodes `count` records of a layout whose stride the size check used
// (every layout but WideUv). False when any value breaks a rule.
bool read_vertices_in_place(const std::byte* at, VertexLayout layout, std::uint32_t kind, std::uint32_t count,
                            Vertices& out) {
  switch (layout) {
    case VertexLayout::Wide: return read_layout_in_place<VertexLayout::Wide>(at, kind, count, out);
    case VertexLayout::Compact: return read_compact_in_place<VertexLayout::Compact>(at, kind, count, out);
    case VertexLayout::CompactUv16: return read_compact_in_place<VertexLayout::CompactUv16>(at, kind, count, out);
    case VertexLayout::CompactUv32: return read_compact_in_place<VertexLayout::CompactUv32>(at, kind, count, out);
    case VertexLayout::TwoUv: return read_layout_in_place<VertexLayout::TwoUv>(at, kind, count, out);
    case VertexLayout::WideUv: return false;  // not a fixed-stride layout
  }
  return false;
}

}  // namespace kelvo::game::render_assets::city_mesh
