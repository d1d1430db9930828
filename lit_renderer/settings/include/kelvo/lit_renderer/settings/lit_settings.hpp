#pragma once
// The settings cameras carry for the lit renderer's passes, in their
// reflected form: screen-space transmission, distance fog with its falloff,
// screen-space reflections, the ambient-occlusion quality level and the
// wireframe topology. The passes that read them belong elsewhere; this file
// fixes their fields, order, defaults and construction from reflected values.
//
// Built from a reflected value a component starts from its defaults and takes
// each field that is present and converts; a missing or unconvertible field
// keeps its default and is never an error. Types whose variants carry data
// (FogFalloff, the ambient-occlusion level) reflect as whole values; their
// variants are read through reflect_variant and built from a reflected enum
// by variant name.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fw/color/color.hpp"
#include "fw/math/vec3.hpp"
#include "fw/reflect/reflect.hpp"
#include "fw/reflect/type_registry.hpp"
#include "kelvo/lit_renderer/material_types.hpp"

namespace kelvo::lit_renderer {

// ---------------------------------------------------------------- transmission

enum class ScreenSpaceTransmissionQuality : std::uint8_t { Low, Medium, High, Ultra };
FW_REFLECT_ENUM(ScreenSpaceTransmissionQuality, "volmar_pbr::transmission::ScreenSpaceTransmissionQuality", Low,
                Medium, High, Ultra);

struct ScreenSpaceTransmission {
  // Groups the view's transmissive items are drawn in (at most one per item).
  std::size_t steps = 1;
  ScreenSpaceTransmissionQuality quality = ScreenSpaceTransmissionQuality::Medium;
  friend bool operator==(const ScreenSpaceTransmission&, const ScreenSpaceTransmission&) = default;
};
FW_REFLECT_STRUCT(ScreenSpaceTransmission, "volmar_pbr::transmission::ScreenSpaceTransmission", steps, quality);

// ---------------------------------------------------------------- fog

// How fog grows with distance (world units from the view).
// No default of its own: DistanceFog's default gives its value.
class FogFalloff {
public:
  enum class Kind : std::uint8_t { Linear, Exponential, ExponentialSquared, Atmospheric };

  static FogFalloff linear(float start, float end) { return {Kind::Linear, start, end, 0.0f, {}, {}}; }
  static FogFalloff exponential(float density) { return {Kind::Exponential, 0.0f, 0.0f, density, {}, {}}; }
  static FogFalloff exponential_squared(float density) {
    return {Kind::ExponentialSquared, 0.0f, 0.0f, density, {}, {}};
  }
  static FogFalloff atmospheric(fw::Vec3 extinction, fw::Vec3 inscattering) {
    return {Kind::Atmospheric, 0.0f, 0.0f, 0.0f, extinction, inscattering};
  }

  Kind kind() const { return kind_; }
  float start() const { return start_; }  // Linear
  float end() const { return end_; }      // Linear
  float density() const { return density_; }  // Exponential, ExponentialSquared
  fw::Vec3 extinction() const { return extinction_; }      // Atmospheric: scene light dimmed by 1 - e^(-d x)
  fw::Vec3 inscattering() const { return inscattering_; }  // Atmospheric: fog added by 1 - e^(-d x)
  // Only the fields of the variant count.
  friend bool operator==(const FogFalloff& a, const FogFalloff& b);

private:
  FogFalloff(Kind kind, float start, float end, float density, fw::Vec3 extinction, fw::Vec3 inscattering)
      : kind_(kind), start_(start), end_(end), density_(density), extinction_(extinction),
        inscattering_(inscattering) {}
  Kind kind_;
  float start_;
  float end_;
  float density_;
  fw::Vec3 extinction_;
  fw::Vec3 inscattering_;
};
FW_ENUM_NAMES(FogFalloff::Kind, Linear, Exponential, ExponentialSquared, Atmospheric);
FW_REFLECT_OPAQUE(FogFalloff, "volmar_pbr::fog::FogFalloff");

struct DistanceFog {
  fw::Color color = fw::Color::linear_rgba(1.0f, 1.0f, 1.0f, 1.0f);
  // Added where the view looks toward a directional light, weighted by its alpha (0: off).
  fw::Color directional_light_color = fw::Color::linear_rgba(0.0f, 0.0f, 0.0f, 0.0f);
  float directional_light_exponent = 8.0f;
  FogFalloff falloff = FogFalloff::linear(0.0f, 100.0f);
  friend bool operator==(const DistanceFog&, const DistanceFog&) = default;
};
FW_REFLECT_STRUCT(DistanceFog, "volmar_pbr::fog::DistanceFog", color, directional_light_color,
                  directional_light_exponent, falloff);

// ---------------------------------------------------------------- reflections

// A half-open range of two f32.
struct FloatRange {
  float start = 0.0f;
  float end = 0.0f;
  friend bool operator==(const FloatRange&, const FloatRange&) = default;
};
FW_REFLECT_STRUCT(FloatRange, "core::ops::Range<f32>", start, end);

struct ScreenSpaceReflections {
  FloatRange min_perceptual_roughness{0.08f, 0.12f};  // fade-in
  FloatRange max_perceptual_roughness{0.55f, 0.6f};   // fade-out
  float thickness = 0.25f;
  std::uint32_t linear_steps = 10;
  float linear_march_exponent = 1.0f;
  FloatRange edge_fadeout{0.0f, 0.0f};
  std::uint32_t bisection_steps = 5;
  bool use_secant = true;
  friend bool operator==(const ScreenSpaceReflections&, const ScreenSpaceReflections&) = default;
};
FW_REFLECT_STRUCT(ScreenSpaceReflections, "volmar_pbr::ssr::ScreenSpaceReflections", min_perceptual_roughness,
                  max_perceptual_roughness, thickness, linear_steps, linear_march_exponent, edge_fadeout,
                  bisection_steps, use_secant);

// ---------------------------------------------------------------- ambient occlusion, wireframe

struct ScreenSpaceAmbientOcclusionQualityLevel {
  enum class Kind : std::uint8_t { Low, Medium, High, Ultra, Custom };
  Kind kind = Kind::High;
  std::uint32_t slice_count = 0;             // Custom
  std::uint32_t samples_per_slice_side = 0;  // Custom
  friend bool operator==(const ScreenSpaceAmbientOcclusionQualityLevel& a,
                         const ScreenSpaceAmbientOcclusionQualityLevel& b);
};
FW_ENUM_NAMES(ScreenSpaceAmbientOcclusionQualityLevel::Kind, Low, Medium, High, Ultra, Custom);
FW_REFLECT_OPAQUE(ScreenSpaceAmbientOcclusionQualityLevel, "volmar_pbr::ssao::ScreenSpaceAmbientOcclusionQualityLevel");

// Screen-space ambient occlusion on a camera (the lit renderer's ssao
// module draws it; it needs the depth and normal prepasses).
struct ScreenSpaceAmbientOcclusion {
  ScreenSpaceAmbientOcclusionQualityLevel quality_level{};
  float radius = 0.7285f;                   // view-space units sampled around a point (at least 0.0001)
  float constant_object_thickness = 0.25f;  // every depth sample seen as a slab this thick
  friend bool operator==(const ScreenSpaceAmbientOcclusion&, const ScreenSpaceAmbientOcclusion&) = default;
};
FW_REFLECT_STRUCT(ScreenSpaceAmbientOcclusion, "volmar_pbr::ssao::ScreenSpaceAmbientOcclusion", quality_level, radius,
                  constant_object_thickness);

enum class WireframeTopology : std::uint8_t { Triangles, Quads };
FW_REFLECT_ENUM(WireframeTopology, "volmar_pbr::wireframe::WireframeTopology", Triangles, Quads);

// ---------------------------------------------------------------- reflected access of the data enums

// The current variant: its name, its index in declaration order and its
// fields in order (name, reflected value).
struct VariantView {
  std::string_view name;
  std::size_t index = 0;
  std::vector<std::pair<std::string_view, fw::DynamicValue>> fields;
  const fw::DynamicValue* field(std::string_view field_name) const;
  std::size_t field_count() const { return fields.size(); }
};
VariantView reflect_variant(const FogFalloff& f);
VariantView reflect_variant(const ScreenSpaceAmbientOcclusionQualityLevel& q);

// ---------------------------------------------------------------- construction from reflected values

std::optional<ScreenSpaceTransmission> screen_space_transmission_from_reflect(const fw::DynamicValue& v);
std::optional<DistanceFog> distance_fog_from_reflect(const fw::DynamicValue& v);
std::optional<ScreenSpaceReflections> screen_space_reflections_from_reflect(const fw::DynamicValue& v);
std::optional<ScreenSpaceAmbientOcclusion> screen_space_ambient_occlusion_from_reflect(const fw::DynamicValue& v);
// A reflected enum by variant name: "Low", "Medium", "High", "Ultra".
std::optional<ScreenSpaceTransmissionQuality> transmission_quality_from_reflect(const fw::DynamicValue& v);
// A reflected enum by variant name whose fields (positional, or one record of
// named fields) all convert; otherwise none.
std::optional<FogFalloff> fog_falloff_from_reflect(const fw::DynamicValue& v);
std::optional<ScreenSpaceAmbientOcclusionQualityLevel> ssao_quality_from_reflect(const fw::DynamicValue& v);

// Registers the six types with their type data (pointer access, construction
// from a reflected value; the components and the transmission quality also
// their default constructor). Registering twice is a no-op.
void register_lit_settings(fw::TypeRegistry& registry);

}  // namespace kelvo::lit_renderer
