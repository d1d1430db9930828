#include "kelvo/render/view/view_components.hpp"

#include "kelvo/render/view/camera_settings.hpp"
#include "kelvo/render/view/color_grading.hpp"
#include "kelvo/render/view/tonemapping.hpp"
#include "kelvo/render/view/view_settings_plugin.hpp"

namespace kelvo::render {

ResolvedCompositingSpace ResolvedCompositingSpace::of(std::optional<fw::CompositingSpace> space) noexcept {
  if (!space) return {};
  switch (*space) {
    case fw::CompositingSpace::Srgb: return {0};
    case fw::CompositingSpace::Linear: return {1};
    case fw::CompositingSpace::Oklab: return {2};
  }
  return {};
}

std::optional<fw::CompositingSpace> ResolvedCompositingSpace::space() const noexcept {
  switch (stored) {
    case 0: return fw::CompositingSpace::Srgb;
    case 1: return fw::CompositingSpace::Linear;
    case 2: return fw::CompositingSpace::Oklab;
    default: return std::nullopt;
  }
}

void register_view_settings(fw::TypeRegistry& registry) {
  registry.register_type<Tonemapping>();
  // The enumeration's zero is None; a camera's default method is not.
  registry.insert_type_data<Tonemapping>(fw::ReflectDefault{
      [] { return std::static_pointer_cast<void>(std::make_shared<Tonemapping>(DEFAULT_TONEMAPPING)); },
      [] { return fw::to_dynamic(DEFAULT_TONEMAPPING); }});
  registry.register_type<DebandDither>();
  registry.register_type<ColorGrading>();
  registry.register_type<CameraRenderGraph>();
  registry.register_type<TemporalJitter>();
  registry.register_type<MipBias>();
  registry.register_type<ResolvedCompositingSpace>();
  registry.register_type<ViewUniformOffset>();
  registry.register_type<NoIndirectDrawing>();
}

}  // namespace kelvo::render
