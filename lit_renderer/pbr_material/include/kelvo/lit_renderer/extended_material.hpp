#pragma once
// ExtendedMaterial<B, E>: a material made of a base material and an
// extension. B is the standard material throughout the game; E is a decal,
// vehicle-reflection, window-interior or hair extension. The material
// system keys, specialises and binds the base first and the extension after
// it; here it is plain asset data.
//
// Dependencies: the base's, then the extension's (when E reports any).

#include <functional>

#include "fw/asset/asset_id.hpp"
#include "kelvo/lit_renderer/type_path_join.hpp"

namespace kelvo::lit_renderer {

template <class B, class E>
struct ExtendedMaterial {
  B base{};
  E extension{};
};

namespace detail {
inline constexpr std::string_view extended_material_prefix = "volmar_pbr::extended_material::ExtendedMaterial<";
template <class B, class E>
inline constexpr auto extended_material_path =
    join_path<joined_length(extended_material_prefix, fw::type_path<B>(), std::string_view(", "),
                            fw::type_path<E>(), std::string_view(">"))>(
        extended_material_prefix, fw::type_path<B>(), std::string_view(", "), fw::type_path<E>(),
        std::string_view(">"));

template <class T>
concept ReportsDependencies =
    requires(const T& t, const std::function<void(const fw::UntypedAssetId&)>& f) { visit_dependencies(t, f); };
}  // namespace detail

template <class B, class E>
constexpr std::string_view fw_type_path_of(fw::TypeTag<ExtendedMaterial<B, E>>) {
  return detail::extended_material_path<B, E>.view();
}

template <class B, class E>
void visit_dependencies(const ExtendedMaterial<B, E>& m,
                        const std::function<void(const fw::UntypedAssetId&)>& visit) {
  if constexpr (detail::ReportsDependencies<B>) visit_dependencies(m.base, visit);
  if constexpr (detail::ReportsDependencies<E>) visit_dependencies(m.extension, visit);
}

}  // namespace kelvo::lit_renderer
