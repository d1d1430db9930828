#include "kelvo/game/render_assets/city_mesh_part.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>

#include "kelvo/game/render_assets/surface_frame.hpp"
#include "kelvo/geometry/math/f32x4.hpp"
#include "position_box.hpp"

namespace kelvo::game::render_assets {
namespace {

using fw::Vec2;
using fw::Vec3;
using fw::Vec4;
namespace g = kelvo::geometry;

// How one vertex record is laid out.
enum class VertexLayout : std::uint8_t {
  Wide,         // f32 position, normal, colour: 36 bytes
  WideUv,       // Wide + f32 UV: 44 bytes
  Compact,      // f32 position, snorm16 normal, unorm16 colour: 24 bytes
  CompactUv16,  // Compact + unorm16 UV: 28 bytes
  CompactUv32,  // Compact + f32 UV: 32 bytes
  TwoUv,        // f32 position, snorm16 normal, f32 UV A and B, f32 colour with alpha: 50 bytes
};

// Bytes per vertex for the size check; the wide UV layout is counted at 36
// (its reads still check every byte).
constexpr std::uint64_t checked_stride(VertexLayout l) {
  switch (l) {
    case VertexLayout::Wide:
    case VertexLayout::WideUv: return 36;
    case VertexLayout::Compact: return 24;
    case VertexLayout::CompactUv16: return 28;
    case VertexLayout::CompactUv32: return 32;
    case VertexLayout::TwoUv: return 50;
  }
  return 50;
}

enum class TangentRule : std::uint8_t { Projected, PerTriangle, Accumulated };

struct PartPlan {
  VertexLayout layout;
  TangentRule tangents;
  bool copy_uv_to_second = false;  // kinds 20 and 23
};

struct Header {
  std::uint32_t vertex_count;
  std::uint32_t index_count;
  float roughness;
  float metallic;
  std::uint32_t kind;
};

std::optional<Header> read_header(ByteCursor& c) {
  const auto v = c.read_u32();
  const auto i = c.read_u32();
  const auto r = c.read_f32();
  const auto m = c.read_f32();
  const auto k = c.read_u32();
  if (!k) return std::nullopt;
  if (!is_finite_bits(*r) || !is_finite_bits(*m) || *k > CITY_MESH_MAX_KIND) return std::nullopt;
  return Header{*v, *i, *r, *m, *k};
}

// Steps 2 and 3 of decoding: the record layout and tangent rule of a part.
std::optional<PartPlan> plan_part(const CityMeshCursor& c, std::uint32_t kind,
                                  const std::optional<SurfaceResponse>& response) {
  if (response) {
    if (response->class_ > 0) return PartPlan{VertexLayout::CompactUv16, TangentRule::Accumulated};
    return PartPlan{VertexLayout::Compact, TangentRule::Projected};
  }
  switch (kind) {
    case 5:
      if (!c.compact) return std::nullopt;
      return PartPlan{VertexLayout::CompactUv16, TangentRule::Accumulated};
    case 17:
      if (!c.compact) return std::nullopt;
      return PartPlan{VertexLayout::TwoUv, TangentRule::Projected};
    case 20:
    case 23:
      if (!c.compact) return std::nullopt;
      return PartPlan{VertexLayout::CompactUv16, TangentRule::PerTriangle, true};
    case 18:
      return PartPlan{c.compact ? VertexLayout::CompactUv32 : VertexLayout::WideUv, TangentRule::Projected};
    default:
      return PartPlan{c.compact ? VertexLayout::Compact : VertexLayout::Wide, TangentRule::Projected};
  }
}

bool has_planar_uv(std::uint32_t kind) { return kind == 2 || kind == 4 || kind == 6 || kind == 8 || kind == 19; }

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

struct Vertices {
  PositionBounds box;
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;
  std::vector<Vec4> colours;
  std::vector<Vec2> uvs;
  std::vector<Vec2> second_uvs;  // kind 17 only
  std::vector<Vec4> tangents;
};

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

bool same_bits(const Vec3& a, const Vec3& b) {
  return std::bit_cast<std::uint32_t>(a.x) == std::bit_cast<std::uint32_t>(b.x) &&
         std::bit_cast<std::uint32_t>(a.y) == std::bit_cast<std::uint32_t>(b.y) &&
         std::bit_cast<std::uint32_t>(a.z) == std::bit_cast<std::uint32_t>(b.z);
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
// Each pair of lanes is widened to double, multiplied and rounded to float
// exactly as the scalar conversion does; the maximum with -1 picks what
// std::max does for every input (no NaN can arise). In registers, with no
// branch per value: a face change converted three values one at a time
// and then rebuilt the lanes through memory.
#if KELVO_GEOMETRY_SSE2
__m128i load_16x3(const std::byte* at) {
  return _mm_insert_epi16(_mm_cvtsi32_si128(load<std::int32_t>(at)), load<std::uint16_t>(at + 4), 2);
}

__m128 scaled_lanes(__m128i ints, double scale) {
  const __m128d s = _mm_set1_pd(scale);
  const __m128d low = _mm_mul_pd(_mm_cvtepi32_pd(ints), s);
  const __m128d high = _mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(ints, 8)), s);
  return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
}

g::F32x4 snorm_lanes(const std::byte* at) {
  const __m128i w = load_16x3(at);
  const __m128i ints = _mm_srai_epi32(_mm_unpacklo_epi16(w, w), 16);
  return g::max(g::F32x4{scaled_lanes(ints, SNORM16_SCALE)}, g::F32x4::splat(-1.0f));
}

g::F32x4 unorm_colour_lanes(const std::byte* at) {
  const __m128i ints = _mm_unpacklo_epi16(load_16x3(at), _mm_setzero_si128());
  // Lane 3 is +0, whose bits ORed with 1's are 1.
  return g::F32x4{_mm_or_ps(scaled_lanes(ints, UNORM16_SCALE), _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f))};
}

// Two unorm16 values at `at` written as two floats at `out`.
void store_unorm_pair(const std::byte* at, float* out) {
  const __m128i ints = _mm_unpacklo_epi16(_mm_cvtsi32_si128(load<std::int32_t>(at)), _mm_setzero_si128());
  const __m128 f = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtepi32_pd(ints), _mm_set1_pd(UNORM16_SCALE)));
  _mm_storel_pi(reinterpret_cast<__m64*>(out), f);
}
#else
Vec4 load_unorm_colour(const std::byte* at) {
  return {unorm16(load<std::uint16_t>(at)), unorm16(load<std::uint16_t>(at + 2)), unorm16(load<std::uint16_t>(at + 4)),
          1.0f};
}

g::F32x4 snorm_lanes(const std::byte* at) {
  const Vec3 n = load_snorm(at);
  return g::F32x4::from_lanes(n.x, n.y, n.z, 0.0f);
}

g::F32x4 unorm_colour_lanes(const std::byte* at) {
  const Vec4 c = load_unorm_colour(at);
  return g::F32x4::from_lanes(c.x, c.y, c.z, c.w);
}

void store_unorm_pair(const std::byte* at, float* out) {
  out[0] = unorm16(load<std::uint16_t>(at));
  out[1] = unorm16(load<std::uint16_t>(at + 2));
}
#endif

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

// One block copy, then one pass for the largest index. Little-endian
// hosts only read the stored bytes as they are.
template <class Index>
std::optional<std::vector<Index>> read_indices(ByteCursor& c, std::uint32_t count, std::uint32_t vertex_count) {
  static_assert(std::endian::native == std::endian::little);
  const auto block = c.take(std::size_t{count} * sizeof(Index));
  if (!block) return std::nullopt;
  std::vector<Index> out(count);
  if (count > 0) std::memcpy(out.data(), block->data(), block->size());
  Index largest = 0;
  for (Index v : out) largest = std::max(largest, v);
  if (count > 0 && largest >= vertex_count) return std::nullopt;
  return out;
}

// v scaled by 1 / length when that is a finite positive number, else
// `fallback`. Answered in registers: an optional handed back through
// memory and read again whole stalled every tangent on store forwarding.
inline Vec3 normalised_or(Vec3 v, Vec3 fallback) {
  const float recip = 1.0f / std::sqrt(v.dot(v));
  if (!(recip > 0.0f) || !std::isfinite(recip)) return fallback;
  return v * recip;
}

// The same with the fallback perpendicular to the unit normal n, worked
// out (a division) only when it is used.
inline Vec3 normalised_or_perpendicular(Vec3 v, Vec3 n);

float sign_of(float d) { return std::signbit(d) ? -1.0f : 1.0f; }

}  // namespace

Vec3 perpendicular_of(Vec3 n) {
  const float s = std::signbit(n.z) ? -1.0f : 1.0f;
  const float k = -1.0f / (s + n.z);
  return Vec3{n.x * n.y * k, s + n.y * n.y * k, -n.y};
}

namespace {

inline Vec3 normalised_or_perpendicular(Vec3 v, Vec3 n) {
  const float recip = 1.0f / std::sqrt(v.dot(v));
  if (!(recip > 0.0f) || !std::isfinite(recip)) return perpendicular_of(n);
  return v * recip;
}

// The first corner's normal as the tangent rule uses it.
Vec3 tangent_normal(Vec3 normal) { return normalised_or(normal, Vec3{0.0f, 0.0f, 1.0f}); }

// triangle_tangent with the first corner's unit normal given.
void triangle_tangent_on(std::span<const Vec2> uvs, std::span<const Vec3> positions, std::span<Vec4> tangents,
                         Vec3 n, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  const float du1 = uvs[b].x - uvs[a].x, dv1 = uvs[b].y - uvs[a].y;
  const float du2 = uvs[c].x - uvs[a].x, dv2 = uvs[c].y - uvs[a].y;
  const float r = sign_of(du1 * dv2 - dv1 * du2);
  const Vec3 e1 = positions[b] - positions[a];
  const Vec3 e2 = positions[c] - positions[a];
  const Vec3 raw = (e1 * dv2 - e2 * dv1) * r;
  const Vec3 t = normalised_or_perpendicular(raw - n * n.dot(raw), n);
  const Vec3 bitangent = (e2 * du1 - e1 * du2) * r;
  const float w = n.cross(t).dot(bitangent) < 0.0f ? -1.0f : 1.0f;
  const Vec4 out{t.x, t.y, t.z, w};
  tangents[a] = out;
  tangents[b] = out;
  tangents[c] = out;
}

// Four triangles' tangents side by side: every lane runs the operations of
// triangle_tangent_on in the same order (four-lane arithmetic, square root
// and division are exact per lane), so each result equals the one-triangle
// path bit for bit while the four square roots and divisions overlap.
// `n` holds each triangle's unit first-corner normal.
void four_triangle_tangents(std::span<const Vec2> uvs, std::span<const Vec3> positions, const std::uint32_t (&a)[4],
                            const std::uint32_t (&b)[4], const std::uint32_t (&c)[4], const Vec3 (&n)[4],
                            Vec4 (&out)[4]) {
  using g::F32x4;
#if KELVO_GEOMETRY_SSE2
  // Each triangle's differences taken in one register (the same lane-wise
  // subtractions), then four triangles' registers turned into per-field
  // lanes: no value is gathered one float at a time.
  const auto point = [](const Vec3& p) {
    return _mm_movelh_ps(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&p.x)), _mm_load_ss(&p.z));
  };
  const auto pair = [](const Vec2& p) { return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&p.x)); };
  __m128 d[4], e1[4], e2[4], nn[4];
  for (int k = 0; k < 4; ++k) {
    const __m128 ua = pair(uvs[a[k]]);
    d[k] = _mm_sub_ps(_mm_movelh_ps(pair(uvs[b[k]]), pair(uvs[c[k]])), _mm_movelh_ps(ua, ua));
    const __m128 pa = point(positions[a[k]]);
    e1[k] = _mm_sub_ps(point(positions[b[k]]), pa);
    e2[k] = _mm_sub_ps(point(positions[c[k]]), pa);
    nn[k] = _mm_setr_ps(n[k].x, n[k].y, n[k].z, 0.0f);
  }
  _MM_TRANSPOSE4_PS(d[0], d[1], d[2], d[3]);
  _MM_TRANSPOSE4_PS(e1[0], e1[1], e1[2], e1[3]);
  _MM_TRANSPOSE4_PS(e2[0], e2[1], e2[2], e2[3]);
  _MM_TRANSPOSE4_PS(nn[0], nn[1], nn[2], nn[3]);
  const F32x4 du1{d[0]}, dv1{d[1]}, du2{d[2]}, dv2{d[3]};
  const F32x4 det = du1 * dv2 - dv1 * du2;
  // sign_of per lane from the sign bit alone: a branch per lane on the
  // determinant's sign cost more than the arithmetic around it.
  const F32x4 r{_mm_or_ps(_mm_and_ps(det.v, _mm_set1_ps(-0.0f)), _mm_set1_ps(1.0f))};
  const F32x4 e1x{e1[0]}, e1y{e1[1]}, e1z{e1[2]};
  const F32x4 e2x{e2[0]}, e2y{e2[1]}, e2z{e2[2]};
  const F32x4 nx{nn[0]}, ny{nn[1]}, nz{nn[2]};
#else
  const auto lanes = [](auto&& value) { return F32x4::from_lanes(value(0), value(1), value(2), value(3)); };
  const F32x4 du1 = lanes([&](int k) { return uvs[b[k]].x - uvs[a[k]].x; });
  const F32x4 dv1 = lanes([&](int k) { return uvs[b[k]].y - uvs[a[k]].y; });
  const F32x4 du2 = lanes([&](int k) { return uvs[c[k]].x - uvs[a[k]].x; });
  const F32x4 dv2 = lanes([&](int k) { return uvs[c[k]].y - uvs[a[k]].y; });
  const auto det = (du1 * dv2 - dv1 * du2).to_array();
  const F32x4 r = lanes([&](int k) {
    return std::bit_cast<float>((std::bit_cast<std::uint32_t>(det[k]) & 0x8000'0000u) | 0x3F80'0000u);
  });
  const auto edge = [&](const std::uint32_t (&to)[4], auto axis) {
    return lanes([&](int k) { return axis(positions[to[k]]) - axis(positions[a[k]]); });
  };
  const auto x = [](const Vec3& v) { return v.x; };
  const auto y = [](const Vec3& v) { return v.y; };
  const auto z = [](const Vec3& v) { return v.z; };
  const F32x4 e1x = edge(b, x), e1y = edge(b, y), e1z = edge(b, z);
  const F32x4 e2x = edge(c, x), e2y = edge(c, y), e2z = edge(c, z);
  const F32x4 nx = lanes([&](int k) { return n[k].x; }), ny = lanes([&](int k) { return n[k].y; }),
              nz = lanes([&](int k) { return n[k].z; });
#endif
  const F32x4 rawx = (e1x * dv2 - e2x * dv1) * r, rawy = (e1y * dv2 - e2y * dv1) * r,
              rawz = (e1z * dv2 - e2z * dv1) * r;
  const F32x4 along = nx * rawx + ny * rawy + nz * rawz;
  const F32x4 vx = rawx - nx * along, vy = rawy - ny * along, vz = rawz - nz * along;
  const F32x4 recip = F32x4::splat(1.0f) / g::sqrt(vx * vx + vy * vy + vz * vz);
  F32x4 ux = vx * recip, uy = vy * recip, uz = vz * recip;
  // A usable reciprocal is above zero and below infinity (NaN is neither);
  // only a lane that fails takes the perpendicular, worked out one lane at
  // a time.
  if (!((recip > F32x4::zero()) & (recip < F32x4::splat(INFINITY))).all()) {
    auto tx = ux.to_array(), ty = uy.to_array(), tz = uz.to_array();
    const auto rc = recip.to_array();
    for (int k = 0; k < 4; ++k) {
      if (rc[k] > 0.0f && std::isfinite(rc[k])) continue;
      const Vec3 p = perpendicular_of(n[k]);
      tx[k] = p.x, ty[k] = p.y, tz[k] = p.z;
    }
    ux = F32x4::load(tx.data()), uy = F32x4::load(ty.data()), uz = F32x4::load(tz.data());
  }
  const F32x4 bx = (e2x * du1 - e1x * du2) * r, by = (e2y * du1 - e1y * du2) * r, bz = (e2z * du1 - e1z * du2) * r;
  // n x t, as Vec3::cross writes it, then its dot with the bitangent.
  const F32x4 cx = ny * uz - uy * nz, cy = nz * ux - uz * nx, cz = nx * uy - ux * ny;
  const F32x4 w = g::select(cx * bx + cy * by + cz * bz < F32x4::zero(), F32x4::splat(-1.0f), F32x4::splat(1.0f));
#if KELVO_GEOMETRY_SSE2
  __m128 rows[4] = {ux.v, uy.v, uz.v, w.v};
  _MM_TRANSPOSE4_PS(rows[0], rows[1], rows[2], rows[3]);
  static_assert(sizeof(Vec4) == 4 * sizeof(float));
  for (int k = 0; k < 4; ++k) _mm_storeu_ps(&out[k].x, rows[k]);
#else
  const auto tw = w.to_array();
  const auto tx = ux.to_array(), ty = uy.to_array(), tz = uz.to_array();
  for (int k = 0; k < 4; ++k) out[k] = Vec4{tx[k], ty[k], tz[k], tw[k]};
#endif
}

// Per-triangle tangents of a whole index list, read in its stored width,
// four triangles at a time. Neighbouring triangles of a face share their
// first corner's normal, which is normalised again only when its bits
// change. Results are written in triangle order, so a corner shared by
// several keeps the last one's tangent.
template <class Index>
void triangle_tangents(std::span<const Vec2> uvs, std::span<const Vec3> positions, std::span<const Vec3> normals,
                       std::span<Vec4> tangents, std::span<const Index> indices) {
  Vec3 last{};
  Vec3 n{};
  bool known = false;
  const auto normal_at = [&](std::uint32_t a) {
    if (!known || !same_bits(normals[a], last)) {
      last = normals[a];
      n = tangent_normal(last);
      known = true;
    }
    return n;
  };
  const std::size_t count = indices.size() / 3;
  std::size_t t = 0;
  for (; t + 4 <= count; t += 4) {
    std::uint32_t a[4], b[4], c[4];
    Vec3 unit[4];
    for (int k = 0; k < 4; ++k) {
      const std::size_t at = 3 * (t + static_cast<std::size_t>(k));
      a[k] = indices[at], b[k] = indices[at + 1], c[k] = indices[at + 2];
      unit[k] = normal_at(a[k]);
    }
    Vec4 out[4];
    four_triangle_tangents(uvs, positions, a, b, c, unit, out);
    for (int k = 0; k < 4; ++k) tangents[a[k]] = tangents[b[k]] = tangents[c[k]] = out[k];
  }
  for (; t < count; ++t) {
    const std::uint32_t a = indices[3 * t];
    triangle_tangent_on(uvs, positions, tangents, normal_at(a), a, indices[3 * t + 1], indices[3 * t + 2]);
  }
}

// accumulated_uv_tangents over an index list in its stored width; the
// sums are finished in place.
template <class Index>
std::vector<Vec4> accumulated_tangents(std::span<const Vec2> uvs, std::span<const Vec3> positions,
                                       std::span<const Vec3> normals, std::span<const Index> indices) {
  constexpr float min_determinant = 1.1920929e-7f;
  std::vector<Vec4> acc(positions.size(), Vec4{0.0f, 0.0f, 0.0f, 0.0f});
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
    const std::uint32_t i0 = indices[t], i1 = indices[t + 1], i2 = indices[t + 2];
    const float du1 = uvs[i1].x - uvs[i0].x, dv1 = uvs[i1].y - uvs[i0].y;
    const float du2 = uvs[i2].x - uvs[i0].x, dv2 = uvs[i2].y - uvs[i0].y;
    const float d = du1 * dv2 - dv1 * du2;
    if (std::fabs(d) <= min_determinant) continue;
    const float r = sign_of(d);
    const Vec3 e1 = positions[i1] - positions[i0];
    const Vec3 e2 = positions[i2] - positions[i0];
    const Vec3 tan = normalised_or((e1 * dv2 - e2 * dv1) * r, Vec3{0.0f, 0.0f, 0.0f});
    const Vec4 add{tan.x, tan.y, tan.z, -r};
    for (std::uint32_t i : {i0, i1, i2}) acc[i] = acc[i] + add;
  }
  for (std::size_t i = 0; i < acc.size(); ++i) {
    const Vec3 n = normalised_or(normals[i], Vec3{0.0f, 1.0f, 0.0f});
    const Vec3 a{acc[i].x, acc[i].y, acc[i].z};
    const Vec3 t = normalised_or_perpendicular(a - n * n.dot(a), n);
    acc[i] = Vec4{t.x, t.y, t.z, acc[i].w < 0.0f ? -1.0f : 1.0f};
  }
  return acc;
}

}  // namespace

void triangle_tangent(std::span<const Vec2> uvs, std::span<const Vec3> positions, std::span<const Vec3> normals,
                      std::span<Vec4> tangents, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  triangle_tangent_on(uvs, positions, tangents, tangent_normal(normals[a]), a, b, c);
}

std::vector<Vec4> accumulated_uv_tangents(std::span<const Vec2> uvs, std::span<const Vec3> positions,
                                          std::span<const Vec3> normals, std::span<const std::uint32_t> indices) {
  return accumulated_tangents(uvs, positions, normals, indices);
}

PlanarUv planar_uv1(std::span<const Vec3> positions) {
  PlanarUv out;
  out.uvs.reserve(positions.size());
  if (positions.empty()) return out;
  float min_u = INFINITY, min_v = INFINITY, max_u = -INFINITY, max_v = -INFINITY;
  for (const Vec3& p : positions) {
    const Vec2 uv{p.x / 400.0f + 0.5f, p.z / 400.0f + 0.5f};
    out.uvs.push_back(uv);
    min_u = std::min(min_u, uv.x), max_u = std::max(max_u, uv.x);
    min_v = std::min(min_v, uv.y), max_v = std::max(max_v, uv.y);
  }
  out.covers = min_u < 1.0f && min_v < 1.0f && max_u > 0.0f && max_v > 0.0f;
  return out;
}

std::optional<CityMeshPart> build_city_mesh(CityMeshCursor& cursor) {
  ByteCursor& c = cursor.bytes;
  const auto header = read_header(c);
  if (!header) return std::nullopt;
  std::optional<SurfaceResponse> response;
  if (cursor.response) {
    if (header->kind != 0) return std::nullopt;
    response = read_surface_response(c, header->roughness, header->metallic, cursor.classes);
    if (!response) return std::nullopt;
  }
  const auto plan = plan_part(cursor, header->kind, response);
  if (!plan) return std::nullopt;

  // Size check before any allocation.
  const std::uint32_t v_count = header->vertex_count;
  const std::uint32_t i_count = header->index_count;
  const bool short_indices = cursor.compact && v_count <= 65536;
  if (v_count == 0 || i_count % 3 != 0) return std::nullopt;
  const std::uint64_t needed =
      checked_stride(plan->layout) * std::uint64_t{v_count} + (short_indices ? 2u : 4u) * std::uint64_t{i_count};
  if (needed > c.remaining()) return std::nullopt;

  Vertices v;
  if (plan->layout == VertexLayout::WideUv) {
    // 44-byte records checked at 36: each read tests its own bytes.
    v.positions.reserve(v_count);
    v.normals.reserve(v_count);
    v.colours.reserve(v_count);
    for (std::uint32_t i = 0; i < v_count; ++i)
      if (!read_vertex(c, plan->layout, header->kind, v)) return std::nullopt;
    finite_position_bounds(v.positions, v.box);  // each read refused a non-finite position
  } else {
    if (!read_vertices_in_place(c.rest().data(), plan->layout, header->kind, v_count, v)) return std::nullopt;
    c.skip(checked_stride(plan->layout) * std::size_t{v_count});
  }

  // The tangent passes read the index list in its stored width.
  const auto finish_tangents = [&](const auto& list) {
    using Index = typename std::decay_t<decltype(list)>::value_type;
    const std::span<const Index> triples(list);
    switch (plan->tangents) {
      case TangentRule::Projected: break;
      case TangentRule::PerTriangle:
        v.tangents.assign(v_count, Vec4{1.0f, 0.0f, 0.0f, -1.0f});
        triangle_tangents(std::span<const Vec2>(v.uvs), v.positions, v.normals, v.tangents, triples);
        break;
      case TangentRule::Accumulated:
        v.tangents = accumulated_tangents(std::span<const Vec2>(v.uvs), v.positions, v.normals, triples);
        break;
    }
  };
  fw::Indices indices;
  if (short_indices) {
    auto read = read_indices<std::uint16_t>(c, i_count, v_count);
    if (!read) return std::nullopt;
    finish_tangents(*read);
    indices = fw::Indices::u16(std::move(*read));
  } else {
    auto read = read_indices<std::uint32_t>(c, i_count, v_count);
    if (!read) return std::nullopt;
    finish_tangents(*read);
    indices = fw::Indices::u32(std::move(*read));
  }

  CityMeshPart part{
      .mesh = fw::Mesh(fw::PrimitiveTopology::TriangleList, fw::RenderAssetUsages::RENDER_WORLD),
      .kind = header->kind,
      .response = response,
      .roughness = header->roughness,
      .metallic = header->metallic,
      .bounds = v.box,
  };
  std::optional<PlanarUv> planar;
  if (has_planar_uv(header->kind)) {
    planar = planar_uv1(v.positions);
    part.planar_uv_covers = planar->covers;
  }
  fw::Mesh& mesh = part.mesh;
  mesh.enable_raytracing = true;
  mesh.attribute_compression = {};
  mesh.insert_indices(std::move(indices));
  // The second UV set: the terrain map, else kind 17's own, else a copy
  // of the first for the kinds that repeat it.
  std::optional<std::vector<Vec2>> second_uvs;
  if (planar) second_uvs = std::move(planar->uvs);
  else if (plan->layout == VertexLayout::TwoUv) second_uvs = std::move(v.second_uvs);
  else if (plan->copy_uv_to_second && !v.uvs.empty()) second_uvs = v.uvs;
  // Inserted in id order, so each lands at the end of the mesh's sorted
  // list: the colour inserted third was moved along by every later one.
  namespace a = fw::mesh_attributes;
  static_assert(a::POSITION.id < a::NORMAL.id && a::NORMAL.id < a::UV_0.id && a::UV_0.id < a::UV_1.id &&
                a::UV_1.id < a::TANGENT.id && a::TANGENT.id < a::COLOR.id);
  mesh.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(std::move(v.positions)));
  mesh.insert_attribute(fw::mesh_attributes::NORMAL, fw::VertexAttributeValues::float32x3(std::move(v.normals)));
  if (!v.uvs.empty())
    mesh.insert_attribute(fw::mesh_attributes::UV_0, fw::VertexAttributeValues::float32x2(std::move(v.uvs)));
  if (second_uvs)
    mesh.insert_attribute(fw::mesh_attributes::UV_1, fw::VertexAttributeValues::float32x2(std::move(*second_uvs)));
  if (!v.tangents.empty())
    mesh.insert_attribute(fw::mesh_attributes::TANGENT, fw::VertexAttributeValues::float32x4(std::move(v.tangents)));
  mesh.insert_attribute(fw::mesh_attributes::COLOR, fw::VertexAttributeValues::float32x4(std::move(v.colours)));
  return part;
}

}  // namespace kelvo::game::render_assets
