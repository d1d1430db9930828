#pragma once
// MeshMaterial3d<M>: the component that gives a mesh entity its material, a
// handle to an asset of material type M. A mesh draws with the standard
// material through MeshMaterial3d<StandardMaterial>.
//
// Cost: one handle (an atomic increment per copy of a strong handle).

#include <tuple>

#include "fw/asset/handle.hpp"
#include "fw/reflect/reflect.hpp"
#include "fw/asset/reflect_asset.hpp"
#include "kelvo/lit_renderer/type_path_join.hpp"

namespace kelvo::lit_renderer {

template <class M>
struct MeshMaterial3d {
  fw::Handle<M> handle;

  const fw::Handle<M>& get() const { return handle; }
  fw::AssetId<M> id() const { return handle.id(); }
  friend bool operator==(const MeshMaterial3d&, const MeshMaterial3d&) = default;
};

namespace detail {
inline constexpr std::string_view mesh_material_prefix = "volmar_pbr::mesh_material::MeshMaterial3d<";
template <class M>
inline constexpr auto mesh_material_path =
    join_path<joined_length(mesh_material_prefix, fw::type_path<M>(), std::string_view(">"))>(
        mesh_material_prefix, fw::type_path<M>(), std::string_view(">"));
}  // namespace detail

template <class M>
constexpr std::string_view fw_type_path_of(fw::TypeTag<MeshMaterial3d<M>>) {
  return detail::mesh_material_path<M>.view();
}

// Reflected as a tuple struct of its handle, for every material type.
template <class M>
constexpr auto fw_reflect_describe(fw::TypeTag<MeshMaterial3d<M>>) {
  auto fields = std::make_tuple(fw::detail::field_desc("handle", &MeshMaterial3d<M>::handle));
  return fw::detail::StructDesc<MeshMaterial3d<M>, decltype(fields)>{fw::TypeKind::TupleStruct, fields};
}

}  // namespace kelvo::lit_renderer
