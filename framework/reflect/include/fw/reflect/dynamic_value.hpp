#pragma once
// A reflected value as a tree: what scenes, editors and remote tools read and
// write without knowing the C++ type. Leaves are the primitive values; the
// branches mirror the kinds of reflected types.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "fw/core/text.hpp"
#include "fw/core/type_path.hpp"

namespace fw {

enum class TypeKind { Struct, TupleStruct, Tuple, Enum, Opaque, List, Map, Primitive };
FW_ENUM_NAMES(TypeKind, Struct, TupleStruct, Tuple, Enum, Opaque, List, Map, Primitive)

struct DynamicField;
class DynamicValue;

struct DynamicStruct {
  std::string type_path;  // may be empty
  std::vector<DynamicField> fields;

  const DynamicValue* field(std::string_view name) const;
  DynamicStruct& insert(std::string name, DynamicValue value);
};
struct DynamicTupleStruct {
  std::string type_path;
  std::vector<DynamicValue> fields;
};
struct DynamicTuple {
  std::vector<DynamicValue> fields;
};
struct DynamicList {
  std::vector<DynamicValue> items;
};
struct DynamicMapEntry;
struct DynamicMap {
  std::vector<DynamicMapEntry> entries;
};
// A variant by name; tuple-variant fields in order (none for unit variants).
struct DynamicEnum {
  std::string type_path;
  std::string variant;
  std::vector<DynamicValue> fields;
};
// A copy of a value the reflection does not look into.
struct DynamicOpaque {
  TypeId type_id;
  std::string type_path;
  std::shared_ptr<const void> boxed;
  bool (*equal)(const void*, const void*) = nullptr;
};

class DynamicValue {
public:
  using Storage = std::variant<bool, std::int8_t, std::int16_t, std::int32_t, std::int64_t, std::uint8_t,
                               std::uint16_t, std::uint32_t, std::uint64_t, float, double, std::string,
                               DynamicStruct, DynamicTupleStruct, DynamicTuple, DynamicList, DynamicMap, DynamicEnum,
                               DynamicOpaque>;

  // Defined below, once DynamicField and DynamicMapEntry are complete: a
  // constructor needs the storage's destructor, and clang instantiates it
  // where the constructor is defined.
  DynamicValue();
  template <class T>
    requires std::is_constructible_v<Storage, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, DynamicValue>)
  DynamicValue(T&& v);
  DynamicValue(const char* s);

  TypeKind kind() const;
  // The type path of the value: a leaf's primitive name, or the path the
  // branch carries (possibly empty).
  std::string type_path() const;

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&v_);
  }
  const Storage& storage() const { return v_; }

  friend bool operator==(const DynamicValue& a, const DynamicValue& b);

private:
  Storage v_;
};

struct DynamicField {
  std::string name;
  DynamicValue value;
  friend bool operator==(const DynamicField&, const DynamicField&) = default;
};
struct DynamicMapEntry {
  DynamicValue key;
  DynamicValue value;
  friend bool operator==(const DynamicMapEntry&, const DynamicMapEntry&) = default;
};

inline DynamicValue::DynamicValue() : v_(false) {}
template <class T>
  requires std::is_constructible_v<DynamicValue::Storage, T&&> &&
           (!std::is_same_v<std::remove_cvref_t<T>, DynamicValue>)
DynamicValue::DynamicValue(T&& v) : v_(std::forward<T>(v)) {}
inline DynamicValue::DynamicValue(const char* s) : v_(std::string(s)) {}

// `Name { field: value }`, `Name(a)`, `[a, b]`, `{k: v}`, `Variant`,
// `Variant(a)`, leaves in their debug forms; opaque values as `Name(..)`.
void fw_debug(std::string& out, const DynamicValue& v);

// "a::b::Name<c::D>" -> "Name<D>".
std::string short_type_path(std::string_view path);
// "a::b::Name<c::D>" -> "a::b"; empty without a module.
std::string_view module_type_path(std::string_view path);
// "a::b::Name" -> "a"; the whole path without a module.
std::string_view leading_type_segment(std::string_view path);

}  // namespace fw
