/*
 * Describes GPU buffer records on the host and lays them out by the shader language's rules. Types
 * are built bottom up: scalars and vectors first, then matrices and arrays, then records that hold
 * pointers to them, so an inner record has to be described before the outer one. Finished records
 * are kept in description order, which both the lookup by name and the JSON listing read. A bad
 * description is fatal, while `check` and `same_layout` return their complaint as text. `field`
 * turns a dotted path into an offset and a type.
 */
#include "kelvo/gpu_core/layout/layout_set.hpp"

#include <fmt/format.h>

#include <memory>

#include "fw/core/fatal.hpp"
#include "kelvo/gpu_core/wgsl/layout.hpp"

namespace kelvo::gpu_core::layout {

namespace {

// Null answers false, so callers can pass an unchecked pointer.
bool is_numeric_scalar(const Type* t) {
  return t != nullptr && (t->kind == wgsl::TypeKind::F32 || t->kind == wgsl::TypeKind::F16 ||
                          t->kind == wgsl::TypeKind::U32 || t->kind == wgsl::TypeKind::I32);
}

}  // namespace

const Type* LayoutSet::vec(std::uint32_t n, const Type* elem) {
  if (n < 2 || n > 4 || !is_numeric_scalar(elem)) fw::fatal("GPU layout: vectors have 2 to 4 numeric components");
  return table_.vector(elem, n);
}

const Type* LayoutSet::mat(std::uint32_t columns, std::uint32_t rows, const Type* elem) {
  // The element is compared by pointer with the table's own f32 and f16, so a scalar of another
  // kind fails here without its kind being read.
  if (columns < 2 || columns > 4 || rows < 2 || rows > 4 ||
      (elem != table_.f32() && elem != table_.f16())) {
    fw::fatal("GPU layout: matrices are 2 to 4 columns and rows of f32 or f16");
  }
  return table_.matrix(elem, columns, rows);
}

const Type* LayoutSet::array(const Type* elem, std::uint32_t count) {
  // A count of 0 means runtime-sized. Such an array may be built here but not nested as an
  // element, because without a fixed size there is no distance from one element to the next.
  if (elem == nullptr || !elem->host_shareable() || (elem->kind == wgsl::TypeKind::Array && elem->count == 0)) {
    fw::fatal("GPU layout: array elements must be fixed-size host-shareable types");
  }
  return table_.array(elem, count);
}

const Type* LayoutSet::record(std::string name, std::vector<MemberSpec> members) {
  // Both checks need `name` intact for their messages; it is moved into `info` below, and later
  // messages read it from there.
  if (find(name) != nullptr) fw::fatal("GPU layout: record '" + name + "' is described twice");
  if (members.empty()) fw::fatal("GPU layout: record '" + name + "' has no members");
  auto info = std::make_unique<wgsl::StructInfo>();
  info->name = std::move(name);
  wgsl::StructPlacer placer;
  for (std::size_t i = 0; i < members.size(); ++i) {
    MemberSpec& m = members[i];
    if (m.type == nullptr || !m.type->host_shareable()) {
      fw::fatal("GPU layout: member '" + m.name + "' of '" + info->name + "' is not host-shareable");
    }
    const bool runtime_array = m.type->kind == wgsl::TypeKind::Array && m.type->count == 0;
    // Nothing can be placed after an array whose length is unknown, since the next offset would
    // depend on it.
    if (runtime_array && i + 1 != members.size()) {
      fw::fatal("GPU layout: a runtime-sized array must be the last member of '" + info->name + "'");
    }
    // `info` holds just the members placed so far, so this compares with the earlier ones. It has
    // to come before `m.name` is moved out.
    if (info->find(m.name) >= 0) fw::fatal("GPU layout: member '" + m.name + "' of '" + info->name + "' twice");
    wgsl::StructMember out;
    out.name = std::move(m.name);
    out.type = m.type;
    out.align = wgsl::align_of(m.type);
    out.size = wgsl::size_of(m.type);
    if (m.align != 0) {
      // A power of two has a single bit set, so clearing the lowest one leaves zero: 16 & 15 is 0,
      // but 12 & 11 is 8 and is refused. Zero means no @align was given and never gets here.
      if ((m.align & (m.align - 1)) != 0) fw::fatal("GPU layout: @align must be a power of two");
      out.align = m.align;
    }
    if (m.size != 0) {
      // @size may add trailing room but not cut into the value: 8 for a vec4<f32> of 16 bytes
      // stops here.
      if (m.size < out.size) fw::fatal("GPU layout: @size smaller than the member '" + out.name + "'");
      out.size = m.size;
    }
    const auto offset = placer.place(out.align, out.size);
    if (!offset) fw::fatal("GPU layout: record '" + info->name + "' is too large");
    out.offset = *offset;
    info->members.push_back(std::move(out));
  }
  // Read after the last member, since both depend on all of them. A mat3x3<f32> followed by an f32
  // ends at byte 52, and alignment 16 rounds the record up to 64.
  info->align = placer.align();
  info->size = placer.size();
  // The table takes ownership of the description; `records_` keeps a plain pointer to the
  // resulting type.
  const Type* t = table_.structure(std::move(info));
  records_.push_back(t);
  return t;
}

const Type* LayoutSet::find(std::string_view name) const {
  // A linear, case-sensitive search. `record` relies on the null result to tell that a name is
  // still free.
  for (const Type* t : records_) {
    if (t->structure->name == name) return t;
  }
  return nullptr;
}

fw::Expected<void, std::string> LayoutSet::check(const Type* t, AddressSpace space) {
  // Other address spaces add no rules here and succeed at once.
  if (space == AddressSpace::Uniform) {
    // Formatted rather than "'" + name + "'": GCC 12 at -O3 reports a false
    // overlap (-Wrestrict) in the library's literal-plus-string insert.
    if (auto problem = wgsl::uniform_layout_problem(t, fmt::format("'{}'", wgsl::type_name(t)))) return fw::unexpected(*problem);
    if (t->kind == wgsl::TypeKind::Array && t->count == 0) return fw::unexpected(std::string("uniform buffers cannot hold runtime-sized arrays"));
    if (t->kind == wgsl::TypeKind::Struct) {
      // `record` refuses empty records, so there is a last member, and it refuses a runtime-sized
      // array in any other position, so the last is the one to look at.
      const auto& last = t->structure->members.back();
      if (last.type->kind == wgsl::TypeKind::Array && last.type->count == 0) {
        return fw::unexpected(std::string("uniform buffers cannot hold runtime-sized arrays"));
      }
    }
  }
  return {};
}

std::string LayoutSet::to_json() const {
  std::string out = "{\"records\":[";
  for (std::size_t r = 0; r < records_.size(); ++r) {
    const wgsl::StructInfo& s = *records_[r]->structure;
    // The comma goes before every entry but the first, which leaves none trailing.
    if (r) out += ',';
    out += "{\"name\":";
    append_json_string(out, s.name);
    out += ",\"size\":" + std::to_string(s.size) + ",\"align\":" + std::to_string(s.align) + ",\"members\":[";
    for (std::size_t i = 0; i < s.members.size(); ++i) {
      const wgsl::StructMember& m = s.members[i];
      if (i) out += ',';
      out += "{\"name\":";
      append_json_string(out, m.name);
      out += ",\"type\":";
      append_json_string(out, wgsl::type_name(m.type));
      out += ",\"offset\":" + std::to_string(m.offset) + ",\"size\":" + std::to_string(m.size) +
             ",\"align\":" + std::to_string(m.align) + "}";
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

fw::Expected<void, std::string> same_layout(const Type* host, const Type* shader) {
  const std::string name = wgsl::type_name(host);
  // Size and alignment come first, so a record that grew is reported as a whole before its members
  // are compared. Both pointers must be non-null.
  if (wgsl::size_of(host) != wgsl::size_of(shader) || wgsl::align_of(host) != wgsl::align_of(shader)) {
    return fw::unexpected(name + ": size " + std::to_string(wgsl::size_of(host)) + " align " +
                          std::to_string(wgsl::align_of(host)) + " on the host, size " +
                          std::to_string(wgsl::size_of(shader)) + " align " + std::to_string(wgsl::align_of(shader)) +
                          " in the shader");
  }
  if (host->kind == wgsl::TypeKind::Array && shader->kind == wgsl::TypeKind::Array) {
    if (host->count != shader->count) return fw::unexpected(name + ": array lengths differ");
    return same_layout(host->elem, shader->elem);
  }
  // Reached when at least one side is not a struct, and also for an array against something else.
  // The type's spelling decides, which separates u32 from i32 although their sizes agree. Two
  // structs are compared by members, never by their own names.
  if (host->kind != wgsl::TypeKind::Struct || shader->kind != wgsl::TypeKind::Struct) {
    if (name != wgsl::type_name(shader)) {
      return fw::unexpected("'" + name + "' on the host, '" + wgsl::type_name(shader) + "' in the shader");
    }
    return {};
  }
  const auto& a = host->structure->members;
  const auto& b = shader->structure->members;
  if (a.size() != b.size()) {
    return fw::unexpected(name + ": " + std::to_string(a.size()) + " members on the host, " +
                          std::to_string(b.size()) + " in the shader");
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name) {
      return fw::unexpected(name + ": member " + std::to_string(i) + " is '" + a[i].name + "' on the host, '" +
                            b[i].name + "' in the shader");
    }
    if (a[i].offset != b[i].offset) {
      return fw::unexpected(name + "." + a[i].name + ": offset " + std::to_string(a[i].offset) + " on the host, " +
                            std::to_string(b[i].offset) + " in the shader");
    }
    // Each level puts its member in front of the inner message, so the text reads as a path, such
    // as "R.b: 'u32' on the host, 'i32' in the shader".
    if (auto r = same_layout(a[i].type, b[i].type); !r) return fw::unexpected(name + "." + a[i].name + ": " + r.error());
  }
  return {};
}

void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char HEX[] = "0123456789abcdef";
      out += "\\u00";
      out += HEX[(c >> 4) & 0xF];
      out += HEX[c & 0xF];
      continue;
    }
    out += c;
  }
  out += '"';
}

FieldSlot field(const Type* record, std::string_view path) {
  FieldSlot slot{0, record};
  // An empty path yields the record itself at offset 0. Arrays are stepped through without an
  // index, so the offset is that of element 0; a path that ends on an array keeps the array type.
  while (!path.empty()) {
    while (slot.type->kind == wgsl::TypeKind::Array) slot.type = slot.type->elem;
    // The message shows what is left of the path: "color.x" on a vector complains about 'x'.
    if (slot.type->kind != wgsl::TypeKind::Struct) fw::fatal("GPU layout: '" + std::string(path) + "' is not a member");
    const std::size_t dot = path.find('.');
    const std::string_view name = path.substr(0, dot);
    const int i = slot.type->structure->find(name);
    if (i < 0) {
      fw::fatal("GPU layout: '" + slot.type->structure->name + "' has no member '" + std::string(name) + "'");
    }
    const wgsl::StructMember& m = slot.type->structure->members[static_cast<std::size_t>(i)];
    slot.offset += m.offset;
    slot.type = m.type;
    path = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
  }
  return slot;
}

}  // namespace kelvo::gpu_core::layout
