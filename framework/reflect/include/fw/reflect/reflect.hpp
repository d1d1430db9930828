/*
 * Turns C++ values into DynamicValue trees and back, picking the route for a type at compile time.
 * A macro emits an overload of fw_reflect_describe whose return type (StructDesc, EnumTag or
 * OpaqueTag) steers to_dynamic, apply and from_reflect, while leaves and standard containers are
 * recognised by traits. apply changes an existing object and reports an ApplyError; from_reflect
 * builds a new one and returns an empty optional on failure. The two call each other: apply builds
 * elements the target lacks, and from_reflect fills containers through apply. The math descriptors
 * are included last because they use the macros defined here.
 */
#pragma once
// Reflection: describe a type once with a macro, and templates give its
// dynamic form, apply, construction from a dynamic value, equality, the debug
// form and its TypeInfo. No code generator, no RTTI.
//
//   FW_REFLECT_STRUCT(ColorGradingGlobal, "volmar_render::view::ColorGradingGlobal",
//                     exposure, temperature, tint);
//   FW_REFLECT_TUPLE_STRUCT(MipBias, "volmar_render::camera::MipBias", value);
//   FW_REFLECT_ENUM(Msaa, "volmar_render::view::Msaa", Off, Sample2, Sample4, Sample8);
//   FW_REFLECT_OPAQUE(CameraRenderGraph, "volmar_render::camera::CameraRenderGraph");
//
// Use the macros in the type's own namespace, right after the type, so every
// file that sees the type sees its path. Leaves (bool, integers, f32, f64,
// std::string), std::vector, std::map, std::optional and std::tuple are
// reflected without a macro.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "fw/core/expected.hpp"
#include "fw/core/text.hpp"
#include "fw/core/type_path.hpp"
#include "fw/reflect/dynamic_value.hpp"
#include "fw/reflect/type_info.hpp"

namespace fw {

// ---------------------------------------------------------------- errors

struct ApplyError {
  // The value is of another kind (a list applied to a struct).
  struct KindMismatch {
    // The kind of the C++ target; received is the kind the incoming value reports.
    TypeKind expected;
    TypeKind received;
    friend bool operator==(const KindMismatch&, const KindMismatch&) = default;
  };
  // A leaf or opaque value of another type.
  struct MismatchedTypes {
    // Path of the incoming value, which may be empty when a branch carries none; to is the path of
    // the C++ type that was wanted, possibly an element type rather than the whole container.
    std::string from;
    std::string to;
    friend bool operator==(const MismatchedTypes&, const MismatchedTypes&) = default;
  };
  // Also reported when the name is known but the payload has the wrong size, such as "Some"
  // without a field or a plain enum variant that carries fields.
  struct UnknownVariant {
    std::string type_path;
    std::string name;
    friend bool operator==(const UnknownVariant&, const UnknownVariant&) = default;
  };

  // Nested failures are handed up unchanged, so the error describes the innermost mismatch and
  // does not say which field or index it came from.
  std::variant<KindMismatch, MismatchedTypes, UnknownVariant> kind;
  friend bool operator==(const ApplyError&, const ApplyError&) = default;
};
void fw_display(std::string& out, const ApplyError& e);
void fw_debug(std::string& out, const ApplyError& e);

// How from_reflect builds a struct: Defaulted starts from T{} and takes each
// field that is present (a present field that does not convert gives no
// value); Complete needs every field; Lenient is Defaulted that keeps the
// default of a present field that does not convert.
enum class FromReflectPolicy { Defaulted, Complete, Lenient };

// ---------------------------------------------------------------- descriptors

namespace detail {

// Pairs a field's name with its pointer to member, so one descriptor serves both reading
// (value.*member) and writing (target.*member). The name is a view and must outlive the
// descriptor; the macros pass string literals.
template <class T, class M>
struct FieldDesc {
  std::string_view name;
  M T::*member;
};
// Exists so that the macros need not spell the member's type: T and M are deduced from the
// pointer. For an inherited field T becomes the base class, and the pointer still applies to the
// derived object.
template <class T, class M>
constexpr FieldDesc<T, M> field_desc(std::string_view name, M T::*member) {
  return {name, member};
}

// Named and positional records share this one template, so IsStructDesc cannot tell them apart;
// code that cares must test kind with an ordinary if, and both branches compile for either sort.
template <class T, class Fields>
struct StructDesc {
  TypeKind kind;  // Struct or TupleStruct
  // The order is the order of the macro's arguments. It fixes the field order of the dynamic form
  // and, for a TupleStruct, which position belongs to which member.
  Fields fields;  // tuple of FieldDesc
};

// EnumTag and OpaqueTag hold no data; they are told apart by type alone, as the result of
// fw_reflect_describe.
struct EnumTag {};
struct OpaqueTag {};

template <class Desc>
struct IsStructDesc : std::false_type {};
template <class T, class F>
struct IsStructDesc<StructDesc<T, F>> : std::true_type {};

// The describe overload is found by argument-dependent lookup: the namespace of T is associated
// with TypeTag<T>. That is why the macros belong in the type's own namespace, and why descriptors
// declared after this point are still found when a template is instantiated.
template <class T>
using desc_t = decltype(fw_reflect_describe(TypeTag<T>{}));

// True once a macro has declared a descriptor for T; leaves and standard containers do not need
// one.
template <class T>
concept Described = requires { fw_reflect_describe(TypeTag<T>{}); };

// Exact types, matching the leaf alternatives of DynamicValue::Storage. Near relatives do not
// count: plain char is distinct from both std::int8_t and std::uint8_t, so it is not a leaf.
template <class T>
concept Leaf = std::is_same_v<T, bool> || std::is_same_v<T, std::int8_t> || std::is_same_v<T, std::int16_t> ||
               std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t> ||
               std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t> ||
               std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t> || std::is_same_v<T, float> ||
               std::is_same_v<T, double> || std::is_same_v<T, std::string>;

// These traits match the template itself with whatever allocator or comparator it has. Other
// containers, std::unordered_map for example, do not match and would need a descriptor of their
// own.
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStdMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsStdMap<std::map<K, V, C, A>> : std::true_type {};
template <class T>
struct IsStdOptional : std::false_type {};
template <class T>
struct IsStdOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsStdTuple : std::false_type {};
template <class... T>
struct IsStdTuple<std::tuple<T...>> : std::true_type {};

// The requires test makes the policy overload optional: a type without FW_REFLECT_LENIENT or
// FW_REFLECT_COMPLETE falls through to Defaulted instead of failing to compile.
template <class T>
FromReflectPolicy policy_of() {
  if constexpr (requires { fw_reflect_policy(TypeTag<T>{}); }) return fw_reflect_policy(TypeTag<T>{});
  else return FromReflectPolicy::Defaulted;
}

ApplyError kind_mismatch(TypeKind expected, TypeKind received);
ApplyError mismatched_types(std::string from, std::string to);

}  // namespace detail

// Checks the outer shape only. std::vector<X> satisfies it even if X is not reflected; the error
// then appears when a template recurses into the element type.
template <class T>
concept Reflected = detail::Leaf<T> || detail::Described<T> || detail::IsVector<T>::value ||
                    detail::IsStdMap<T>::value || detail::IsStdOptional<T>::value || detail::IsStdTuple<T>::value;

// Gives the kind that to_dynamic produces for T, which apply and from_reflect compare with the
// incoming value before they unpack it. The branches here and in those functions have to stay in
// step.
template <class T>
TypeKind reflect_kind() {
  if constexpr (detail::Leaf<T>) return TypeKind::Primitive;
  else if constexpr (detail::IsVector<T>::value) return TypeKind::List;
  else if constexpr (detail::IsStdMap<T>::value) return TypeKind::Map;
  else if constexpr (detail::IsStdOptional<T>::value) return TypeKind::Enum;
  else if constexpr (detail::IsStdTuple<T>::value) return TypeKind::Tuple;
  else {
    using D = detail::desc_t<T>;
    // Struct and TupleStruct have the same descriptor template, so the kind is read from the
    // descriptor's value rather than from its type.
    if constexpr (detail::IsStructDesc<D>::value) return fw_reflect_describe(TypeTag<T>{}).kind;
    else if constexpr (std::is_same_v<D, detail::EnumTag>) return TypeKind::Enum;
    else return TypeKind::Opaque;
  }
}

// ---------------------------------------------------------------- to_dynamic

template <Reflected T>
DynamicValue to_dynamic(const T& value);

namespace detail {
// Type-erased comparison stored in DynamicOpaque. Both pointers must point to a T, since the casts
// are unchecked. Without an operator== the answer is false, even for an object compared with
// itself.
template <class T>
bool opaque_equal(const void* a, const void* b) {
  if constexpr (requires(const T& x) { x == x; }) return *static_cast<const T*>(a) == *static_cast<const T*>(b);
  else return false;
}
}  // namespace detail

template <Reflected T>
DynamicValue to_dynamic(const T& value) {
  if constexpr (detail::Leaf<T>) {
    return DynamicValue(value);
  } else if constexpr (detail::IsVector<T>::value) {
    // Elements are converted recursively in index order, and the list is wrapped by DynamicValue's
    // converting constructor on return.
    DynamicList l;
    l.items.reserve(value.size());
    for (const auto& x : value) l.items.push_back(to_dynamic(x));
    return l;
  } else if constexpr (detail::IsStdMap<T>::value) {
    DynamicMap m;
    // Entries follow the map's own key order, so maps with the same comparator and the same
    // contents give entries in the same sequence regardless of insertion order.
    for (const auto& [k, v] : value) m.entries.push_back(DynamicMapEntry{to_dynamic(k), to_dynamic(v)});
    return m;
  } else if constexpr (detail::IsStdOptional<T>::value) {
    // An optional travels as an enum: a std::optional<std::int32_t> holding 5 becomes variant
    // "Some" with the one field 5, and an empty one becomes "None" with no fields. apply tests for
    // these same spellings.
    DynamicEnum e{std::string(type_path<T>()), value ? "Some" : "None", {}};
    if (value) e.fields.push_back(to_dynamic(*value));
    return e;
  } else if constexpr (detail::IsStdTuple<T>::value) {
    DynamicTuple t;
    // A fold over the comma operator runs left to right, which keeps the fields in tuple order.
    std::apply([&](const auto&... xs) { (t.fields.push_back(to_dynamic(xs)), ...); }, value);
    return t;
  } else {
    using D = detail::desc_t<T>;
    if constexpr (detail::IsStructDesc<D>::value) {
      const auto desc = fw_reflect_describe(TypeTag<T>{});
      // An ordinary if, because kind is a value of the descriptor. Named records store names
      // beside their values; positional ones store values alone.
      if (desc.kind == TypeKind::Struct) {
        DynamicStruct s{std::string(type_path<T>()), {}};
        std::apply([&](const auto&... f) { (s.fields.push_back(DynamicField{std::string(f.name), to_dynamic(value.*(f.member))}), ...); },
                   desc.fields);
        return s;
      } else {
        DynamicTupleStruct s{std::string(type_path<T>()), {}};
        std::apply([&](const auto&... f) { (s.fields.push_back(to_dynamic(value.*(f.member))), ...); }, desc.fields);
        return s;
      }
    } else if constexpr (std::is_same_v<D, detail::EnumTag>) {
      // Described enums have unit variants only, so the field list stays empty; the reading side
      // refuses an enum value that brings fields.
      return DynamicEnum{std::string(type_path<T>()), std::string(enum_name(value)), {}};
    } else {
      // The value is copied onto the heap, so the tree does not depend on the source's lifetime.
      // Copies of the DynamicValue share that const box, and the shared_ptr remembers how to
      // destroy a T although its type is erased.
      return DynamicOpaque{TypeId::of<T>(), std::string(type_path<T>()), std::make_shared<const T>(value),
                           &detail::opaque_equal<T>};
    }
  }
}

// ---------------------------------------------------------------- from_reflect

template <Reflected T>
std::optional<T> from_reflect(const DynamicValue& v);

// ---------------------------------------------------------------- apply

template <Reflected T>
Expected<void, ApplyError> apply(T& target, const DynamicValue& v) {
  // Comparing kinds first is what allows the later branches to dereference get_if<DynamicList>()
  // and the like without a null check. A change to reflect_kind must keep that pairing.
  const TypeKind expected = reflect_kind<T>();
  if (expected != v.kind()) return unexpected(detail::kind_mismatch(expected, v.kind()));
  if constexpr (detail::Leaf<T>) {
    // All leaves share the kind Primitive, so the exact type is checked here. There is no numeric
    // conversion: an std::int32_t value applied to an std::int64_t is a MismatchedTypes error.
    const T* leaf = v.get_if<T>();
    if (leaf == nullptr) return unexpected(detail::mismatched_types(v.type_path(), std::string(type_path<T>())));
    target = *leaf;
    return {};
  } else if constexpr (detail::IsVector<T>::value) {
    // Items present on both sides are applied; extra incoming items are
    // built; extra existing items stay.
    const auto& items = v.get_if<DynamicList>()->items;
    // With target [1, 2], incoming [7, 8, 9] overwrites two items and appends the third, giving
    // [7, 8, 9]; incoming [7] gives [7, 2]. The size is read afresh on each pass and grows with
    // each push_back, so further extras keep taking the building branch.
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i < target.size()) {
        auto r = apply(target[i], items[i]);
        // There is no rollback: items handled before the failing one keep their new values. The
        // same holds for maps, tuples and records.
        if (!r) return r;
      } else {
        auto built = from_reflect<typename T::value_type>(items[i]);
        if (!built)
          return unexpected(detail::mismatched_types(items[i].type_path(), std::string(type_path<typename T::value_type>())));
        target.push_back(std::move(*built));
      }
    }
    return {};
  } else if constexpr (detail::IsStdMap<T>::value) {
    for (const auto& e : v.get_if<DynamicMap>()->entries) {
      // The key must be built as a real key_type before the map can be searched.
      auto key = from_reflect<typename T::key_type>(e.key);
      if (!key) return unexpected(detail::mismatched_types(e.key.type_path(), std::string(type_path<typename T::key_type>())));
      // Entries merge into the map, and keys absent from the incoming value stay. If a key occurs
      // twice in the incoming entries, the second one finds the element inserted by the first and
      // is applied on top of it.
      auto it = target.find(*key);
      if (it != target.end()) {
        auto r = apply(it->second, e.value);
        if (!r) return r;
      } else {
        auto val = from_reflect<typename T::mapped_type>(e.value);
        if (!val)
          return unexpected(detail::mismatched_types(e.value.type_path(), std::string(type_path<typename T::mapped_type>())));
        target.emplace(std::move(*key), std::move(*val));
      }
    }
    return {};
  } else if constexpr (detail::IsStdOptional<T>::value) {
    const auto& e = *v.get_if<DynamicEnum>();
    // "None" with fields does not match here and is rejected by the next test, so the target is
    // cleared only by a well-formed "None".
    if (e.variant == "None" && e.fields.empty()) {
      target.reset();
      return {};
    }
    if (e.variant != "Some" || e.fields.size() != 1)
      return unexpected(ApplyError{ApplyError::UnknownVariant{std::string(type_path<T>()), e.variant}});
    // A value already present is updated in place, so a partial record inside "Some" leaves its
    // unnamed fields as they were. Only an empty target needs a newly built value.
    if (target) return apply(*target, e.fields[0]);
    auto built = from_reflect<typename T::value_type>(e.fields[0]);
    if (!built)
      return unexpected(detail::mismatched_types(e.fields[0].type_path(), std::string(type_path<typename T::value_type>())));
    target = std::move(*built);
    return {};
  } else if constexpr (detail::IsStdTuple<T>::value) {
    const auto& fields = v.get_if<DynamicTuple>()->fields;
    // Starts out as success. A fold cannot be left early, so once result holds an error the
    // remaining elements skip their apply and the first error is the one returned.
    Expected<void, ApplyError> result;
    std::size_t i = 0;
    std::apply(
        [&](auto&... xs) {
          auto one = [&](auto& x) {
            // The bound lets lengths differ: two incoming fields on a three-element tuple change
            // the first two and leave the third, and surplus incoming fields are not read.
            if (result.has_value() && i < fields.size()) result = apply(x, fields[i]);
            ++i;
          };
          (one(xs), ...);
        },
        target);
    return result;
  } else {
    using D = detail::desc_t<T>;
    if constexpr (detail::IsStructDesc<D>::value) {
      const auto desc = fw_reflect_describe(TypeTag<T>{});
      Expected<void, ApplyError> result;
      if (desc.kind == TypeKind::Struct) {
        const auto& s = *v.get_if<DynamicStruct>();
        // By name; unknown incoming names are ignored, missing ones keep
        // their value; the first failing field ends the apply.
        std::apply(
            [&](const auto&... f) {
              auto one = [&](const auto& fd) {
                if (!result.has_value()) return;
                if (const DynamicValue* fv = s.field(fd.name)) result = apply(target.*(fd.member), *fv);
              };
              (one(f), ...);
            },
            desc.fields);
      } else {
        const auto& s = *v.get_if<DynamicTupleStruct>();
        // Positional records follow the rule for tuples: the index picks the member, missing
        // trailing values leave members alone, and the first error is kept.
        std::size_t i = 0;
        std::apply(
            [&](const auto&... f) {
              auto one = [&](const auto& fd) {
                if (result.has_value() && i < s.fields.size()) result = apply(target.*(fd.member), s.fields[i]);
                ++i;
              };
              (one(f), ...);
            },
            desc.fields);
      }
      return result;
    } else if constexpr (std::is_same_v<D, detail::EnumTag>) {
      const auto& e = *v.get_if<DynamicEnum>();
      // The name is looked up before the target is touched, so an unknown variant leaves the old
      // enum value in place.
      auto value = enum_from_name<T>(e.variant);
      if (!value || !e.fields.empty())
        return unexpected(ApplyError{ApplyError::UnknownVariant{std::string(type_path<T>()), e.variant}});
      target = *value;
      return {};
    } else {
      const auto& o = *v.get_if<DynamicOpaque>();
      // The type id must match before the cast from const void*, because the box itself carries no
      // static type. An empty box is refused here too, as there would be nothing to copy from.
      if (o.type_id != TypeId::of<T>() || !o.boxed)
        return unexpected(detail::mismatched_types(o.type_path, std::string(type_path<T>())));
      target = *static_cast<const T*>(o.boxed.get());
      return {};
    }
  }
}

// ---------------------------------------------------------------- from_reflect

template <Reflected T>
std::optional<T> from_reflect(const DynamicValue& v) {
  // For a leaf the exact-type lookup covers the kind as well, so no separate kind test is needed;
  // as in apply, numbers are not converted.
  if constexpr (detail::Leaf<T>) {
    if (const T* leaf = v.get_if<T>()) return *leaf;
    return std::nullopt;
  } else {
    // As in apply, this check is what makes the unchecked get_if dereferences below valid.
    if (v.kind() != reflect_kind<T>()) return std::nullopt;
    if constexpr (detail::Described<T>) {
      using D = detail::desc_t<T>;
      if constexpr (detail::IsStructDesc<D>::value) {
        const auto desc = fw_reflect_describe(TypeTag<T>{});
        const bool complete = detail::policy_of<T>() == FromReflectPolicy::Complete;
        const bool lenient = detail::policy_of<T>() == FromReflectPolicy::Lenient;
        // Records must be default-constructible, since their defaults fill the gaps. Enums and
        // opaque types return before needing that; an opaque type has to be copyable instead.
        T out{};
        bool ok = true;
        if (desc.kind == TypeKind::Struct) {
          const auto& s = *v.get_if<DynamicStruct>();
          std::apply(
              [&](const auto&... f) {
                auto one = [&](const auto& fd) {
                  // Stands in for a break: once ok is false, the rest of the fold does nothing.
                  if (!ok) return;
                  const DynamicValue* fv = s.field(fd.name);
                  if (fv == nullptr) {
                    // An absent field is an error only under Complete; otherwise the member keeps
                    // the value it has in T{}. Incoming names that the type does not have are not
                    // looked at under any policy.
                    ok = !complete;
                    return;
                  }
                  using M = std::remove_cvref_t<decltype(out.*(fd.member))>;
                  // The member is built from scratch under its own type's policy and then replaces
                  // the default whole. If T{} sets inner.a to 5 but the inner type's own default
                  // is 0, an incoming inner without a ends up with 0, whereas apply would have
                  // kept the target's 5.
                  auto built = from_reflect<M>(*fv);
                  if (built) out.*(fd.member) = std::move(*built);
                  else ok = lenient;
                };
                (one(f), ...);
              },
              desc.fields);
        } else {
          const auto& s = *v.get_if<DynamicTupleStruct>();
          // Advanced only when a value is consumed. Once the incoming values run out, i stays at
          // the size and the remaining members all take the missing-value branch.
          std::size_t i = 0;
          std::apply(
              [&](const auto&... f) {
                auto one = [&](const auto& fd) {
                  if (!ok) return;
                  if (i >= s.fields.size()) {
                    // With three members and two incoming values, the third keeps its default, or
                    // the whole result is empty under Complete. Surplus incoming values are
                    // ignored.
                    ok = !complete;
                    return;
                  }
                  using M = std::remove_cvref_t<decltype(out.*(fd.member))>;
                  auto built = from_reflect<M>(s.fields[i++]);
                  if (built) out.*(fd.member) = std::move(*built);
                  else ok = false;
                };
                (one(f), ...);
              },
              desc.fields);
        }
        if (!ok) return std::nullopt;
        return out;
      } else if constexpr (std::is_same_v<D, detail::EnumTag>) {
        const auto& e = *v.get_if<DynamicEnum>();
        if (!e.fields.empty()) return std::nullopt;
        return enum_from_name<T>(e.variant);
      } else {
        const auto& o = *v.get_if<DynamicOpaque>();
        // Same guard as in apply: matching type id and a non-null box before the cast. The result
        // is a copy, so the box stays intact for other holders.
        if (o.type_id != TypeId::of<T>() || !o.boxed) return std::nullopt;
        return *static_cast<const T*>(o.boxed.get());
      }
    } else {
      // Containers, optionals and tuples start empty or default and reuse apply. In an empty
      // vector or map there is nothing to merge with at first, so elements are built; one that
      // does not convert discards the whole result.
      T out{};
      if (!apply(out, v).has_value()) return std::nullopt;
      if constexpr (detail::IsStdTuple<T>::value) {
        // apply tolerates a differing field count, but a newly built tuple must match exactly: two
        // fields for a three-element tuple give no value. The check comes after apply, when the
        // kind is already known to be Tuple.
        if (v.get_if<DynamicTuple>()->fields.size() != std::tuple_size_v<T>) return std::nullopt;
      }
      return out;
    }
  }
}

// ---------------------------------------------------------------- equality, debug

template <Reflected T>
bool reflect_eq(const T& a, const T& b) {
  // Builds two complete trees, including copies of opaque parts, so the cost grows with the size
  // of both values.
  return to_dynamic(a) == to_dynamic(b);
}

// `Name { field: value, ... }` with the short type path.
template <Reflected T>
std::string reflect_debug(const T& value) {
  return debug(to_dynamic(value));
}

}  // namespace fw

// ---------------------------------------------------------------- macros

#define FW_REFLECT_DETAIL_EXPAND(x) x
// The member's identifier becomes its name in dynamic data, so renaming the member changes the
// name that apply and from_reflect look for. The member must be accessible from namespace scope,
// where &T::f is formed.
#define FW_REFLECT_DETAIL_FIELD(T, f) ::fw::detail::field_desc(#f, &T::f)
#define FW_REFLECT_DETAIL_F1(T, a) FW_REFLECT_DETAIL_FIELD(T, a)
// Each FN macro emits its first field and passes the rest to the next lower one: F3(T, x, y, z)
// yields x, then F2 yields y, then F1 yields z. EXPAND forces another scan so that preprocessors
// which pass __VA_ARGS__ on as a single argument still split it.
#define FW_REFLECT_DETAIL_F2(T, a, ...) FW_REFLECT_DETAIL_FIELD(T, a), FW_REFLECT_DETAIL_EXPAND(FW_REFLECT_DETAIL_F1(T, __VA_ARGS__))
#define FW_REFLECT_DETAIL_F3(T, a, ...) FW_REFLECT_DETAIL_FIELD(T, a), FW_REFLECT_DETAIL_EXPAND(FW_REFLECT_DETAIL_F2(T, __VA_ARGS__))
#define FW_REFLECT_DETAIL_F4(T, a, ...) FW_REFLECT_DETAIL_FIELD(T, a), FW_REFLECT_DETAIL_EXPAND(FW_REFLECT_DETAIL_F3(T, __VA_ARGS__))
#define FW_REFLECT_DETAIL_F5(T, a, ...) FW_REFLECT_DETAIL_FIELD(T, a), FW_REFLECT_DETAIL_EXPAND(FW_REFLECT_DETAIL_F4(T, __VA_ARGS__))
#define FW_REFLECT_DETAIL_F6(T, a, ...) FW_REFLECT_DETAIL_FIELD(T, a), FW_REFLECT_DETAIL_EXPAND(FW_REFLECT_DETAIL_F5(T, __VA_ARGS__))
#define FW_REFLECT_DETAIL_F7(T, a, ...) FW_REFLECT_DETAIL_FIELD(T, a), FW_REFLECT_DETAIL_EXPAND(FW_REFLECT_DETAIL_F6(T, __VA_ARGS__))
#define FW_REFLECT_DETAIL_F8(T, a, ...) FW_REFLECT_DETAIL_FIELD(T, a), FW_REFLECT_DETAIL_EXPAND(FW_REFLECT_DETAIL_F7(T, __VA_ARGS__))
#define FW_REFLECT_DETAIL_F9(T, a, ...) FW_REFLECT_DETAIL_FIELD(T, a), FW_REFLECT_DETAIL_EXPAND(FW_REFLECT_DETAIL_F8(T, __VA_ARGS__))
#define FW_REFLECT_DETAIL_F10(T, a, ...) FW_REFLECT_DETAIL_FIELD(T, a), FW_REFLECT_DETAIL_EXPAND(FW_REFLECT_DETAIL_F9(T, __VA_ARGS__))
#define FW_REFLECT_DETAIL_F11(T, a, ...) FW_REFLECT_DETAIL_FIELD(T, a), FW_REFLECT_DETAIL_EXPAND(FW_REFLECT_DETAIL_F10(T, __VA_ARGS__))
#define FW_REFLECT_DETAIL_F12(T, a, ...) FW_REFLECT_DETAIL_FIELD(T, a), FW_REFLECT_DETAIL_EXPAND(FW_REFLECT_DETAIL_F11(T, __VA_ARGS__))
#define FW_REFLECT_DETAIL_F13(T, a, ...) FW_REFLECT_DETAIL_FIELD(T, a), FW_REFLECT_DETAIL_EXPAND(FW_REFLECT_DETAIL_F12(T, __VA_ARGS__))
#define FW_REFLECT_DETAIL_F14(T, a, ...) FW_REFLECT_DETAIL_FIELD(T, a), FW_REFLECT_DETAIL_EXPAND(FW_REFLECT_DETAIL_F13(T, __VA_ARGS__))
#define FW_REFLECT_DETAIL_F15(T, a, ...) FW_REFLECT_DETAIL_FIELD(T, a), FW_REFLECT_DETAIL_EXPAND(FW_REFLECT_DETAIL_F14(T, __VA_ARGS__))
#define FW_REFLECT_DETAIL_F16(T, a, ...) FW_REFLECT_DETAIL_FIELD(T, a), FW_REFLECT_DETAIL_EXPAND(FW_REFLECT_DETAIL_F15(T, __VA_ARGS__))
#define FW_REFLECT_DETAIL_F17(T, a, ...) FW_REFLECT_DETAIL_FIELD(T, a), FW_REFLECT_DETAIL_EXPAND(FW_REFLECT_DETAIL_F16(T, __VA_ARGS__))
#define FW_REFLECT_DETAIL_F18(T, a, ...) FW_REFLECT_DETAIL_FIELD(T, a), FW_REFLECT_DETAIL_EXPAND(FW_REFLECT_DETAIL_F17(T, __VA_ARGS__))
#define FW_REFLECT_DETAIL_F19(T, a, ...) FW_REFLECT_DETAIL_FIELD(T, a), FW_REFLECT_DETAIL_EXPAND(FW_REFLECT_DETAIL_F18(T, __VA_ARGS__))
#define FW_REFLECT_DETAIL_F20(T, a, ...) FW_REFLECT_DETAIL_FIELD(T, a), FW_REFLECT_DETAIL_EXPAND(FW_REFLECT_DETAIL_F19(T, __VA_ARGS__))
#define FW_REFLECT_DETAIL_F21(T, a, ...) FW_REFLECT_DETAIL_FIELD(T, a), FW_REFLECT_DETAIL_EXPAND(FW_REFLECT_DETAIL_F20(T, __VA_ARGS__))
#define FW_REFLECT_DETAIL_F22(T, a, ...) FW_REFLECT_DETAIL_FIELD(T, a), FW_REFLECT_DETAIL_EXPAND(FW_REFLECT_DETAIL_F21(T, __VA_ARGS__))
#define FW_REFLECT_DETAIL_F23(T, a, ...) FW_REFLECT_DETAIL_FIELD(T, a), FW_REFLECT_DETAIL_EXPAND(FW_REFLECT_DETAIL_F22(T, __VA_ARGS__))
// The upper limit. Raising it means extending this chain, the parameters of COUNT and the number
// list in NARGS together.
#define FW_REFLECT_DETAIL_F24(T, a, ...) FW_REFLECT_DETAIL_FIELD(T, a), FW_REFLECT_DETAIL_EXPAND(FW_REFLECT_DETAIL_F23(T, __VA_ARGS__))
// Returns its 25th argument; the arguments before it merely shift the wanted number into place.
#define FW_REFLECT_DETAIL_COUNT(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, _18, \
                                _19, _20, _21, _22, _23, _24, N, ...)                                           \
  N
// Counts by displacement: for x, y, z the list is x, y, z, 24, 23 and so on, and its 25th entry is
// 3. At least one field is needed, since an empty list still counts as 1. With 25 fields the
// result is the last field's name, and the expansion fails to compile.
#define FW_REFLECT_DETAIL_NARGS(...)                                                                            \
  FW_REFLECT_DETAIL_EXPAND(FW_REFLECT_DETAIL_COUNT(__VA_ARGS__, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, \
                                                   12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1))
// ## pastes its operands before they are expanded, so the count must pass through CAT first;
// pasting directly would join the letters of the NARGS macro's name instead of its result.
#define FW_REFLECT_DETAIL_CAT2(a, b) a##b
#define FW_REFLECT_DETAIL_CAT(a, b) FW_REFLECT_DETAIL_CAT2(a, b)
// Selects the FN macro by count: FIELDS(Vec3, x, y, z) becomes F3(Vec3, x, y, z), which yields
// three comma-separated field_desc calls ready for std::make_tuple.
#define FW_REFLECT_DETAIL_FIELDS(T, ...) \
  FW_REFLECT_DETAIL_EXPAND(FW_REFLECT_DETAIL_CAT(FW_REFLECT_DETAIL_F, FW_REFLECT_DETAIL_NARGS(__VA_ARGS__))(T, __VA_ARGS__))

// The descriptor alone, for types whose path is fixed where they are
// declared (FW_TYPE_PATH next to the type).
#define FW_REFLECT_STRUCT_FIELDS(T, ...)                                                         \
  [[maybe_unused]] inline constexpr auto fw_reflect_describe(::fw::TypeTag<T>) {                 \
    auto fields = std::make_tuple(FW_REFLECT_DETAIL_FIELDS(T, __VA_ARGS__));                     \
    return ::fw::detail::StructDesc<T, decltype(fields)>{::fw::TypeKind::Struct, fields};        \
  }                                                                                              \
  static_assert(true)

// A record with named fields (up to 24), in declaration order.
#define FW_REFLECT_STRUCT(T, path, ...) \
  FW_TYPE_PATH(T, path)                 \
  FW_REFLECT_STRUCT_FIELDS(T, __VA_ARGS__)

// A record whose fields are positional (`MipBias(0.5)`).
#define FW_REFLECT_TUPLE_STRUCT(T, path, ...)                                                    \
  FW_TYPE_PATH(T, path)                                                                          \
  [[maybe_unused]] inline constexpr auto fw_reflect_describe(::fw::TypeTag<T>) {                 \
    auto fields = std::make_tuple(FW_REFLECT_DETAIL_FIELDS(T, __VA_ARGS__));                     \
    return ::fw::detail::StructDesc<T, decltype(fields)>{::fw::TypeKind::TupleStruct, fields};   \
  }                                                                                              \
  static_assert(true)

// An enum of unit variants, listed in declaration order.
#define FW_REFLECT_ENUM(E, path, ...)                                                                      \
  FW_TYPE_PATH(E, path)                                                                                    \
  FW_ENUM_NAMES(E, __VA_ARGS__)                                                                            \
  [[maybe_unused]] inline constexpr ::fw::detail::EnumTag fw_reflect_describe(::fw::TypeTag<E>) { return {}; } \
  static_assert(true)

// A value copied whole; reflection does not look inside.
#define FW_REFLECT_OPAQUE(T, path)                                                                           \
  FW_TYPE_PATH(T, path)                                                                                      \
  [[maybe_unused]] inline constexpr ::fw::detail::OpaqueTag fw_reflect_describe(::fw::TypeTag<T>) { return {}; } \
  static_assert(true)

// from_reflect of T keeps T{}'s value of a field that is missing or does
// not convert (settings records read from partial or older data).
#define FW_REFLECT_LENIENT(T)                                                                 \
  [[maybe_unused]] inline constexpr ::fw::FromReflectPolicy fw_reflect_policy(::fw::TypeTag<T>) { \
    return ::fw::FromReflectPolicy::Lenient;                                                  \
  }                                                                                           \
  static_assert(true)

// from_reflect of T needs every field (default: missing fields keep T{}'s).
#define FW_REFLECT_COMPLETE(T)                                                                \
  [[maybe_unused]] inline constexpr ::fw::FromReflectPolicy fw_reflect_policy(::fw::TypeTag<T>) { \
    return ::fw::FromReflectPolicy::Complete;                                                 \
  }                                                                                           \
  static_assert(true)

// The math types are reflected wherever reflection is.
#include "fw/reflect/math_types.hpp"
