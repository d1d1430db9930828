#pragma once
// The small value types the standard material's fields use, with their
// reflected forms.
//
// Unit enums (`UvChannel`, `OpaqueRendererMethod`) reflect as named variants.
// Types whose variants carry data (`AlphaMode`, `ParallaxMappingMethod`, the
// framework's `Color` and image handles) reflect as whole values: the
// framework's reflection has no data-carrying variants, so a dynamic copy of
// them is an opaque copy. Construction from a reflected value additionally
// accepts their variant-by-name forms (see standard_material.hpp).

#include <cstdint>
#include <optional>

#include "fw/asset/handle.hpp"
#include "fw/color/color.hpp"
#include "fw/color/color_reflect.hpp"
#include "fw/gpu_types/descriptors.hpp"
#include "fw/math/mat2.hpp"
#include "fw/math/vec2.hpp"
#include "fw/reflect/reflect.hpp"
#include "fw/scene/image.hpp"

namespace fw {
// Mat2 has no reflected form in the framework; the material is its first
// reflected user (the colour types' forms are fw/color/color_reflect.hpp's).
FW_REFLECT_STRUCT(Mat2, "volmar_math::Mat2", x_axis, y_axis);
FW_REFLECT_OPAQUE(Handle<Image>, "volmar_asset::handle::Handle<volmar_image::image::Image>");
}  // namespace fw

namespace kelvo::lit_renderer {

// Which texture-coordinate set of the mesh a texture is sampled with. A mesh
// without the second set samples garbage for `Uv1`.
enum class UvChannel : std::uint8_t { Uv0, Uv1 };
FW_REFLECT_ENUM(UvChannel, "volmar_pbr::pbr_material::UvChannel", Uv0, Uv1);

// Where opaque items are shaded. `Deferred` needs the G-buffer prepass;
// `Auto` follows the renderer-wide default except where diffuse
// transmission forces the forward path.
enum class OpaqueRendererMethod : std::uint8_t { Forward, Deferred, Auto };
FW_REFLECT_ENUM(OpaqueRendererMethod, "volmar_pbr::material::OpaqueRendererMethod", Forward, Deferred, Auto);

// How the base colour's alpha is used. Only `Mask` carries data: fragments
// whose alpha is below `cutoff` are discarded.
struct AlphaMode {
  enum class Kind : std::uint8_t { Opaque, Mask, Blend, Premultiplied, AlphaToCoverage, Add, Multiply };
  Kind kind = Kind::Opaque;
  float cutoff = 0.5f;  // read only for Mask

  static constexpr AlphaMode opaque() { return {Kind::Opaque, 0.5f}; }
  static constexpr AlphaMode mask(float cutoff) { return {Kind::Mask, cutoff}; }
  static constexpr AlphaMode of(Kind k) { return {k, 0.5f}; }
  // The cutoff only counts for Mask.
  friend constexpr bool operator==(const AlphaMode& a, const AlphaMode& b) {
    return a.kind == b.kind && (a.kind != Kind::Mask || a.cutoff == b.cutoff);
  }
};
FW_ENUM_NAMES(AlphaMode::Kind, Opaque, Mask, Blend, Premultiplied, AlphaToCoverage, Add, Multiply);
FW_REFLECT_OPAQUE(AlphaMode, "volmar_render::alpha::AlphaMode");

// Parallax mapping: occlusion mapping (one linear search and an
// interpolation) or relief mapping (a linear search refined by a binary one
// of at most `max_steps` steps: sharper, dearer).
struct ParallaxMappingMethod {
  enum class Kind : std::uint8_t { Occlusion, Relief };
  Kind kind = Kind::Occlusion;
  std::uint32_t max_steps = 0;  // read only for Relief

  static constexpr ParallaxMappingMethod occlusion() { return {Kind::Occlusion, 0}; }
  static constexpr ParallaxMappingMethod relief(std::uint32_t max_steps) { return {Kind::Relief, max_steps}; }
  friend constexpr bool operator==(const ParallaxMappingMethod& a, const ParallaxMappingMethod& b) {
    return a.kind == b.kind && (a.kind != Kind::Relief || a.max_steps == b.max_steps);
  }
};
FW_ENUM_NAMES(ParallaxMappingMethod::Kind, Occlusion, Relief);
FW_REFLECT_OPAQUE(ParallaxMappingMethod, "volmar_pbr::parallax::ParallaxMappingMethod");

// A 2D affine transform: x' = matrix2 * x + translation.
struct Affine2 {
  fw::Mat2 matrix2 = fw::Mat2::IDENTITY;
  fw::Vec2 translation{0.0f, 0.0f};

  static constexpr Affine2 identity() { return {}; }
  constexpr fw::Vec2 transform_point(fw::Vec2 p) const { return matrix2 * p + translation; }
  friend constexpr bool operator==(const Affine2&, const Affine2&) = default;
};
FW_REFLECT_STRUCT(Affine2, "volmar_math::Affine2", matrix2, translation);

// The face a pipeline culls; the material's `cull_mode` holds none (no
// culling) or one of these. The GPU vocabulary's own, so the material's
// choice reaches the pipeline unconverted.
using Face = fw::Face;

using ImageHandle = fw::Handle<fw::Image>;

// The value inside a reflected whole-value copy of T (what to_dynamic makes of
// an opaque type), or null for anything else.
template <class T>
const T* opaque_value(const fw::DynamicValue& v) {
  const auto* o = v.get_if<fw::DynamicOpaque>();
  if (o == nullptr || o->type_id != fw::TypeId::of<T>() || !o->boxed) return nullptr;
  return static_cast<const T*>(o->boxed.get());
}

// A colour from a reflected value: the colour's own dynamic copy, one of its
// variants by name ("Srgba", "LinearRgba", "Hsla", "Oklaba") holding that
// space's record, or a bare space record; none for anything else.
std::optional<fw::Color> color_from_reflect(const fw::DynamicValue& v);

}  // namespace kelvo::lit_renderer
