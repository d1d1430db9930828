#pragma once
// Asset reflection: type data that lets code holding only a type path (scene
// files, editors, the HUD) reach the assets of a type and the handles that
// point at them.
//
// register_asset_reflect<A>(app) registers three types and their data:
//   - A, with ReflectAsset: read, add, insert, remove and count A's assets
//     through the world's Assets<A>, values in their dynamic form;
//   - Handle<A> (reflected whole, as every handle is), with ReflectHandle:
//     the asset type a handle points at, and its untyped form;
//   - HandleTemplate<A> ("volmar_asset::handle::HandleTemplate<{A}>"), the
//     asset path a scene names in place of a handle, with
//     ReflectHandleTemplate: turns the path into a handle by loading it.
// Each registration takes the registry's write lock for itself only.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "fw/app/app.hpp"
#include "fw/asset/asset_server.hpp"
#include "fw/asset/assets.hpp"
#include "fw/asset/handle.hpp"
#include "fw/reflect/reflect.hpp"
#include "fw/reflect/type_registry.hpp"

namespace fw {

// The path form of a handle: what a scene file names. Built into a handle by
// ReflectHandleTemplate::build (a load through the asset server).
template <class A>
struct HandleTemplate {
  std::string path;
  friend bool operator==(const HandleTemplate&, const HandleTemplate&) = default;
};

namespace detail {

template <std::size_t N>
struct JoinedTypePath {
  std::array<char, N> chars{};
  constexpr std::string_view view() const { return {chars.data(), N}; }
};
template <std::size_t N>
constexpr JoinedTypePath<N> join_generic_path(std::string_view prefix, std::string_view arg) {
  JoinedTypePath<N> out;
  std::size_t at = 0;
  for (char c : prefix) out.chars[at++] = c;
  for (char c : arg) out.chars[at++] = c;
  out.chars[at] = '>';
  return out;
}
inline constexpr std::string_view HANDLE_TEMPLATE_PATH_PREFIX = "volmar_asset::handle::HandleTemplate<";
template <class A>
inline constexpr auto handle_template_path = join_generic_path<HANDLE_TEMPLATE_PATH_PREFIX.size() +
                                                               type_path<A>().size() + 1>(HANDLE_TEMPLATE_PATH_PREFIX,
                                                                                          type_path<A>());

}  // namespace detail

template <class A>
constexpr std::string_view fw_type_path_of(TypeTag<HandleTemplate<A>>) {
  return detail::handle_template_path<A>.view();
}
template <class A>
constexpr auto fw_reflect_describe(TypeTag<HandleTemplate<A>>) {
  auto fields = std::make_tuple(detail::field_desc("path", &HandleTemplate<A>::path));
  return detail::StructDesc<HandleTemplate<A>, decltype(fields)>{TypeKind::Struct, fields};
}

// The assets of one type, reached by type id. Every operation needs the
// world's Assets<A> and stops the program without it (a plugin order fault).
struct ReflectAsset {
  TypeId handle_type;  // Handle<A>
  std::function<std::optional<DynamicValue>(const World&, const UntypedAssetId&)> get;
  // Builds an A from the value and adds it; nothing when it does not convert.
  std::function<std::optional<UntypedHandle>(World&, const DynamicValue&)> add;
  // Builds an A from the value and stores it under the id; false when it
  // does not convert or the id is of another type or stale.
  std::function<bool(World&, const UntypedAssetId&, const DynamicValue&)> insert;
  std::function<bool(World&, const UntypedAssetId&)> remove;
  std::function<std::size_t(const World&)> len;
  std::function<std::vector<UntypedAssetId>(const World&)> ids;
};

// What a handle points at.
struct ReflectHandle {
  TypeId asset_type;
  // The untyped form of the Handle<A> at `handle`.
  std::function<UntypedHandle(const void* handle)> to_untyped;
  // A Handle<A> from an untyped one of the same asset type; null otherwise.
  std::function<std::shared_ptr<void>(const UntypedHandle&)> from_untyped;
};

// Builds a handle from its path form: a strong handle from the world's asset
// server (the asset loads in the background).
struct ReflectHandleTemplate {
  TypeId asset_type;
  std::function<UntypedHandle(const World&, const void* handle_template)> build;
};

template <class A>
ReflectAsset reflect_asset_of() {
  ReflectAsset r;
  r.handle_type = TypeId::of<Handle<A>>();
  r.get = [](const World& w, const UntypedAssetId& id) -> std::optional<DynamicValue> {
    if (id.type_id() != TypeId::of<A>()) return std::nullopt;
    const A* a = w.resource<Assets<A>>().get(id.typed<A>());
    if (!a) return std::nullopt;
    return to_dynamic(*a);
  };
  r.add = [](World& w, const DynamicValue& v) -> std::optional<UntypedHandle> {
    std::optional<A> built = from_reflect<A>(v);
    if (!built) return std::nullopt;
    return w.resource_mut<Assets<A>>().write().add(std::move(*built)).untyped();
  };
  r.insert = [](World& w, const UntypedAssetId& id, const DynamicValue& v) {
    if (id.type_id() != TypeId::of<A>()) return false;
    std::optional<A> built = from_reflect<A>(v);
    if (!built) return false;
    return w.resource_mut<Assets<A>>().write().insert(id.typed<A>(), std::move(*built));
  };
  r.remove = [](World& w, const UntypedAssetId& id) {
    if (id.type_id() != TypeId::of<A>()) return false;
    return w.resource_mut<Assets<A>>().write().remove(id.typed<A>()).has_value();
  };
  r.len = [](const World& w) { return w.resource<Assets<A>>().len(); };
  r.ids = [](const World& w) {
    std::vector<UntypedAssetId> out;
    for (const AssetId<A>& id : w.resource<Assets<A>>().ids()) out.emplace_back(id);
    return out;
  };
  return r;
}

template <class A>
ReflectHandle reflect_handle_of() {
  return ReflectHandle{TypeId::of<A>(),
                       [](const void* h) { return static_cast<const Handle<A>*>(h)->untyped(); },
                       [](const UntypedHandle& h) -> std::shared_ptr<void> {
                         if (h.type_id() != TypeId::of<A>()) return nullptr;
                         return std::make_shared<Handle<A>>(h.typed<A>());
                       }};
}

template <class A>
ReflectHandleTemplate reflect_handle_template_of() {
  return ReflectHandleTemplate{TypeId::of<A>(), [](const World& w, const void* t) {
                                 const auto& path = static_cast<const HandleTemplate<A>*>(t)->path;
                                 return w.resource<AssetServer>().load<A>(AssetPath(path)).untyped();
                               }};
}

// Registers A as a reflectable asset in the application's type registry.
template <Reflected A>
void register_asset_reflect(TypeRegistry& registry) {
  registry.register_type<A>();
  registry.register_type<Handle<A>>();
  registry.register_type<HandleTemplate<A>>();
  registry.insert_type_data<A>(reflect_asset_of<A>());
  registry.insert_type_data<Handle<A>>(reflect_handle_of<A>());
  registry.insert_type_data<HandleTemplate<A>>(reflect_handle_template_of<A>());
}
template <Reflected A>
void register_asset_reflect(App& app) {
  register_asset_reflect<A>(app.type_registry());
}

}  // namespace fw
