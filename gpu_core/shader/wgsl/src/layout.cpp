/*
 * Assigns struct member offsets and checks a type against the uniform layout rules.
 * StructPlacer::place is called once per member in declaration order and carries the running end
 * and largest alignment between calls. uniform_layout_problem then walks a finished type
 * recursively and returns the first violation as a message, or nullopt if there is none.
 */
#include "kelvo/gpu_core/wgsl/layout.hpp"

namespace kelvo::gpu_core::wgsl {

// With end_ at 12, a member of alignment 16 and size 4 lands at 16 and moves end_ to 20. On
// failure neither end_ nor align_ changes.
std::optional<std::uint32_t> StructPlacer::place(std::uint32_t align, std::uint32_t size) {
  const std::uint32_t offset = round_up(align, end_);
  const std::uint64_t end = static_cast<std::uint64_t>(offset) + size;
  // An offset below end_ means the 32-bit rounding wrapped; the end is summed in 64 bits so that
  // it cannot.
  if (offset < end_ || end > MAX_SIZE) return std::nullopt;
  end_ = static_cast<std::uint32_t>(end);
  if (align > align_) align_ = align;
  return offset;
}

std::optional<std::string> uniform_layout_problem(const Type* t, const std::string& where) {
  if (t->kind == TypeKind::Array) {
    // An array of f32 with stride 4 fails here, while one of vec4<f32> with stride 16 passes.
    if (array_stride(t) % 16 != 0) {
      return "uniform storage requires that array elements are aligned to 16 bytes, but array element of type '" +
             type_name(t->elem) + "' in " + where + " has a stride of " + std::to_string(array_stride(t)) + " bytes";
    }
    return uniform_layout_problem(t->elem, where);
  }
  if (t->kind != TypeKind::Struct) return std::nullopt;
  const auto& members = t->structure->members;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const StructMember& m = members[i];
    const Type* mt = m.type;
    if (mt->kind == TypeKind::Struct || mt->kind == TypeKind::Array) {
      // Nested structs and arrays need at least 16-byte alignment, so a struct aligned to 4 must
      // still start at a multiple of 16.
      const std::uint32_t need = round_up(16, align_of(mt));
      if (m.offset % need != 0) {
        return "the offset of member '" + m.name + "' of '" + t->structure->name + "' is " +
               std::to_string(m.offset) + ", but uniform storage requires a multiple of " + std::to_string(need);
      }
    }
    if (i > 0 && members[i - 1].type->kind == TypeKind::Struct) {
      // A nested struct of 20 bytes reserves 32, so the next member cannot sit in its tail
      // padding. The unsigned subtraction below relies on offsets that never decrease.
      const std::uint32_t room = round_up(16, size_of(members[i - 1].type));
      if (m.offset - members[i - 1].offset < room) {
        return "uniform storage requires " + std::to_string(room) + " bytes between the start of member '" +
               members[i - 1].name + "' and member '" + m.name + "' of '" + t->structure->name + "'";
      }
    }
    if (auto problem = uniform_layout_problem(mt, "'" + t->structure->name + "'")) return problem;
  }
  return std::nullopt;
}

}  // namespace kelvo::gpu_core::wgsl
