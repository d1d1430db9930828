#pragma once
// Texture, view and sampler descriptors, vertex and index formats and
// primitive topology, culled faces and depth bias: plain values shared by
// scene data and the GPU API.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fw/core/text.hpp"
#include "fw/gpu_types/flags.hpp"
#include "fw/gpu_types/texture_format.hpp"

namespace fw {

struct TextureUsagesTag {};
using TextureUsages = Flags<TextureUsagesTag>;
namespace texture_usages {
inline constexpr TextureUsages COPY_SRC{1u << 0};
inline constexpr TextureUsages COPY_DST{1u << 1};
inline constexpr TextureUsages TEXTURE_BINDING{1u << 2};
inline constexpr TextureUsages STORAGE_BINDING{1u << 3};
inline constexpr TextureUsages RENDER_ATTACHMENT{1u << 4};
}  // namespace texture_usages

enum class TextureDimension : std::uint8_t { D1, D2, D3 };
enum class TextureViewDimension : std::uint8_t { D1, D2, D2Array, Cube, CubeArray, D3 };

struct Extent3d {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint32_t depth_or_array_layers = 1;

  // Size of mip `level`: halved per level, never below 1; depth halves only
  // for 3D textures (array layers stay).
  Extent3d mip_level_size(std::uint32_t level, TextureDimension dim) const noexcept;
  // Number of levels of a full chain down to 1x1(x1).
  std::uint32_t max_mips(TextureDimension dim) const noexcept;
  // Rounded up to whole blocks of the format.
  Extent3d physical_size(TextureFormat format) const noexcept;
  std::uint64_t volume() const noexcept {
    return std::uint64_t(width) * height * depth_or_array_layers;
  }
  friend bool operator==(const Extent3d&, const Extent3d&) = default;
};

struct TextureDescriptor {
  std::string label;
  Extent3d size{};
  std::uint32_t mip_level_count = 1;
  std::uint32_t sample_count = 1;
  TextureDimension dimension = TextureDimension::D2;
  TextureFormat format = TextureFormat::Rgba8UnormSrgb;
  TextureUsages usage = texture_usages::TEXTURE_BINDING | texture_usages::COPY_DST;
  std::vector<TextureFormat> view_formats;
  friend bool operator==(const TextureDescriptor&, const TextureDescriptor&) = default;
};

struct TextureViewDescriptor {
  std::string label;
  std::optional<TextureFormat> format;
  std::optional<TextureViewDimension> dimension;
  std::optional<TextureUsages> usage;
  TextureAspect aspect = TextureAspect::All;
  std::uint32_t base_mip_level = 0;
  std::optional<std::uint32_t> mip_level_count;
  std::uint32_t base_array_layer = 0;
  std::optional<std::uint32_t> array_layer_count;
  friend bool operator==(const TextureViewDescriptor&, const TextureViewDescriptor&) = default;
};

enum class AddressMode : std::uint8_t { ClampToEdge, Repeat, MirrorRepeat, ClampToBorder };
enum class FilterMode : std::uint8_t { Nearest, Linear };
enum class CompareFunction : std::uint8_t { Never, Less, Equal, LessEqual, Greater, NotEqual, GreaterEqual, Always };
enum class SamplerBorderColor : std::uint8_t { TransparentBlack, OpaqueBlack, OpaqueWhite, Zero };

struct SamplerDescriptor {
  std::string label;
  AddressMode address_mode_u = AddressMode::ClampToEdge;
  AddressMode address_mode_v = AddressMode::ClampToEdge;
  AddressMode address_mode_w = AddressMode::ClampToEdge;
  FilterMode mag_filter = FilterMode::Nearest;
  FilterMode min_filter = FilterMode::Nearest;
  FilterMode mipmap_filter = FilterMode::Nearest;
  float lod_min_clamp = 0.0f;
  float lod_max_clamp = 32.0f;
  std::optional<CompareFunction> compare;
  // 1 is off; values above 1 need every filter Linear.
  std::uint16_t anisotropy_clamp = 1;
  // Only read with ClampToBorder.
  std::optional<SamplerBorderColor> border_color;
  friend bool operator==(const SamplerDescriptor&, const SamplerDescriptor&) = default;
};

enum class VertexFormat : std::uint8_t {
  Uint8, Uint8x2, Uint8x4, Sint8, Sint8x2, Sint8x4,
  Unorm8, Unorm8x2, Unorm8x4, Snorm8, Snorm8x2, Snorm8x4,
  Uint16, Uint16x2, Uint16x4, Sint16, Sint16x2, Sint16x4,
  Unorm16, Unorm16x2, Unorm16x4, Snorm16, Snorm16x2, Snorm16x4,
  Float16, Float16x2, Float16x4,
  Float32, Float32x2, Float32x3, Float32x4,
  Uint32, Uint32x2, Uint32x3, Uint32x4,
  Sint32, Sint32x2, Sint32x3, Sint32x4,
  Float64, Float64x2, Float64x3, Float64x4,
  Unorm10_10_10_2, Unorm8x4Bgra,
};

// Bytes of one vertex value of the format.
std::uint32_t vertex_format_size(VertexFormat f) noexcept;
std::string_view to_string(VertexFormat f) noexcept;

enum class PrimitiveTopology : std::uint8_t { PointList, LineList, LineStrip, TriangleList, TriangleStrip };
enum class IndexFormat : std::uint8_t { Uint16, Uint32 };

// The face a pipeline culls (a material's `cull_mode` holds none for no
// culling, or one of these), and which winding faces the viewer.
enum class Face : std::uint8_t { Front, Back };
FW_ENUM_NAMES(Face, Front, Back);
enum class FrontFace : std::uint8_t { Ccw, Cw };
FW_ENUM_NAMES(FrontFace, Ccw, Cw);

// Depth added to every fragment of a pipeline before the depth test:
// `constant` in units of the depth format's smallest step, `slope_scale`
// times the primitive's depth slope, the sum clamped to `clamp` when that is
// not zero. All zero: no bias.
struct DepthBiasState {
  std::int32_t constant = 0;
  float slope_scale = 0.0f;
  float clamp = 0.0f;
  bool is_enabled() const noexcept { return constant != 0 || slope_scale != 0.0f; }
  friend bool operator==(const DepthBiasState&, const DepthBiasState&) = default;
};

}  // namespace fw
