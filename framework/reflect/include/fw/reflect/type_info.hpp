#pragma once
// What the registry knows about a type: its kind, paths, id, size and its
// fields (structs) or variants (enums), in declaration order.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "fw/core/type_path.hpp"
#include "fw/reflect/dynamic_value.hpp"

namespace fw {

struct FieldInfo {
  std::string name;  // empty for positional fields
  TypeId type_id;
  std::string type_path;
};

enum class VariantKind { Unit, Tuple, Struct };
FW_ENUM_NAMES(VariantKind, Unit, Tuple, Struct)

struct VariantInfo {
  std::string name;
  VariantKind kind = VariantKind::Unit;
  std::vector<FieldInfo> fields;
};

struct TypeInfo {
  TypeKind kind = TypeKind::Opaque;
  std::string type_path;
  TypeId type_id;
  std::size_t size = 0;
  std::vector<FieldInfo> fields;
  std::vector<VariantInfo> variants;

  std::string short_path() const { return short_type_path(type_path); }
  std::string_view module_path() const { return module_type_path(type_path); }
  // The library name: the first `::` segment.
  std::string_view leading_segment() const { return leading_type_segment(type_path); }
  const FieldInfo* field(std::string_view name) const {
    for (const auto& f : fields)
      if (f.name == name) return &f;
    return nullptr;
  }
};

}  // namespace fw
