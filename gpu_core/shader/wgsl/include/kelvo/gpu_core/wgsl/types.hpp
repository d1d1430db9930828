#pragma once
// The WGSL type system as the translator sees it: interned types compared by
// pointer, with memory layout (size, alignment, stride) computed the way WGSL
// defines it for host-shareable types.
//
// A TypeTable owns every type of one module; pointers stay valid for the
// table's life. Interning costs one linear probe per distinct shape, which is
// cheap for the few hundred types a module uses.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::gpu_core::wgsl {

enum class AddressSpace : std::uint8_t { Function, Private, Workgroup, Uniform, Storage, Handle };
enum class Access : std::uint8_t { Read, Write, ReadWrite };

enum class TypeKind : std::uint8_t {
  Void,
  Bool,
  AbstractInt,    // literal without suffix; becomes i32, u32, f32 or f16 where used
  AbstractFloat,  // literal with a point or exponent; becomes f32 or f16
  I32,
  U32,
  F32,
  F16,
  Vector,
  Matrix,
  Array,          // count 0: runtime-sized (last member of a storage buffer)
  Struct,
  Atomic,
  Pointer,
  Sampler,
  Texture,
  BindingArray,
};

enum class TextureClass : std::uint8_t { Sampled, Multisampled, Depth, DepthMultisampled, Storage };
enum class TextureDim : std::uint8_t { D1, D2, D2Array, D3, Cube, CubeArray };

// Texel formats a storage texture may name.
enum class TexelFormat : std::uint8_t {
  Rgba8Unorm, Rgba8Snorm, Rgba8Uint, Rgba8Sint, Rgba16Uint, Rgba16Sint, Rgba16Float, R32Uint, R32Sint,
  R32Float, Rg32Uint, Rg32Sint, Rg32Float, Rgba32Uint, Rgba32Sint, Rgba32Float, Bgra8Unorm, R8Unorm,
  R16Float, Rg16Float, Rg8Unorm, Rgb10a2Unorm, Rg11b10Ufloat,
  // The further formats of texture_formats_tier1 (a device feature).
  R8Snorm, R8Uint, R8Sint, Rg8Snorm, Rg8Uint, Rg8Sint, R16Unorm, R16Snorm, R16Uint, R16Sint, Rg16Unorm, Rg16Snorm,
  Rg16Uint, Rg16Sint, Rgba16Unorm, Rgba16Snorm, Rgb10a2Uint,
};
// Whether a format is one of texture_formats_tier1's own (R8Snorm on).
inline bool tier1_format(TexelFormat f) { return f >= TexelFormat::R8Snorm; }
std::optional<TexelFormat> texel_format_named(std::string_view name);
const char* texel_format_name(TexelFormat f);

struct StructMember;
struct StructInfo;

struct Type {
  TypeKind kind = TypeKind::Void;
  const Type* elem = nullptr;  // vector/matrix component, array/atomic/pointer/binding-array element
  std::uint32_t width = 0;     // vector size; matrix columns
  std::uint32_t rows = 0;      // matrix rows
  std::uint32_t count = 0;     // array length (0 = runtime-sized); binding-array length
  // Override-sized array (a workgroup variable's type): the length is the
  // value of this override expression (an expression of the module) or of
  // this override (an index into the module's globals), known per pipeline;
  // `count` holds the length the defaults give (1 when they give none).
  std::uint32_t count_expr = 0xFFFFFFFFu;
  std::uint32_t count_override = 0xFFFFFFFFu;
  const StructInfo* structure = nullptr;
  AddressSpace space = AddressSpace::Function;  // pointer
  Access access = Access::ReadWrite;            // pointer, storage texture
  bool comparison = false;                      // sampler_comparison
  TextureClass tex_class = TextureClass::Sampled;
  TextureDim dim = TextureDim::D2;
  TexelFormat format = TexelFormat::Rgba8Unorm;  // storage texture

  bool is_scalar() const;
  bool is_numeric_scalar() const;     // i32 u32 f32 f16 and the abstract kinds
  bool is_float_scalar() const;       // f32 f16 abstract-float
  bool is_integer_scalar() const;     // i32 u32 abstract-int
  bool is_abstract() const;           // abstract scalar or a vector/matrix/array of one
  const Type* scalar() const;         // the scalar of a scalar/vector/matrix/atomic, else nullptr
  bool constructible() const;         // may appear in value constructors, function results
  bool host_shareable() const;
};

struct StructMember {
  std::string name;
  const Type* type = nullptr;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;   // the member's size, @size included
  std::uint32_t align = 0;  // the member's alignment, @align included
  std::optional<std::uint32_t> location;
  std::optional<std::string> builtin;
  std::string interpolation;  // "perspective, center" etc. as written, empty when absent
  bool invariant = false;
  std::optional<std::uint32_t> blend_src;  // dual-source blending: which source of location 0
};

struct StructInfo {
  std::string name;
  std::vector<StructMember> members;
  std::uint32_t size = 0;
  std::uint32_t align = 0;
  // Member index by name; -1 when absent.
  int find(std::string_view member) const;
};

class TypeTable {
public:
  TypeTable();
  const Type* void_type() const { return void_; }
  const Type* boolean() const { return bool_; }
  const Type* abstract_int() const { return aint_; }
  const Type* abstract_float() const { return afloat_; }
  const Type* i32() const { return i32_; }
  const Type* u32() const { return u32_; }
  const Type* f32() const { return f32_; }
  const Type* f16() const { return f16_; }
  const Type* vector(const Type* elem, std::uint32_t n);
  const Type* matrix(const Type* elem, std::uint32_t columns, std::uint32_t rows);
  const Type* array(const Type* elem, std::uint32_t count);
  // An override-sized array; see Type::count_expr. Each count expression
  // makes its own type, as WGSL asks.
  const Type* override_array(const Type* elem, std::uint32_t default_count, std::uint32_t count_expr,
                             std::uint32_t count_override);
  const Type* atomic(const Type* elem);
  const Type* pointer(AddressSpace space, const Type* elem, Access access);
  const Type* sampler(bool comparison);
  const Type* texture(TextureClass c, TextureDim dim, const Type* sampled, TexelFormat format, Access access);
  const Type* binding_array(const Type* elem, std::uint32_t count);
  // Structs are nominal: each declaration makes a new type.
  const Type* structure(std::unique_ptr<StructInfo> info);
  // The same shape with every abstract scalar replaced by `to` (a concrete scalar).
  const Type* with_scalar(const Type* t, const Type* to);

private:
  const Type* intern(const Type& t);
  std::vector<std::unique_ptr<Type>> types_;
  std::vector<std::unique_ptr<StructInfo>> structs_;
  const Type* void_;
  const Type* bool_;
  const Type* aint_;
  const Type* afloat_;
  const Type* i32_;
  const Type* u32_;
  const Type* f32_;
  const Type* f16_;
};

// "vec3<f32>", "array<u32, 4>", "ptr<storage, f32, read_write>", a struct's name.
std::string type_name(const Type* t);

// Memory layout of a host-shareable (or workgroup) type. Sizes of
// runtime-sized arrays count one element (the minimum binding size rule).
std::uint32_t align_of(const Type* t);
std::uint32_t size_of(const Type* t);
std::uint32_t array_stride(const Type* array_type);
inline std::uint32_t round_up(std::uint32_t k, std::uint32_t n) { return k == 0 ? n : (n + k - 1) / k * k; }

const char* address_space_name(AddressSpace s);
const char* access_name(Access a);

}  // namespace kelvo::gpu_core::wgsl
