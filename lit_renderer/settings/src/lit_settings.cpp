/*
 * Turns reflected values into settings, exposes the data enums as variant views and registers the
 * types. Struct settings run through from_reflect_with_defaults, which walks the fields T declares
 * and hands each present value to convert_field, which picks the converter by field type. The data
 * enums accept either a whole stored value or a DynamicEnum matched by variant name. A converter
 * reports failure as nullopt; inside a struct that just leaves the default standing, while at the
 * top level it reaches the caller.
 */
#include "kelvo/lit_renderer/settings/lit_settings.hpp"

#include <memory>
#include <type_traits>

namespace kelvo::lit_renderer {

namespace {

// Null counts as a missing field, so a lookup result can be passed straight in. Only a stored
// float matches; a bool, for example, gives none.
std::optional<float> as_f32(const fw::DynamicValue* v) {
  if (v == nullptr) return std::nullopt;
  if (const float* f = v->get_if<float>()) return *f;
  return std::nullopt;
}

std::optional<std::uint32_t> as_u32(const fw::DynamicValue* v) {
  if (v == nullptr) return std::nullopt;
  if (const auto* u = v->get_if<std::uint32_t>()) return *u;
  return std::nullopt;
}

// Goes through fw::from_reflect rather than get_if, so whatever reflected forms that accepts for a
// Vec3 work here too.
std::optional<fw::Vec3> as_vec3(const fw::DynamicValue* v) {
  if (v == nullptr) return std::nullopt;
  return fw::from_reflect<fw::Vec3>(*v);
}

// The fields of a reflected variant: one record of named fields, or
// positional fields in declaration order.
struct VariantFields {
  // Borrowed and dereferenced without a check: set it to a non-null enum that outlives this object
  // before calling get.
  const fw::DynamicEnum* e = nullptr;
  const fw::DynamicValue* get(std::string_view name, std::size_t position) const {
    // A lone struct field is taken as the named record, and then the position is ignored. For
    // Linear holding {start: 5}, "start" is found and "end" is looked up by name only, with no
    // positional fallback.
    if (e->fields.size() == 1) {
      if (const auto* s = e->fields[0].get_if<fw::DynamicStruct>()) return s->field(name);
    }
    // A position past the end yields null, which as_f32, as_u32 and as_vec3 turn into none. Custom
    // with a single number therefore has no samples_per_slice_side.
    return position < e->fields.size() ? &e->fields[position] : nullptr;
  }
};

std::optional<FloatRange> as_range(const fw::DynamicValue& v) {
  // A range stored whole is taken as it is; otherwise it has to be a struct with start and end.
  if (const auto* r = opaque_value<FloatRange>(v)) return *r;
  const auto* s = v.get_if<fw::DynamicStruct>();
  // Exactly two fields are required, so a range is all or nothing: {start: 0.1} alone does not
  // combine with the default end.
  if (s == nullptr || s->fields.size() != 2) return std::nullopt;
  const auto start = as_f32(s->field("start"));
  const auto end = as_f32(s->field("end"));
  if (!start || !end) return std::nullopt;
  return FloatRange{*start, *end};
}

// Compile-time dispatch on the field's type. The listed types have conversion rules of their own;
// a new field type that needs special handling must get a branch here, or it falls through to
// fw::from_reflect.
template <class T>
std::optional<T> convert_field(const fw::DynamicValue& v) {
  if constexpr (std::is_same_v<T, fw::Color>) return color_from_reflect(v);
  else if constexpr (std::is_same_v<T, FogFalloff>) return fog_falloff_from_reflect(v);
  else if constexpr (std::is_same_v<T, FloatRange>) return as_range(v);
  else if constexpr (std::is_same_v<T, ScreenSpaceTransmissionQuality>) return transmission_quality_from_reflect(v);
  else if constexpr (std::is_same_v<T, ScreenSpaceAmbientOcclusionQualityLevel>) return ssao_quality_from_reflect(v);
  else return fw::from_reflect<T>(v);
}

// Defaults overlaid with every present, convertible field; none for a value
// that is not a struct.
template <class T>
std::optional<T> from_reflect_with_defaults(const fw::DynamicValue& value) {
  const auto* s = value.get_if<fw::DynamicStruct>();
  if (s == nullptr) return std::nullopt;
  // T's member initialisers supply the defaults, so an empty struct converts to a fully default T.
  T out;
  // Unpacks the tuple of field descriptors and runs the inner lambda once per field, in declared
  // order, through a comma fold. The walk follows T's fields, so extra names in the input are
  // ignored.
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              const fw::DynamicValue* fv = s->field(f.name);
              // Leaves only the inner lambda; the fold goes on with the next field.
              if (fv == nullptr) return;
              using F = std::remove_cvref_t<decltype(out.*(f.member))>;
              if (auto converted = convert_field<F>(*fv)) out.*(f.member) = std::move(*converted);
            }(),
            ...);
      },
      fw_reflect_describe(fw::TypeTag<T>{}).fields);
  return out;
}

// Erases T so that builders of different types fit one registry entry. A failed build becomes a
// null pointer; on success the shared_ptr<void> still destroys a T, and the receiver has to cast
// back to that same T.
template <class T>
fw::ReflectFromReflect tolerant_from_reflect(std::optional<T> (*build)(const fw::DynamicValue&)) {
  return fw::ReflectFromReflect{[build](const fw::DynamicValue& v) -> std::shared_ptr<void> {
    auto built = build(v);
    if (!built) return nullptr;
    return std::make_shared<T>(std::move(*built));
  }};
}

}  // namespace

bool operator==(const FogFalloff& a, const FogFalloff& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case FogFalloff::Kind::Linear: return a.start_ == b.start_ && a.end_ == b.end_;
    case FogFalloff::Kind::Exponential:
    case FogFalloff::Kind::ExponentialSquared: return a.density_ == b.density_;
    case FogFalloff::Kind::Atmospheric: return a.extinction_ == b.extinction_ && a.inscattering_ == b.inscattering_;
  }
  // Reached only if kind_ holds a value outside the enumerators.
  return false;
}

bool operator==(const ScreenSpaceAmbientOcclusionQualityLevel& a, const ScreenSpaceAmbientOcclusionQualityLevel& b) {
  if (a.kind != b.kind) return false;
  // The counts matter for Custom alone: {Low, 3, 4} equals {Low, 0, 0}.
  return a.kind != ScreenSpaceAmbientOcclusionQualityLevel::Kind::Custom ||
         (a.slice_count == b.slice_count && a.samples_per_slice_side == b.samples_per_slice_side);
}

// Linear scan, null if the name is absent. The pointer refers into fields, so it dies with the
// view or when the vector changes.
const fw::DynamicValue* VariantView::field(std::string_view field_name) const {
  for (const auto& [n, v] : fields) {
    if (n == field_name) return &v;
  }
  return nullptr;
}

VariantView reflect_variant(const FogFalloff& f) {
  // The index is the enumerator's numeric value, so reordering Kind changes what callers see.
  VariantView v{fw::enum_name(f.kind()), static_cast<std::size_t>(f.kind()), {}};
  switch (f.kind()) {
    case FogFalloff::Kind::Linear:
      // The names are string literals and outlive the view. Their order matches the positions
      // fog_falloff_from_reflect reads, so keep the two in step.
      v.fields = {{"start", fw::to_dynamic(f.start())}, {"end", fw::to_dynamic(f.end())}};
      break;
    case FogFalloff::Kind::Exponential:
    case FogFalloff::Kind::ExponentialSquared:
      v.fields = {{"density", fw::to_dynamic(f.density())}};
      break;
    case FogFalloff::Kind::Atmospheric:
      v.fields = {{"extinction", fw::to_dynamic(f.extinction())}, {"inscattering", fw::to_dynamic(f.inscattering())}};
      break;
  }
  return v;
}

VariantView reflect_variant(const ScreenSpaceAmbientOcclusionQualityLevel& q) {
  VariantView v{fw::enum_name(q.kind), static_cast<std::size_t>(q.kind), {}};
  if (q.kind == ScreenSpaceAmbientOcclusionQualityLevel::Kind::Custom) {
    v.fields = {{"slice_count", fw::to_dynamic(q.slice_count)},
                {"samples_per_slice_side", fw::to_dynamic(q.samples_per_slice_side)}};
  }
  return v;
}

std::optional<ScreenSpaceTransmissionQuality> transmission_quality_from_reflect(const fw::DynamicValue& v) {
  const auto* e = v.get_if<fw::DynamicEnum>();
  // A quality has no payload, so "Ultra" carrying a field is refused rather than trimmed.
  if (e == nullptr || !e->fields.empty()) return std::nullopt;
  return fw::enum_from_name<ScreenSpaceTransmissionQuality>(e->variant);
}

std::optional<FogFalloff> fog_falloff_from_reflect(const fw::DynamicValue& v) {
  if (const auto* f = opaque_value<FogFalloff>(v)) return *f;
  const auto* e = v.get_if<fw::DynamicEnum>();
  if (e == nullptr) return std::nullopt;
  const VariantFields fields{e};
  // These strings must match the Kind enumerators, which reflect_variant uses for its names.
  if (e->variant == "Linear") {
    const auto start = as_f32(fields.get("start", 0));
    const auto end = as_f32(fields.get("end", 1));
    if (start && end) return FogFalloff::linear(*start, *end);
  } else if (e->variant == "Exponential" || e->variant == "ExponentialSquared") {
    if (const auto d = as_f32(fields.get("density", 0))) {
      return e->variant == "Exponential" ? FogFalloff::exponential(*d) : FogFalloff::exponential_squared(*d);
    }
  } else if (e->variant == "Atmospheric") {
    const auto extinction = as_vec3(fields.get("extinction", 0));
    const auto inscattering = as_vec3(fields.get("inscattering", 1));
    if (extinction && inscattering) return FogFalloff::atmospheric(*extinction, *inscattering);
  }
  // Unknown variants and known ones with a missing or mistyped field both end here.
  return std::nullopt;
}

std::optional<ScreenSpaceAmbientOcclusionQualityLevel> ssao_quality_from_reflect(const fw::DynamicValue& v) {
  using Q = ScreenSpaceAmbientOcclusionQualityLevel;
  if (const auto* q = opaque_value<Q>(v)) return *q;
  const auto* e = v.get_if<fw::DynamicEnum>();
  if (e == nullptr) return std::nullopt;
  const auto kind = fw::enum_from_name<Q::Kind>(e->variant);
  if (!kind) return std::nullopt;
  // Plain levels get zero counts, and their payload is not looked at.
  if (*kind != Q::Kind::Custom) return Q{*kind, 0, 0};
  const VariantFields fields{e};
  const auto slices = as_u32(fields.get("slice_count", 0));
  const auto samples = as_u32(fields.get("samples_per_slice_side", 1));
  if (!slices || !samples) return std::nullopt;
  return Q{Q::Kind::Custom, *slices, *samples};
}

std::optional<ScreenSpaceTransmission> screen_space_transmission_from_reflect(const fw::DynamicValue& v) {
  return from_reflect_with_defaults<ScreenSpaceTransmission>(v);
}
std::optional<DistanceFog> distance_fog_from_reflect(const fw::DynamicValue& v) {
  return from_reflect_with_defaults<DistanceFog>(v);
}
std::optional<ScreenSpaceReflections> screen_space_reflections_from_reflect(const fw::DynamicValue& v) {
  return from_reflect_with_defaults<ScreenSpaceReflections>(v);
}

std::optional<ScreenSpaceAmbientOcclusion> screen_space_ambient_occlusion_from_reflect(const fw::DynamicValue& v) {
  return from_reflect_with_defaults<ScreenSpaceAmbientOcclusion>(v);
}

void register_lit_settings(fw::TypeRegistry& registry) {
  // One type stands for the whole set: it is the first inserted below, so finding it means an
  // earlier call has run.
  if (registry.get<ScreenSpaceTransmission>() != nullptr) return;
  registry.insert_type_data<ScreenSpaceTransmission>(tolerant_from_reflect(&screen_space_transmission_from_reflect));
  registry.insert_type_data<DistanceFog>(tolerant_from_reflect(&distance_fog_from_reflect));
  registry.insert_type_data<ScreenSpaceReflections>(tolerant_from_reflect(&screen_space_reflections_from_reflect));
  registry.insert_type_data<ScreenSpaceAmbientOcclusion>(
      tolerant_from_reflect(&screen_space_ambient_occlusion_from_reflect));
  registry.insert_type_data<ScreenSpaceTransmissionQuality>(tolerant_from_reflect(&transmission_quality_from_reflect));
  // Medium, not the first variant.
  registry.insert_type_data<ScreenSpaceTransmissionQuality>(fw::ReflectDefault{
      [] { return std::static_pointer_cast<void>(std::make_shared<ScreenSpaceTransmissionQuality>(
               ScreenSpaceTransmissionQuality::Medium)); },
      [] { return fw::to_dynamic(ScreenSpaceTransmissionQuality::Medium); }});
  // FogFalloff has no default constructor, so it gets no ReflectDefault entry.
  registry.insert_type_data<FogFalloff>(tolerant_from_reflect(&fog_falloff_from_reflect));
  registry.insert_type_data<ScreenSpaceAmbientOcclusionQualityLevel>(tolerant_from_reflect(&ssao_quality_from_reflect));
  registry.register_type<WireframeTopology>();
}

}  // namespace kelvo::lit_renderer
