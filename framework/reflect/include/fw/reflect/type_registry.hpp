#pragma once
// The table of reflected types of one world (a resource; the render world
// gets its own). Lookup by TypeId, by type path and by short path (the short
// path only when it names one type). Each registration carries type data:
// ReflectFromPtr (read, apply and debug through a pointer), ReflectDefault,
// ReflectFromReflect, and whatever other modules add (components, resources,
// assets) through insert_type_data.
//
// The table is guarded by an RwLock. Registrations are never removed, so the
// pointers lookups hand out stay valid; register before systems run.

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "fw/core/fatal.hpp"
#include "fw/core/index_map.hpp"
#include "fw/core/mutex.hpp"
#include "fw/reflect/reflect.hpp"
#include "fw/reflect/type_info.hpp"

namespace fw {

// Reading and writing a value of the registered type through a pointer.
struct ReflectFromPtr {
  std::function<DynamicValue(const void*)> to_dynamic;
  std::function<Expected<void, ApplyError>(void*, const DynamicValue&)> apply;
  std::function<std::string(const void*)> debug;
};

// The type's default value.
struct ReflectDefault {
  std::function<std::shared_ptr<void>()> make;
  std::function<DynamicValue()> dynamic;
};

// Building a value of the type from a dynamic value; null when it does not
// convert.
struct ReflectFromReflect {
  std::function<std::shared_ptr<void>(const DynamicValue&)> from_reflect;
};

class TypeRegistration {
public:
  explicit TypeRegistration(TypeInfo info) : info_(std::move(info)) {}

  const TypeInfo& info() const { return info_; }
  TypeId type_id() const { return info_.type_id; }
  const std::string& type_path() const { return info_.type_path; }

  template <class D>
  const D* data() const {
    auto it = data_.find(TypeId::of<D>());
    return it == data_.end() ? nullptr : std::any_cast<D>(&it->second);
  }
  template <class D>
  void insert_data(D d) {
    data_.insert_or_assign(TypeId::of<D>(), std::any(std::move(d)));
  }

private:
  TypeInfo info_;
  std::unordered_map<TypeId, std::any> data_;
};

template <class T>
TypeInfo make_type_info();

class TypeRegistry {
public:
  TypeRegistry() = default;
  TypeRegistry(const TypeRegistry&) = delete;
  TypeRegistry& operator=(const TypeRegistry&) = delete;

  // Registers T and, recursively, the types of its fields. Registering a
  // type twice is a no-op; a different type whose path hashes to the same
  // TypeId is fatal.
  template <Reflected T>
  void register_type() {
    if (!add_registration<T>()) return;
    register_nested<T>();
  }

  // Adds type data D to the registration of T (registered first if needed).
  template <Reflected T, class D>
  void insert_type_data(D data) {
    register_type<T>();
    auto table = tables_.write().unwrap();
    table->by_id.get(TypeId::of<T>())->get()->insert_data(std::move(data));
  }

  const TypeRegistration* get(TypeId id) const;
  const TypeRegistration* get_with_type_path(std::string_view path) const;
  // Null when no type or more than one type has that short path.
  const TypeRegistration* get_with_short_path(std::string_view short_path) const;
  template <class T>
  const TypeRegistration* get() const {
    return get(TypeId::of<T>());
  }
  template <class D>
  const D* get_type_data(TypeId id) const {
    const TypeRegistration* r = get(id);
    return r ? r->data<D>() : nullptr;
  }
  bool contains(TypeId id) const { return get(id) != nullptr; }
  std::size_t size() const;
  // Every registration in registration order.
  std::vector<const TypeRegistration*> iter() const;

private:
  struct Table {
    IndexMap<TypeId, std::unique_ptr<TypeRegistration>> by_id;
    std::unordered_map<std::string, TypeId> by_path;
    std::unordered_map<std::string, std::vector<TypeId>> by_short_path;
  };

  // False when T was already there.
  template <class T>
  bool add_registration() {
    auto table = tables_.write().unwrap();
    const TypeId id = TypeId::of<T>();
    if (auto* existing = table->by_id.get(id)) {
      if ((*existing)->type_path() != type_path<T>())
        fatal("TypeId collision: " + (*existing)->type_path() + " and " + std::string(type_path<T>()) +
              " hash to the same id");
      return false;
    }
    auto reg = std::make_unique<TypeRegistration>(make_type_info<T>());
    reg->insert_data(ReflectFromPtr{
        [](const void* p) { return to_dynamic(*static_cast<const T*>(p)); },
        [](void* p, const DynamicValue& v) { return apply(*static_cast<T*>(p), v); },
        [](const void* p) { return reflect_debug(*static_cast<const T*>(p)); }});
    if constexpr (std::is_default_constructible_v<T>) {
      reg->insert_data(ReflectDefault{[] { return std::static_pointer_cast<void>(std::make_shared<T>()); },
                                      [] { return to_dynamic(T{}); }});
      reg->insert_data(ReflectFromReflect{[](const DynamicValue& v) -> std::shared_ptr<void> {
        auto built = from_reflect<T>(v);
        if (!built) return nullptr;
        return std::make_shared<T>(std::move(*built));
      }});
    }
    const std::string path = reg->type_path();
    table->by_path.emplace(path, id);
    table->by_short_path[short_type_path(path)].push_back(id);
    table->by_id.insert_or_assign(id, std::move(reg));
    return true;
  }

  template <class T>
  void register_nested() {
    if constexpr (detail::IsVector<T>::value || detail::IsStdOptional<T>::value) {
      register_type<typename T::value_type>();
    } else if constexpr (detail::IsStdMap<T>::value) {
      register_type<typename T::key_type>();
      register_type<typename T::mapped_type>();
    } else if constexpr (detail::IsStdTuple<T>::value) {
      [this]<class... Ts>(std::tuple<Ts...>*) { (register_type<Ts>(), ...); }(static_cast<T*>(nullptr));
    } else if constexpr (detail::Described<T>) {
      if constexpr (detail::IsStructDesc<detail::desc_t<T>>::value) {
        const auto desc = fw_reflect_describe(TypeTag<T>{});
        std::apply(
            [&](const auto&... f) {
              (register_type<std::remove_cvref_t<decltype(std::declval<T&>().*(f.member))>>(), ...);
            },
            desc.fields);
      }
    }
  }

  RwLock<Table> tables_;
};

// ---------------------------------------------------------------- TypeInfo

template <class T>
TypeInfo make_type_info() {
  TypeInfo info;
  info.kind = reflect_kind<T>();
  info.type_path = std::string(type_path<T>());
  info.type_id = TypeId::of<T>();
  info.size = sizeof(T);
  auto field_of = [](std::string name, auto* tag) {
    using M = std::remove_pointer_t<decltype(tag)>;
    return FieldInfo{std::move(name), TypeId::of<M>(), std::string(type_path<M>())};
  };
  if constexpr (detail::Described<T>) {
    using D = detail::desc_t<T>;
    if constexpr (detail::IsStructDesc<D>::value) {
      const auto desc = fw_reflect_describe(TypeTag<T>{});
      std::apply(
          [&](const auto&... f) {
            (info.fields.push_back(field_of(
                 desc.kind == TypeKind::Struct ? std::string(f.name) : std::string(),
                 static_cast<std::remove_cvref_t<decltype(std::declval<T&>().*(f.member))>*>(nullptr))),
             ...);
          },
          desc.fields);
    } else if constexpr (std::is_same_v<D, detail::EnumTag>) {
      for (std::size_t i = 0; i < enum_count<T>(); ++i)
        info.variants.push_back(VariantInfo{std::string(enum_name_at<T>(i)), VariantKind::Unit, {}});
    }
  } else if constexpr (detail::IsStdOptional<T>::value) {
    info.variants.push_back(VariantInfo{"None", VariantKind::Unit, {}});
    info.variants.push_back(VariantInfo{
        "Some", VariantKind::Tuple, {field_of(std::string(), static_cast<typename T::value_type*>(nullptr))}});
  } else if constexpr (detail::IsStdTuple<T>::value) {
    [&]<class... Ts>(std::tuple<Ts...>*) {
      (info.fields.push_back(field_of(std::string(), static_cast<Ts*>(nullptr))), ...);
    }(static_cast<T*>(nullptr));
  }
  return info;
}

// Registers the leaves and the math types every world knows.
void register_default_types(TypeRegistry& registry);

// The process-wide list of types declared with FW_REFLECT_AUTO, in the order
// their declarations ran (static initialisation: per file in declaration
// order, files in link order).
namespace detail {
using AutoRegisterFn = void (*)(TypeRegistry&);
bool add_auto_registration(AutoRegisterFn fn);
}  // namespace detail

// Registers every FW_REFLECT_AUTO type.
void register_auto_types(TypeRegistry& registry);

}  // namespace fw

// Adds T to the auto-registration list. Use it once, in a source file, next
// to T's FW_REFLECT_* description.
#define FW_REFLECT_AUTO(T)                                                                      \
  [[maybe_unused]] static const bool FW_REFLECT_DETAIL_CAT(fw_reflect_auto_, __COUNTER__) =     \
      ::fw::detail::add_auto_registration([](::fw::TypeRegistry& r) { r.register_type<T>(); })

namespace fw {

}  // namespace fw
