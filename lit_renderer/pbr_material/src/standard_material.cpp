/*
 * Moves standard materials to and from reflected values and derives how they are prepared for
 * drawing. Reads, writes and construction all walk the same hand-written field description, so a
 * field missing from it is invisible to them. Incoming values pass through one converter per field
 * type, where an empty result means the target keeps what it had. Texture dependencies, phase and
 * opaque method are computed straight from the members, without reflection.
 */
#include "kelvo/lit_renderer/standard_material.hpp"

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace kelvo::lit_renderer {
namespace {

// ---------------------------------------------------------------- field conversions
// One converter per field type. Each accepts the field's own dynamic copy
// (what `standard_material_to_dynamic` writes) and, for the types whose
// variants carry data, their variant-by-name forms as tools write them.

std::optional<float> as_f32(const fw::DynamicValue& v) {
  // The held type must be float itself: a bool given as a Mask cutoff yields none rather than 0 or
  // 1.
  if (const float* f = v.get_if<float>()) return *f;
  return std::nullopt;
}

std::optional<std::uint32_t> as_u32(const fw::DynamicValue& v) {
  if (const auto* u = v.get_if<std::uint32_t>()) return *u;
  return std::nullopt;
}

// A colour struct of one of the four spaces, as a reflected struct or a whole
// value.
template <class Space>
std::optional<fw::Color> colour_space_value(const fw::DynamicValue& v) {
  // The whole value is tried first. Only a DynamicStruct goes on to from_reflect, so a scalar or
  // an enum ends here with none.
  if (const Space* s = opaque_value<Space>(v)) return fw::Color(*s);
  if (v.get_if<fw::DynamicStruct>() == nullptr) return std::nullopt;
  auto s = fw::from_reflect<Space>(v);
  if (!s) return std::nullopt;
  return fw::Color(*s);
}

// "None" gives no texture; "Some" whose first field is an image handle gives
// that handle; anything else does not convert.
std::optional<std::optional<ImageHandle>> convert_texture(const fw::DynamicValue& v) {
  // The two optionals mean different things: an empty outer one is a failed conversion, an empty
  // inner one is a valid "None". Setting a texture field to "None" therefore clears it and
  // succeeds, while "Maybe" fails and leaves the old texture.
  const auto* e = v.get_if<fw::DynamicEnum>();
  if (e == nullptr) return std::nullopt;
  if (e->variant == "None") return std::optional<ImageHandle>{};
  if (e->variant == "Some" && !e->fields.empty()) {
    if (const ImageHandle* h = opaque_value<ImageHandle>(e->fields[0])) return std::optional<ImageHandle>{*h};
  }
  return std::nullopt;
}

std::optional<AlphaMode> convert_alpha_mode(const fw::DynamicValue& v) {
  if (const AlphaMode* a = opaque_value<AlphaMode>(v)) return *a;
  const auto* e = v.get_if<fw::DynamicEnum>();
  if (e == nullptr) return std::nullopt;
  const auto kind = fw::enum_from_name<AlphaMode::Kind>(e->variant);
  if (!kind) return std::nullopt;
  // Kinds other than Mask carry no data, so the name alone decides and their fields are not looked
  // at.
  if (*kind != AlphaMode::Kind::Mask) return AlphaMode::of(*kind);
  // The cutoff is the variant's one field, positional or as a record.
  if (e->fields.size() != 1) return std::nullopt;
  if (auto f = as_f32(e->fields[0])) return AlphaMode::mask(*f);
  return std::nullopt;
}

std::optional<ParallaxMappingMethod> convert_parallax(const fw::DynamicValue& v) {
  // A whole value passes straight through; otherwise Relief needs exactly one field holding a u32.
  // Relief with max_steps 5u gives relief(5), while an i32 5 gives none.
  if (const auto* p = opaque_value<ParallaxMappingMethod>(v)) return *p;
  const auto* e = v.get_if<fw::DynamicEnum>();
  if (e == nullptr) return std::nullopt;
  if (e->variant == "Occlusion") return ParallaxMappingMethod::occlusion();
  if (e->variant != "Relief" || e->fields.size() != 1) return std::nullopt;
  // `max_steps` as the variant's named field (a record) or positionally.
  const fw::DynamicValue* steps = &e->fields[0];
  if (const auto* s = steps->get_if<fw::DynamicStruct>()) steps = s->field("max_steps");
  // A record without max_steps leaves a null pointer here, which must be caught before the
  // dereference below.
  if (steps == nullptr) return std::nullopt;
  if (auto n = as_u32(*steps)) return ParallaxMappingMethod::relief(*n);
  return std::nullopt;
}

// Picks the converter at compile time from the member's type. Colours, textures, alpha modes and
// parallax methods need their own because they accept variants by name with data; the remaining
// described fields use the framework's conversion.
template <class T>
std::optional<T> convert_field(const fw::DynamicValue& v) {
  if constexpr (std::is_same_v<T, fw::Color>) return color_from_reflect(v);
  else if constexpr (std::is_same_v<T, std::optional<ImageHandle>>) return convert_texture(v);
  else if constexpr (std::is_same_v<T, AlphaMode>) return convert_alpha_mode(v);
  else if constexpr (std::is_same_v<T, ParallaxMappingMethod>) return convert_parallax(v);
  else if constexpr (std::is_same_v<T, std::optional<Face>>) return std::nullopt;
  else return fw::from_reflect<T>(v);
}

template <class Fn>
void for_each_field(Fn&& fn) {
  // The comma fold visits fields in declaration order and cannot stop early. The callback is
  // instantiated for each field's type, so its body must compile for all of them.
  std::apply([&](const auto&... f) { (fn(f), ...); }, fw_reflect_describe(fw::TypeTag<StandardMaterial>{}).fields);
}

// Calls fn(desc) for the field at `index`; false when out of range.
template <class Fn>
bool with_field_at(std::size_t index, Fn&& fn) {
  std::size_t i = 0;
  bool found = false;
  for_each_field([&](const auto& f) {
    // The counter must advance on each field, matched or not. For index 8, seven others and
    // base_color pass first and fn gets metallic.
    if (i++ == index) {
      fn(f);
      found = true;
    }
  });
  return found;
}

template <class Fn>
bool with_field_named(std::string_view name, Fn&& fn) {
  bool found = false;
  for_each_field([&](const auto& f) {
    // Names are compared exactly.
    if (!found && f.name == name) {
      fn(f);
      found = true;
    }
  });
  return found;
}

}  // namespace

// Tries three shapes in turn: a whole Color, a variant named after its space, then a bare record.
// The colour is built in the space it came in, so an Hsla record is not turned into linear values
// here.
std::optional<fw::Color> color_from_reflect(const fw::DynamicValue& v) {
  if (const fw::Color* c = opaque_value<fw::Color>(v)) return *c;
  // The colour type's variants by name, each with its space's record.
  if (const auto* e = v.get_if<fw::DynamicEnum>()) {
    // A variant must carry exactly one field, the space's value. This check also guards the access
    // to fields[0].
    if (e->fields.size() != 1) return std::nullopt;
    const fw::DynamicValue& inner = e->fields[0];
    if (e->variant == "Srgba") return colour_space_value<fw::Srgba>(inner);
    if (e->variant == "LinearRgba") return colour_space_value<fw::LinearRgba>(inner);
    if (e->variant == "Hsla") return colour_space_value<fw::Hsla>(inner);
    if (e->variant == "Oklaba") return colour_space_value<fw::Oklaba>(inner);
    return std::nullopt;
  }
  // A bare space record, told apart by its type path.
  if (const auto* s = v.get_if<fw::DynamicStruct>()) {
    if (s->type_path == fw::type_path<fw::Srgba>()) return colour_space_value<fw::Srgba>(v);
    if (s->type_path == fw::type_path<fw::LinearRgba>()) return colour_space_value<fw::LinearRgba>(v);
    if (s->type_path == fw::type_path<fw::Hsla>()) return colour_space_value<fw::Hsla>(v);
    if (s->type_path == fw::type_path<fw::Oklaba>()) return colour_space_value<fw::Oklaba>(v);
  }
  return std::nullopt;
}

std::optional<std::string_view> standard_material_field_name(std::size_t index) {
  std::optional<std::string_view> name;
  with_field_at(index, [&](const auto& f) { name = f.name; });
  return name;
}

std::optional<fw::DynamicValue> standard_material_field(const StandardMaterial& m, std::size_t index) {
  std::optional<fw::DynamicValue> out;
  // The described member pointer is applied to m, so one lambda reads fields of any type. Out of
  // range, the lambda never runs and out stays empty.
  with_field_at(index, [&](const auto& f) { out = fw::to_dynamic(m.*(f.member)); });
  return out;
}

std::optional<fw::DynamicValue> standard_material_field(const StandardMaterial& m, std::string_view name) {
  std::optional<fw::DynamicValue> out;
  with_field_named(name, [&](const auto& f) { out = fw::to_dynamic(m.*(f.member)); });
  return out;
}

bool set_standard_material_field(StandardMaterial& m, std::string_view name, const fw::DynamicValue& value) {
  bool set = false;
  // The lookup's own result is ignored because it reports only that the name exists. The separate
  // flag turns true after a successful conversion, so a known name with a wrong value still
  // returns false.
  with_field_named(name, [&](const auto& f) {
    using T = std::remove_cvref_t<decltype(m.*(f.member))>;
    if (auto v = convert_field<T>(value)) {
      m.*(f.member) = std::move(*v);
      set = true;
    }
  });
  return set;
}

fw::DynamicValue standard_material_to_dynamic(const StandardMaterial& m) { return fw::to_dynamic(m); }

std::optional<StandardMaterial> standard_material_from_reflect(const fw::DynamicValue& value) {
  const auto* s = value.get_if<fw::DynamicStruct>();
  if (s == nullptr) return std::nullopt;
  StandardMaterial m;
  for_each_field([&](const auto& f) {
    // Lookup goes from the material's fields to the input, so unknown names in the input are
    // ignored and the input's order has no effect. The struct's type path is not checked.
    const fw::DynamicValue* fv = s->field(f.name);
    if (fv == nullptr) return;
    using T = std::remove_cvref_t<decltype(m.*(f.member))>;
    if (auto v = convert_field<T>(*fv)) m.*(f.member) = std::move(*v);
  });
  return m;
}

void register_standard_material(fw::TypeRegistry& registry) {
  // This early return is what makes a second call harmless.
  if (registry.get<StandardMaterial>() != nullptr) return;
  registry.register_type<StandardMaterial>();
  // The generic construction gives up on the first unconvertible field; the
  // material keeps its default for it instead.
  registry.insert_type_data<StandardMaterial>(fw::ReflectFromReflect{
      [](const fw::DynamicValue& v) -> std::shared_ptr<void> {
        auto m = standard_material_from_reflect(v);
        // Null signals a value that is not a struct. A struct, even an empty one, yields a
        // material.
        if (!m) return nullptr;
        return std::make_shared<StandardMaterial>(std::move(*m));
      }});
  registry.register_type<DefaultOpaqueRendererMethod>();
}

void visit_dependencies(const StandardMaterial& m, const std::function<void(const fw::UntypedAssetId&)>& visit) {
  // The list holds pointers to the members, so no handle is copied. Its order is the reporting
  // order and differs from a walk over declarations only in skipping the other fields.
  for (const auto* texture : {&m.base_color_texture, &m.emissive_texture, &m.metallic_roughness_texture,
                              &m.normal_map_texture, &m.occlusion_texture, &m.depth_map}) {
    if (!texture->has_value()) continue;
    const ImageHandle& h = **texture;
    // Both tests must hold: the handle keeps its asset alive, and the id is an index rather than a
    // UUID.
    if (h.is_strong() && h.id().is_index()) visit(h.untyped_id());
  }
}

MaterialPhase material_phase(const StandardMaterial& m) {
  // Tested before the alpha mode so that it wins: a Mask material with transmission 0.5 is
  // Transmissive, with 0 it is AlphaMask. A NaN compares false and falls through to the alpha
  // mode.
  if (m.specular_transmission > 0.0f) return MaterialPhase::Transmissive;
  switch (m.alpha_mode.kind) {
    case AlphaMode::Kind::Opaque:
    case AlphaMode::Kind::AlphaToCoverage:
      return MaterialPhase::Opaque;
    case AlphaMode::Kind::Mask:
      return MaterialPhase::AlphaMask;
    case AlphaMode::Kind::Blend:
    case AlphaMode::Kind::Premultiplied:
    case AlphaMode::Kind::Add:
    case AlphaMode::Kind::Multiply:
      return MaterialPhase::Transparent;
  }
  return MaterialPhase::Opaque;
}

OpaqueRendererMethod effective_opaque_method(const StandardMaterial& m, OpaqueRendererMethod renderer_default) {
  switch (m.opaque_render_method) {
    case OpaqueRendererMethod::Forward:
    case OpaqueRendererMethod::Deferred:
      // An explicit choice is kept even with diffuse transmission: Deferred at 0.25 stays
      // Deferred. Only Auto looks at the transmission.
      return m.opaque_render_method;
    case OpaqueRendererMethod::Auto:
      return m.diffuse_transmission > 0.0f ? OpaqueRendererMethod::Forward : renderer_default;
  }
  // Reached only by a value outside the three enumerators.
  return renderer_default;
}

}  // namespace kelvo::lit_renderer
