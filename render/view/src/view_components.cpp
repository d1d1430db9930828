/*
 * Packs an optional compositing space into a small stored number and back, and registers the view
 * types for reflection.
 */
#include "kelvo/render/view/view_components.hpp"

#include "fw/app/reflect_component.hpp"
#include "kelvo/render/view/msaa.hpp"

#include "kelvo/render/view/camera_settings.hpp"
#include "kelvo/render/view/color_grading.hpp"
#include "kelvo/render/view/tonemapping.hpp"
#include "kelvo/render/view/view_settings_plugin.hpp"

namespace kelvo::render {

// The numbers 0, 1 and 2 must match the cases in space(): Oklab is stored as 2 and read back as
// Oklab. No space, or an enum value outside the three, gives the default-constructed object.
ResolvedCompositingSpace ResolvedCompositingSpace::of(std::optional<fw::CompositingSpace> space) noexcept {
  if (!space) return {};
  switch (*space) {
    case fw::CompositingSpace::Srgb: return {0};
    case fw::CompositingSpace::Linear: return {1};
    case fw::CompositingSpace::Oklab: return {2};
  }
  return {};
}

// Any stored number other than 0, 1 or 2 reads as no space instead of failing.
std::optional<fw::CompositingSpace> ResolvedCompositingSpace::space() const noexcept {
  switch (stored) {
    case 0: return fw::CompositingSpace::Srgb;
    case 1: return fw::CompositingSpace::Linear;
    case 2: return fw::CompositingSpace::Oklab;
    default: return std::nullopt;
  }
}

namespace {

// For enumerations whose zero is not the camera's default.
template <class E>
fw::ReflectDefault default_of(E value) {
  // Both closures copy the value, so they outlive this call. One builds a typed object behind a
  // void pointer, which still destroys it as E, the other a dynamic value.
  return fw::ReflectDefault{[value] { return std::static_pointer_cast<void>(std::make_shared<E>(value)); },
                            [value] { return fw::to_dynamic(value); }};
}

}  // namespace

void register_view_settings(fw::TypeRegistry& registry) {
  // The four settings a camera carries are components by type path too.
  fw::register_component_type<Msaa>(registry);
  registry.insert_type_data<Msaa>(default_of(DEFAULT_MSAA));  // zero is no sample count at all
  fw::register_component_type<Tonemapping>(registry);
  registry.insert_type_data<Tonemapping>(default_of(DEFAULT_TONEMAPPING));  // zero is None
  fw::register_component_type<DebandDither>(registry);
  fw::register_component_type<ColorGrading>(registry);
  registry.register_type<CameraRenderGraph>();
  registry.register_type<TemporalJitter>();
  registry.register_type<MipBias>();
  registry.register_type<ResolvedCompositingSpace>();
  registry.register_type<ViewUniformOffset>();
  registry.register_type<NoIndirectDrawing>();
}

}  // namespace kelvo::render
