/*
 * Builds the WGSL type objects, answers questions about them, spells them in WGSL syntax and
 * computes their memory layout. TypeTable owns the types: its builder methods fill in a Type and
 * pass it through intern(), so that equal shapes share one object and comparing pointers compares
 * types. Structures are the exception, as each one registered becomes a type of its own. The
 * predicates, type_name() and the layout functions are recursive walks down elem or the
 * structure's members. A count of 0 on an array means runtime-sized throughout.
 */
#include "kelvo/gpu_core/wgsl/types.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace kelvo::gpu_core::wgsl {

namespace {

// Indexed by the numeric value of TexelFormat, so the order here must match the enumerators. Both
// lookups below depend on it: "bgra8unorm" sits at index 16 and therefore names the enumerator
// with value 16.
constexpr std::array<const char*, 40> TEXEL_FORMAT_NAMES = {
    "rgba8unorm", "rgba8snorm", "rgba8uint",  "rgba8sint",   "rgba16uint",   "rgba16sint",   "rgba16float", "r32uint",
    "r32sint",    "r32float",   "rg32uint",   "rg32sint",    "rg32float",    "rgba32uint",   "rgba32sint",  "rgba32float",
    "bgra8unorm", "r8unorm",    "r16float",   "rg16float",   "rg8unorm",     "rgb10a2unorm", "rg11b10ufloat",
    "r8snorm",    "r8uint",     "r8sint",     "rg8snorm",    "rg8uint",      "rg8sint",      "r16unorm",    "r16snorm",
    "r16uint",    "r16sint",    "rg16unorm",  "rg16snorm",   "rg16uint",     "rg16sint",     "rgba16unorm", "rgba16snorm",
    "rgb10a2uint",
};

// Compares elem and structure by address, not by content. That suffices because component types
// are interned before the types built on them. A new Type field that tells types apart has to be
// compared here too, or intern() will merge types that differ only in it.
bool same_shape(const Type& a, const Type& b) {
  return a.kind == b.kind && a.elem == b.elem && a.width == b.width && a.rows == b.rows && a.count == b.count &&
         a.count_expr == b.count_expr && a.count_override == b.count_override && a.structure == b.structure && a.space == b.space && a.access == b.access && a.comparison == b.comparison &&
         a.tex_class == b.tex_class && a.dim == b.dim && a.format == b.format;
}

}  // namespace

std::optional<TexelFormat> texel_format_named(std::string_view name) {
  for (std::size_t i = 0; i < TEXEL_FORMAT_NAMES.size(); ++i) {
    if (name == TEXEL_FORMAT_NAMES[i]) return static_cast<TexelFormat>(i);
  }
  return std::nullopt;
}

// The enumerator is used directly as the index, so it must be one that has an entry in the table.
const char* texel_format_name(TexelFormat f) { return TEXEL_FORMAT_NAMES[static_cast<std::size_t>(f)]; }

bool Type::is_scalar() const {
  switch (kind) {
    case TypeKind::Bool: case TypeKind::AbstractInt: case TypeKind::AbstractFloat: case TypeKind::I32:
    case TypeKind::U32: case TypeKind::F32: case TypeKind::F16: return true;
    default: return false;
  }
}
bool Type::is_numeric_scalar() const { return is_scalar() && kind != TypeKind::Bool; }
bool Type::is_float_scalar() const {
  return kind == TypeKind::F32 || kind == TypeKind::F16 || kind == TypeKind::AbstractFloat;
}
bool Type::is_integer_scalar() const {
  return kind == TypeKind::I32 || kind == TypeKind::U32 || kind == TypeKind::AbstractInt;
}
// Looks through vectors, matrices and arrays to their element, so a vec3 of abstract-int is
// abstract too. Structures, pointers and the remaining kinds report false without being searched.
bool Type::is_abstract() const {
  if (kind == TypeKind::AbstractInt || kind == TypeKind::AbstractFloat) return true;
  if (kind == TypeKind::Vector || kind == TypeKind::Matrix || kind == TypeKind::Array) return elem->is_abstract();
  return false;
}
// A matrix's elem is its component scalar, not its column vector, so one step down is enough.
// Arrays, structures and the other kinds give null, which callers have to expect.
const Type* Type::scalar() const {
  if (is_scalar()) return this;
  if (kind == TypeKind::Vector || kind == TypeKind::Matrix || kind == TypeKind::Atomic) return elem;
  return nullptr;
}
bool Type::constructible() const {
  switch (kind) {
    case TypeKind::Bool: case TypeKind::AbstractInt: case TypeKind::AbstractFloat: case TypeKind::I32:
    case TypeKind::U32: case TypeKind::F32: case TypeKind::F16: case TypeKind::Vector: case TypeKind::Matrix:
      return true;
    // A runtime-sized array has no fixed number of elements to build a value from. The recursion
    // carries this outwards: a structure ending in such an array, or holding an atomic, is not
    // constructible either.
    case TypeKind::Array: return count != 0 && elem->constructible();
    case TypeKind::Struct:
      return std::all_of(structure->members.begin(), structure->members.end(),
                         [](const StructMember& m) { return m.type->constructible(); });
    default: return false;
  }
}
// Unlike constructible(), this accepts atomics and runtime-sized arrays, and it rejects bool and
// the abstract scalars. Vectors and matrices follow their element, so a vec2<bool> is rejected as
// well.
bool Type::host_shareable() const {
  switch (kind) {
    case TypeKind::I32: case TypeKind::U32: case TypeKind::F32: case TypeKind::F16: case TypeKind::Atomic: return true;
    case TypeKind::Vector: case TypeKind::Matrix: return elem->host_shareable();
    case TypeKind::Array: return elem->host_shareable();
    case TypeKind::Struct:
      return std::all_of(structure->members.begin(), structure->members.end(),
                         [](const StructMember& m) { return m.type->host_shareable(); });
    default: return false;
  }
}

// Gives the member's position in declaration order, or -1 when no member has that name.
int StructInfo::find(std::string_view member) const {
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].name == member) return static_cast<int>(i);
  }
  return -1;
}

TypeTable::TypeTable() {
  auto simple = [&](TypeKind k) {
    Type t;
    t.kind = k;
    return intern(t);
  };
  void_ = simple(TypeKind::Void);
  bool_ = simple(TypeKind::Bool);
  aint_ = simple(TypeKind::AbstractInt);
  afloat_ = simple(TypeKind::AbstractFloat);
  i32_ = simple(TypeKind::I32);
  u32_ = simple(TypeKind::U32);
  f32_ = simple(TypeKind::F32);
  f16_ = simple(TypeKind::F16);
}

// Returned pointers stay valid while the table lives: types_ holds each Type through a unique_ptr,
// so growing the vector moves the owners and not the types. The search is linear over every type
// made so far.
const Type* TypeTable::intern(const Type& t) {
  for (const auto& existing : types_) {
    if (same_shape(*existing, t)) return existing.get();
  }
  types_.push_back(std::make_unique<Type>(t));
  return types_.back().get();
}

const Type* TypeTable::vector(const Type* elem, std::uint32_t n) {
  Type t;
  t.kind = TypeKind::Vector;
  t.elem = elem;
  t.width = n;
  return intern(t);
}
const Type* TypeTable::matrix(const Type* elem, std::uint32_t columns, std::uint32_t rows) {
  Type t;
  t.kind = TypeKind::Matrix;
  t.elem = elem;
  t.width = columns;
  t.rows = rows;
  return intern(t);
}
const Type* TypeTable::array(const Type* elem, std::uint32_t count) {
  Type t;
  t.kind = TypeKind::Array;
  t.elem = elem;
  t.count = count;
  return intern(t);
}
// The count expression and override take part in same_shape(), so two arrays with the same default
// count but different overrides remain distinct types. type_name() prints only the default count,
// so their names can coincide.
const Type* TypeTable::override_array(const Type* elem, std::uint32_t default_count, std::uint32_t count_expr,
                                      std::uint32_t count_override) {
  Type t;
  t.kind = TypeKind::Array;
  t.elem = elem;
  t.count = default_count;
  t.count_expr = count_expr;
  t.count_override = count_override;
  return intern(t);
}
const Type* TypeTable::atomic(const Type* elem) {
  Type t;
  t.kind = TypeKind::Atomic;
  t.elem = elem;
  return intern(t);
}
const Type* TypeTable::pointer(AddressSpace space, const Type* elem, Access access) {
  Type t;
  t.kind = TypeKind::Pointer;
  t.elem = elem;
  t.space = space;
  t.access = access;
  return intern(t);
}
const Type* TypeTable::sampler(bool comparison) {
  Type t;
  t.kind = TypeKind::Sampler;
  t.comparison = comparison;
  return intern(t);
}
const Type* TypeTable::texture(TextureClass c, TextureDim dim, const Type* sampled, TexelFormat format, Access access) {
  Type t;
  t.kind = TypeKind::Texture;
  t.tex_class = c;
  t.dim = dim;
  t.elem = sampled;
  // Format and access are kept for storage textures only. For other classes they stay at their
  // defaults, otherwise stray arguments would split one texture type into several interned ones.
  if (c == TextureClass::Storage) {
    t.format = format;
    t.access = access;
  }
  return intern(t);
}
const Type* TypeTable::binding_array(const Type* elem, std::uint32_t count) {
  Type t;
  t.kind = TypeKind::BindingArray;
  t.elem = elem;
  t.count = count;
  return intern(t);
}
// Skips intern(), so two structures with identical members are still different types.
const Type* TypeTable::structure(std::unique_ptr<StructInfo> info) {
  Type t;
  t.kind = TypeKind::Struct;
  // The raw pointer has to be taken before info is moved from. It remains good afterwards because
  // the move transfers ownership without relocating the StructInfo.
  t.structure = info.get();
  structs_.push_back(std::move(info));
  types_.push_back(std::make_unique<Type>(t));
  return types_.back().get();
}
// Replaces abstract scalars at the leaves and rebuilds the shape around them: a vec3<abstract-int>
// with f32 becomes vec3<f32>. Concrete leaves come back unchanged, so a vec3<i32> is interned to
// the very pointer passed in.
const Type* TypeTable::with_scalar(const Type* t, const Type* to) {
  switch (t->kind) {
    case TypeKind::AbstractInt: case TypeKind::AbstractFloat: return to;
    case TypeKind::Vector: return vector(with_scalar(t->elem, to), t->width);
    case TypeKind::Matrix: return matrix(with_scalar(t->elem, to), t->width, t->rows);
    case TypeKind::Array: return array(with_scalar(t->elem, to), t->count);
    default: return t;
  }
}

std::string type_name(const Type* t) {
  switch (t->kind) {
    case TypeKind::Void: return "void";
    case TypeKind::Bool: return "bool";
    case TypeKind::AbstractInt: return "abstract-int";
    case TypeKind::AbstractFloat: return "abstract-float";
    case TypeKind::I32: return "i32";
    case TypeKind::U32: return "u32";
    case TypeKind::F32: return "f32";
    case TypeKind::F16: return "f16";
    case TypeKind::Vector: return "vec" + std::to_string(t->width) + "<" + type_name(t->elem) + ">";
    case TypeKind::Matrix:
      return "mat" + std::to_string(t->width) + "x" + std::to_string(t->rows) + "<" + type_name(t->elem) + ">";
    case TypeKind::Array:
      return t->count == 0 ? "array<" + type_name(t->elem) + ">"
                           : "array<" + type_name(t->elem) + ", " + std::to_string(t->count) + ">";
    case TypeKind::Struct: return t->structure->name;
    case TypeKind::Atomic: return "atomic<" + type_name(t->elem) + ">";
    case TypeKind::Pointer:
      return std::string("ptr<") + address_space_name(t->space) + ", " + type_name(t->elem) +
             (t->space == AddressSpace::Storage ? std::string(", ") + access_name(t->access) : "") + ">";
    case TypeKind::Sampler: return t->comparison ? "sampler_comparison" : "sampler";
    case TypeKind::BindingArray:
      return "binding_array<" + type_name(t->elem) + (t->count ? ", " + std::to_string(t->count) : "") + ">";
    case TypeKind::Texture: {
      // Indexed by TextureDim's numeric value, so the order must follow that enum.
      static constexpr const char* DIMS[] = {"1d", "2d", "2d_array", "3d", "cube", "cube_array"};
      const std::string dim = DIMS[static_cast<int>(t->dim)];
      switch (t->tex_class) {
        case TextureClass::Sampled: return "texture_" + dim + "<" + type_name(t->elem) + ">";
        case TextureClass::Multisampled: return "texture_multisampled_" + dim + "<" + type_name(t->elem) + ">";
        case TextureClass::Depth: return "texture_depth_" + dim;
        case TextureClass::DepthMultisampled: return "texture_depth_multisampled_" + dim;
        case TextureClass::Storage:
          return "texture_storage_" + dim + "<" + texel_format_name(t->format) + ", " + access_name(t->access) + ">";
      }
      return "texture";
    }
  }
  return "?";
}

std::uint32_t align_of(const Type* t) {
  switch (t->kind) {
    case TypeKind::F16: return 2;
    case TypeKind::Bool: case TypeKind::I32: case TypeKind::U32: case TypeKind::F32: case TypeKind::Atomic:
    case TypeKind::AbstractInt: case TypeKind::AbstractFloat: return 4;
    // A three-component vector aligns like a four-component one: vec3<f32> has alignment 4 * 4 =
    // 16 but size 12.
    case TypeKind::Vector: return (t->width == 2 ? 2 : 4) * size_of(t->elem);
    case TypeKind::Matrix: return align_of(t->elem) * (t->rows == 2 ? 2 : 4);
    case TypeKind::Array: return align_of(t->elem);
    case TypeKind::Struct: return t->structure->align;
    default: return 1;
  }
}

std::uint32_t size_of(const Type* t) {
  switch (t->kind) {
    case TypeKind::F16: return 2;
    // These kinds get a 4-byte layout even where host_shareable() refuses them, as with bool.
    case TypeKind::Bool: case TypeKind::I32: case TypeKind::U32: case TypeKind::F32: case TypeKind::Atomic:
    case TypeKind::AbstractInt: case TypeKind::AbstractFloat: return 4;
    case TypeKind::Vector: return t->width * size_of(t->elem);
    case TypeKind::Matrix: {
      const std::uint32_t column_align = align_of(t->elem) * (t->rows == 2 ? 2 : 4);
      // Each column is padded to its alignment. For mat3x3<f32> a column is 12 bytes rounded up to
      // 16, giving 48 in all; for mat4x2<f32> it is exactly 8, giving 32.
      return t->width * round_up(column_align, t->rows * size_of(t->elem));
    }
    case TypeKind::Array: {
      // A runtime-sized array is measured as if it held one element, so its size is never taken as
      // zero on account of the missing count.
      const std::uint64_t n = t->count == 0 ? 1 : t->count;
      const std::uint64_t bytes = n * array_stride(t);
      // The product is formed in 64 bits and clamped. An array of 268435456 vec4<f32> takes 2^32
      // bytes, which would wrap to 0 in 32 bits; it reports 0xFFFFFFFF instead, so size checks
      // still see a huge value.
      return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(bytes);
    }
    case TypeKind::Struct: return t->structure->size;
    default: return 0;
  }
}

// The distance between neighbouring elements, padding included: 16 for array<vec3<f32>>, whose
// elements are 12 bytes. size_of() multiplies by this, so the padding after the last element
// counts too and four such elements take 64 bytes.
std::uint32_t array_stride(const Type* array_type) {
  return round_up(align_of(array_type->elem), size_of(array_type->elem));
}

const char* address_space_name(AddressSpace s) {
  switch (s) {
    case AddressSpace::Function: return "function";
    case AddressSpace::Private: return "private";
    case AddressSpace::Workgroup: return "workgroup";
    case AddressSpace::Uniform: return "uniform";
    case AddressSpace::Storage: return "storage";
    case AddressSpace::Handle: return "handle";
  }
  return "?";
}

const char* access_name(Access a) {
  switch (a) {
    case Access::Read: return "read";
    case Access::Write: return "write";
    case Access::ReadWrite: return "read_write";
  }
  return "?";
}

}  // namespace kelvo::gpu_core::wgsl
