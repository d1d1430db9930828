#pragma once
// GPU records described on the host: WGSL types (scalars, vectors, matrices,
// arrays, structs) with the size, alignment and member offsets the shaders
// see. The types are the WGSL translator's own (wgsl::Type in a
// wgsl::TypeTable) and structs are placed by its StructPlacer, so the host
// and the translator cannot disagree about a layout.
//
// The uniform and storage address spaces share one layout; uniform adds
// requirements (16-byte array strides, 16-aligned nested structs) that a
// record either meets or not: check(record, AddressSpace::Uniform) says
// which. A LayoutSet owns its types; pointers stay valid for its life.
//
// Describing a record is a programmer's act: a duplicate record name, an
// empty or too large struct, or a bad @align stops the program.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/gpu_core/wgsl/types.hpp"

namespace kelvo::gpu_core::layout {

using wgsl::Type;

enum class AddressSpace : std::uint8_t { Uniform, Storage };

// One member of a record. align and size 0 take the type's own; otherwise
// they act as WGSL's @align and @size.
struct MemberSpec {
  std::string name;
  const Type* type = nullptr;
  std::uint32_t align = 0;
  std::uint32_t size = 0;
};

class LayoutSet {
public:
  LayoutSet() = default;
  LayoutSet(const LayoutSet&) = delete;
  LayoutSet& operator=(const LayoutSet&) = delete;

  const Type* f32() const { return table_.f32(); }
  const Type* f16() const { return table_.f16(); }
  const Type* u32() const { return table_.u32(); }
  const Type* i32() const { return table_.i32(); }
  // vecN<elem>, N in 2..4.
  const Type* vec(std::uint32_t n, const Type* elem);
  // matCxR<elem>, C and R in 2..4.
  const Type* mat(std::uint32_t columns, std::uint32_t rows, const Type* elem);
  // array<elem, count>; count 0 is runtime-sized (last member of a storage record).
  const Type* array(const Type* elem, std::uint32_t count);
  // A struct named `name` with the members in order.
  const Type* record(std::string name, std::vector<MemberSpec> members);

  // The record described under `name`, or nullptr.
  const Type* find(std::string_view name) const;
  const std::vector<const Type*>& records() const { return records_; }

  // Whether t may live in a buffer of the address space; the error names the
  // first broken rule.
  static fw::Expected<void, std::string> check(const Type* t, AddressSpace space);

  // {"records":[{"name":..,"size":..,"align":..,"members":[{"name":..,
  //   "type":..,"offset":..,"size":..,"align":..}]}]}, records in the order
  // they were described.
  std::string to_json() const;

private:
  wgsl::TypeTable table_;
  std::vector<const Type*> records_;
};

// Appends s as a JSON string (quotes, backslashes and control characters
// escaped), for writers of files that carry these tables.
void append_json_string(std::string& out, std::string_view s);

// Size, alignment and array stride of any type of a LayoutSet.
using wgsl::align_of;
using wgsl::array_stride;
using wgsl::size_of;

// Whether two records lay out alike: same size and alignment, and members of
// the same names, type spellings and offsets, nested records compared the same
// way. Used to hold a host record against the struct a shader declares (the
// translator's reflection of it); the error names the first difference.
fw::Expected<void, std::string> same_layout(const Type* host, const Type* shader);

// A member reached from a record: byte offset from the record's start and its
// type. `path` names nested members with dots ("cascades.clip_from_world"
// reaches into the first element of an array member). An unknown name stops.
struct FieldSlot {
  std::uint32_t offset = 0;
  const Type* type = nullptr;
};
FieldSlot field(const Type* record, std::string_view path);
// The offset of member `name` of record, the most common question.
inline std::uint32_t offset_of(const Type* record, std::string_view name) { return field(record, name).offset; }

}  // namespace kelvo::gpu_core::layout
