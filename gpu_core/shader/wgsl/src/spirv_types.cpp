// SPIR-V types, the split form of uniform structures, pointer and function
// types, and constants (each made once and reused).

#include "spirv_writer.hpp"

#include <algorithm>
#include <cstring>

namespace kelvo::gpu_core::wgsl::spv {

namespace {

// Opcodes used in this file.
enum : std::uint32_t {
  OP_NAME = 5, OP_TYPE_VOID = 19, OP_TYPE_BOOL = 20, OP_TYPE_INT = 21, OP_TYPE_FLOAT = 22, OP_TYPE_VECTOR = 23,
  OP_TYPE_MATRIX = 24, OP_TYPE_IMAGE = 25, OP_TYPE_SAMPLER = 26, OP_TYPE_ARRAY = 28, OP_TYPE_RUNTIME_ARRAY = 29,
  OP_TYPE_STRUCT = 30, OP_TYPE_POINTER = 32, OP_TYPE_FUNCTION = 33, OP_CONSTANT_TRUE = 41, OP_CONSTANT_FALSE = 42,
  OP_CONSTANT = 43, OP_CONSTANT_COMPOSITE = 44, OP_CONSTANT_NULL = 46, OP_DECORATE = 71, OP_MEMBER_DECORATE = 72,
  OP_COMPOSITE_CONSTRUCT = 80, OP_COMPOSITE_EXTRACT = 81,
};

}  // namespace

// Gives the number of the SPIR-V image format and tells through extended whether it needs the
// extended-formats capability. The first switch holds formats that do not. Bgra8Unorm has no
// SPIR-V counterpart and returns 0, Unknown, which makes type() ask for writes without a format.
std::uint32_t image_format_of(TexelFormat f, bool& extended) {
  extended = false;
  switch (f) {
    case TexelFormat::Rgba32Float: return 1;
    case TexelFormat::Rgba16Float: return 2;
    case TexelFormat::R32Float: return 3;
    case TexelFormat::Rgba8Unorm: return 4;
    case TexelFormat::Rgba8Snorm: return 5;
    case TexelFormat::Rgba32Sint: return 21;
    case TexelFormat::Rgba16Sint: return 22;
    case TexelFormat::Rgba8Sint: return 23;
    case TexelFormat::R32Sint: return 24;
    case TexelFormat::Rgba32Uint: return 30;
    case TexelFormat::Rgba16Uint: return 31;
    case TexelFormat::Rgba8Uint: return 32;
    case TexelFormat::R32Uint: return 33;
    case TexelFormat::Bgra8Unorm: return 0;
    default: break;
  }
  extended = true;
  switch (f) {
    case TexelFormat::Rg32Float: return 6;
    case TexelFormat::Rg16Float: return 7;
    case TexelFormat::Rg11b10Ufloat: return 8;
    case TexelFormat::R16Float: return 9;
    case TexelFormat::Rgb10a2Unorm: return 11;
    case TexelFormat::Rg8Unorm: return 13;
    case TexelFormat::R8Unorm: return 15;
    case TexelFormat::Rg32Sint: return 25;
    case TexelFormat::Rg32Uint: return 35;
    case TexelFormat::R8Snorm: return 20;
    case TexelFormat::R8Uint: return 39;
    case TexelFormat::R8Sint: return 29;
    case TexelFormat::Rg8Snorm: return 18;
    case TexelFormat::Rg8Uint: return 37;
    case TexelFormat::Rg8Sint: return 27;
    case TexelFormat::R16Unorm: return 14;
    case TexelFormat::R16Snorm: return 19;
    case TexelFormat::R16Uint: return 38;
    case TexelFormat::R16Sint: return 28;
    case TexelFormat::Rg16Unorm: return 12;
    case TexelFormat::Rg16Snorm: return 17;
    case TexelFormat::Rg16Uint: return 36;
    case TexelFormat::Rg16Sint: return 26;
    case TexelFormat::Rgba16Unorm: return 10;
    case TexelFormat::Rgba16Snorm: return 16;
    case TexelFormat::Rgb10a2Uint: return 34;
    default: return 0;
  }
}

// ---- types

const Type* Writer::concrete(const Type* t) const {
  if (!t->is_abstract()) return t;
  const Type* s = t;
  while (!s->is_scalar()) s = s->elem;
  return m_.types->with_scalar(t, s->kind == TypeKind::AbstractInt ? m_.types->i32() : m_.types->f32());
}

std::uint32_t Writer::type_void() {
  // 0 is no valid SPIR-V id, so it can mark a type not yet written.
  if (void_ == 0) {
    void_ = id();
    op(globals_, OP_TYPE_VOID, {void_});
  }
  return void_;
}

// Returns the id of t's SPIR-V type and writes the declaration on first use. Part types are
// requested before the declaration that uses them goes into globals_, because SPIR-V wants
// operands of a type declared earlier. Results are kept by Type pointer, since declaring the same
// scalar or vector type twice is invalid.
std::uint32_t Writer::type(const Type* t) {
  t = concrete(t);
  if (t->kind == TypeKind::Void) return type_void();
  auto found = types_.find(t);
  if (found != types_.end()) return found->second;
  std::uint32_t r = 0;
  switch (t->kind) {
    case TypeKind::Bool: r = id(); op(globals_, OP_TYPE_BOOL, {r}); break;
    case TypeKind::I32: r = id(); op(globals_, OP_TYPE_INT, {r, 32, 1}); break;
    case TypeKind::U32: r = id(); op(globals_, OP_TYPE_INT, {r, 32, 0}); break;
    case TypeKind::F32: r = id(); op(globals_, OP_TYPE_FLOAT, {r, 32}); break;
    case TypeKind::F16:
      capability(cap::FLOAT16);
      capability(cap::STORAGE_16BIT);
      capability(cap::UNIFORM_STORAGE_16BIT);
      r = id();
      op(globals_, OP_TYPE_FLOAT, {r, 16});
      break;
    case TypeKind::Vector: {
      const std::uint32_t e = type(t->elem);
      r = id();
      op(globals_, OP_TYPE_VECTOR, {r, e, t->width});
      break;
    }
    case TypeKind::Matrix: {
      // width counts columns and rows their height, so mat3x2 is three columns of vec2.
      const std::uint32_t column = type(m_.types->vector(t->elem, t->rows));
      r = id();
      op(globals_, OP_TYPE_MATRIX, {r, column, t->width});
      break;
    }
    case TypeKind::Array: {
      const std::uint32_t e = type(t->elem);
      r = id();
      if (t->count == 0) {
        op(globals_, OP_TYPE_RUNTIME_ARRAY, {r, e});
      } else {
        // array_length also resolves sizes given by overrides, so the type is written with a plain
        // number as its length.
        const std::uint32_t n = const_u32(array_length(t));
        op(globals_, OP_TYPE_ARRAY, {r, e, n});
      }
      if (t->elem->host_shareable()) op(annotations_, OP_DECORATE, {r, deco::ARRAY_STRIDE, array_stride(t)});
      break;
    }
    // SPIR-V has no atomic type; atomic access is a matter of the instruction used. The integer's
    // own id is returned and no entry is made for the atomic.
    case TypeKind::Atomic: return type(t->elem);
    case TypeKind::Struct: {
      std::vector<std::uint32_t> members;
      for (const StructMember& m : t->structure->members) members.push_back(type(m.type));
      r = struct_type(members, t->structure->name);
      if (t->host_shareable()) {
        for (std::uint32_t k = 0; k < t->structure->members.size(); ++k) {
          const StructMember& m = t->structure->members[k];
          decorate_member(r, k, m.offset, m.type);
        }
      }
      break;
    }
    case TypeKind::Sampler:
      // sampler and sampler_comparison are one SPIR-V type
      if (t->comparison) {
        // Asks for the non-comparison sampler and leaves through the common end, so both Type
        // pointers are cached with the same id.
        r = type(m_.types->sampler(false));
        break;
      }
      r = id();
      op(globals_, OP_TYPE_SAMPLER, {r});
      break;
    case TypeKind::Texture: {
      const std::uint32_t sampled = type(t->elem);
      // Dimension numbers follow SPIR-V: 0 for 1D, 1 for 2D, 2 for 3D, 3 for cube. Array textures
      // keep the number of their base shape and differ by the arrayed flag.
      std::uint32_t dim = 1;
      switch (t->dim) {
        case TextureDim::D1: dim = 0; capability(t->tex_class == TextureClass::Storage ? cap::IMAGE_1D : cap::SAMPLED_1D); break;
        case TextureDim::D2: case TextureDim::D2Array: dim = 1; break;
        case TextureDim::D3: dim = 2; break;
        case TextureDim::Cube: dim = 3; break;
        case TextureDim::CubeArray:
          dim = 3;
          capability(t->tex_class == TextureClass::Storage ? cap::IMAGE_CUBE_ARRAY : cap::SAMPLED_CUBE_ARRAY);
          break;
      }
      const bool depth = t->tex_class == TextureClass::Depth || t->tex_class == TextureClass::DepthMultisampled;
      const bool arrayed = t->dim == TextureDim::D2Array || t->dim == TextureDim::CubeArray;
      const bool ms = t->tex_class == TextureClass::Multisampled || t->tex_class == TextureClass::DepthMultisampled;
      const bool storage = t->tex_class == TextureClass::Storage;
      std::uint32_t format = 0;
      if (storage) {
        bool extended = false;
        format = image_format_of(t->format, extended);
        if (extended) capability(cap::STORAGE_IMAGE_EXTENDED_FORMATS);
        if (format == 0) capability(cap::STORAGE_IMAGE_WRITE_WITHOUT_FORMAT);
      }
      // Storage textures that differ only in access are one SPIR-V type.
      const std::vector<std::uint32_t> key{OP_TYPE_IMAGE, sampled, dim, depth ? 1u : 0u, arrayed ? 1u : 0u, ms ? 1u : 0u,
                                           storage ? 2u : 1u, format};
      if (auto same = composites_.find(key); same != composites_.end()) {
        r = same->second;
        break;
      }
      r = id();
      op(globals_, OP_TYPE_IMAGE, {r, sampled, dim, depth ? 1u : 0u, arrayed ? 1u : 0u, ms ? 1u : 0u, storage ? 2u : 1u, format});
      composites_[key] = r;
      break;
    }
    case TypeKind::BindingArray: {
      const std::uint32_t e = type(t->elem);
      r = id();
      if (t->count == 0) {
        // A binding array sized by its layout: a runtime descriptor array.
        extensions_.insert("SPV_EXT_descriptor_indexing");
        capability(5302);  // RuntimeDescriptorArray
        op(globals_, OP_TYPE_RUNTIME_ARRAY, {r, e});
      } else {
        op(globals_, OP_TYPE_ARRAY, {r, e, const_u32(t->count)});
      }
      break;
    }
    case TypeKind::Pointer: r = pointer(storage_class(t->space), type(t->elem)); break;
    // unsupported throws, so no entry with id 0 reaches the cache below.
    default: unsupported("type '" + type_name(t) + "'", Span{});
  }
  types_[t] = r;
  return r;
}

// Writes a new structure type on each call and keeps no cache; the callers do that. The plain and
// the split form of one WGSL structure thus get separate ids under the same debug name. members is
// taken by value because the result id is put in front of it.
std::uint32_t Writer::struct_type(std::vector<std::uint32_t> members, const std::string& name) {
  const std::uint32_t r = id();
  members.insert(members.begin(), r);
  op(globals_, OP_TYPE_STRUCT, members);
  std::vector<std::uint32_t> debug_name{r};
  string_operand(debug_name, name);
  op(debug_, OP_NAME, debug_name);
  return r;
}

// Writes the layout of member k: its offset and, for a matrix or an array of matrices at any
// depth, column order and stride. The stride is the column size rounded up to its alignment: a
// vec3<f32> column has size 12 and alignment 16, so 16; a vec2<f32> column gives 8.
void Writer::decorate_member(std::uint32_t s, std::uint32_t k, std::uint32_t offset, const Type* t) {
  op(annotations_, OP_MEMBER_DECORATE, {s, k, deco::OFFSET, offset});
  while (t->kind == TypeKind::Array) t = t->elem;
  if (t->kind != TypeKind::Matrix) return;
  const Type* column = m_.types->vector(t->elem, t->rows);
  op(annotations_, OP_MEMBER_DECORATE, {s, k, deco::COL_MAJOR});
  op(annotations_, OP_MEMBER_DECORATE, {s, k, deco::MATRIX_STRIDE, round_up(align_of(column), size_of(column))});
}

// ---- uniform buffers

bool Writer::split(const Type* t) const {
  if (m_.uniform_buffer_standard_layout) return false;
  if (t->kind == TypeKind::Array) return split(t->elem);
  if (t->kind != TypeKind::Struct) return false;
  return std::any_of(t->structure->members.begin(), t->structure->members.end(),
                     [&](const StructMember& m) { return narrow_matrix(m.type) || split(m.type); });
}

// Turns a WGSL member index into the index in the split structure, where a narrow matrix takes one
// place per column. In { a: f32, m: mat3x2f, b: f32 } member b has index 2 and lands at 1 + 3 = 4.
// It fits only structures that split() accepts.
std::uint32_t Writer::uniform_member(const Type* s, std::uint32_t k) const {
  std::uint32_t at = 0;
  for (std::uint32_t j = 0; j < k; ++j) {
    const Type* m = s->structure->members[j].type;
    at += narrow_matrix(m) ? m->width : 1;
  }
  return at;
}

// Returns the type t has inside a uniform buffer. Types that need no splitting share the id from
// type(); the others get a second declaration cached in uniform_types_. Member order here,
// uniform_member and from_uniform must agree, or loads pick the wrong member.
std::uint32_t Writer::uniform_type(const Type* t) {
  t = concrete(t);
  if (!split(t)) return type(t);
  if (auto found = uniform_types_.find(t); found != uniform_types_.end()) return found->second;
  std::uint32_t r = 0;
  if (t->kind == TypeKind::Array) {
    const std::uint32_t e = uniform_type(t->elem);
    r = id();
    op(globals_, OP_TYPE_ARRAY, {r, e, const_u32(array_length(t))});
    op(annotations_, OP_DECORATE, {r, deco::ARRAY_STRIDE, array_stride(t)});
  } else {
    const Type* column = m_.types->vector(m_.types->f32(), 2);
    std::vector<std::uint32_t> members;
    for (const StructMember& m : t->structure->members) {
      if (narrow_matrix(m.type)) {
        for (std::uint32_t c = 0; c < m.type->width; ++c) members.push_back(type(column));
      } else {
        members.push_back(uniform_type(m.type));
      }
    }
    r = struct_type(members, t->structure->name);
    // k counts places in the split structure, so it moves on once per column and not once per WGSL
    // member.
    std::uint32_t k = 0;
    for (const StructMember& m : t->structure->members) {
      if (narrow_matrix(m.type)) {
        // Each column gets the offset it had inside the matrix: a mat3x2f at offset 16 has columns
        // at 16, 24 and 32. The bytes in the buffer therefore stay where WGSL puts them.
        for (std::uint32_t c = 0; c < m.type->width; ++c) op(annotations_, OP_MEMBER_DECORATE, {r, k++, deco::OFFSET, m.offset + 8 * c});
        continue;
      }
      decorate_member(r, k++, m.offset, m.type);
    }
  }
  uniform_types_[t] = r;
  return r;
}

// Turns a value loaded in the split form back into the plain type the rest of the function works
// with. It takes the value apart with OpCompositeExtract, converts each piece by calling itself,
// and builds the plain composite. A type that is not split passes through with no instruction
// written.
std::uint32_t Writer::from_uniform(std::uint32_t v, const Type* t) {
  t = concrete(t);
  if (!split(t)) return v;
  Words& w = *code_;
  auto extract = [&](std::uint32_t ty, std::uint32_t from, std::uint32_t k) {
    const std::uint32_t r = id();
    op(w, OP_COMPOSITE_EXTRACT, {ty, r, from, k});
    return r;
  };
  // The first entry is the result type and the second a place for the result id, filled in once
  // the pieces are done.
  std::vector<std::uint32_t> parts{type(t), 0};
  if (t->kind == TypeKind::Array) {
    // OpCompositeExtract takes literal indices, so there is no loop in the shader: an array of 100
    // elements writes 100 extracts, each with its own conversion.
    for (std::uint32_t i = 0; i < array_length(t); ++i) parts.push_back(from_uniform(extract(uniform_type(t->elem), v, i), t->elem));
  } else {
    const Type* column = m_.types->vector(m_.types->f32(), 2);
    std::uint32_t k = 0;
    for (const StructMember& m : t->structure->members) {
      if (narrow_matrix(m.type)) {
        // Collects the matrix's columns from consecutive places. For { a: f32, m: mat2x2f } a is
        // extract 0, and extracts 1 and 2 form m.
        std::vector<std::uint32_t> columns{type(m.type), id()};
        for (std::uint32_t c = 0; c < m.type->width; ++c) columns.push_back(extract(type(column), v, k++));
        op(w, OP_COMPOSITE_CONSTRUCT, columns);
        parts.push_back(columns[1]);
      } else {
        parts.push_back(from_uniform(extract(uniform_type(m.type), v, k++), m.type));
      }
    }
  }
  parts[1] = id();
  op(w, OP_COMPOSITE_CONSTRUCT, parts);
  return parts[1];
}

// Keeps one id per storage class and pointee, because two OpTypePointer ids count as different
// types even with equal operands. The plain and split forms of a structure have different pointee
// ids and so get separate pointer types.
std::uint32_t Writer::pointer(std::uint32_t storage, std::uint32_t type_id) {
  auto key = std::make_pair(storage, type_id);
  auto f = pointers_.find(key);
  if (f != pointers_.end()) return f->second;
  const std::uint32_t r = id();
  op(globals_, OP_TYPE_POINTER, {r, storage, type_id});
  pointers_[key] = r;
  return r;
}

std::uint32_t Writer::function_type(std::uint32_t result, const std::vector<std::uint32_t>& params) {
  // The result type leads the key, followed by the parameters in order. That is also the operand
  // order of OpTypeFunction after its own id.
  std::vector<std::uint32_t> key{result};
  key.insert(key.end(), params.begin(), params.end());
  auto f = function_types_.find(key);
  if (f != function_types_.end()) return f->second;
  const std::uint32_t r = id();
  std::vector<std::uint32_t> operands{r};
  operands.insert(operands.end(), key.begin(), key.end());
  op(globals_, OP_TYPE_FUNCTION, operands);
  function_types_[key] = r;
  return r;
}

std::uint32_t Writer::storage_class(AddressSpace s) const {
  switch (s) {
    case AddressSpace::Function: return sc::FUNCTION;
    case AddressSpace::Private: return sc::PRIVATE;
    case AddressSpace::Workgroup: return sc::WORKGROUP;
    case AddressSpace::Uniform: return sc::UNIFORM;
    case AddressSpace::Storage: return sc::STORAGE_BUFFER;
    case AddressSpace::Handle: return sc::UNIFORM_CONSTANT;
  }
  return sc::FUNCTION;
}

// ---- constants

std::uint32_t Writer::constant(const Type* t, const Scalar& s) {
  t = concrete(t);
  const std::uint32_t ty = type(t);
  std::uint64_t bits = 0;
  switch (t->kind) {
    case TypeKind::Bool: bits = s.i != 0 ? 1 : 0; break;
    // The cast keeps the low 32 bits, so -1 becomes 0xFFFFFFFF for i32 and u32 alike. The type id
    // in the cache key tells the two constants apart.
    case TypeKind::I32: case TypeKind::U32: bits = static_cast<std::uint32_t>(s.kind == TypeKind::AbstractFloat || s.kind == TypeKind::F32 ? static_cast<std::int64_t>(s.f) : s.i); break;
    case TypeKind::F32: {
      // Integer sources keep their number in s.i and float sources in s.f, so the kind decides
      // which to read. 1.0 gives the word 0x3F800000.
      const float f = static_cast<float>(s.kind == TypeKind::F32 || s.kind == TypeKind::F16 || s.kind == TypeKind::AbstractFloat ? s.f : static_cast<double>(s.i));
      std::uint32_t w = 0;
      std::memcpy(&w, &f, 4);
      bits = w;
      break;
    }
    case TypeKind::F16: {
      const double v = s.kind == TypeKind::F32 || s.kind == TypeKind::F16 || s.kind == TypeKind::AbstractFloat ? s.f : static_cast<double>(s.i);
      // f16 bits by rounding through the float's bits (values validation accepted are in range)
      const float f = static_cast<float>(v);
      std::uint32_t x = 0;
      std::memcpy(&x, &f, 4);
      const std::uint32_t sign = (x >> 16) & 0x8000u;
      // Changes the exponent bias from 127 to 15. 1.0 has 127 stored in its float, giving 15 here
      // and 0x3C00 as the f16 pattern.
      const int exp = static_cast<int>((x >> 23) & 0xFF) - 127 + 15;
      std::uint32_t mant = x & 0x7FFFFFu;
      std::uint32_t h = 0;
      if ((x & 0x7FFFFFFFu) == 0) h = sign;
      else if (exp <= 0) {
        // Too small for a normal f16: the implicit leading 1 is put back and the mantissa shifted
        // into place, with half of the last kept bit added for rounding. 2^-15 gives exp 0 and
        // shift 14, so 0x800000 becomes 0x200. Past a shift of 24 nothing but the sign remains.
        mant |= 0x800000u;
        const int shift = 14 - exp;
        h = shift > 24 ? sign : sign | ((mant + (1u << (shift - 1))) >> shift);
      } else {
        h = sign | (static_cast<std::uint32_t>(exp) << 10) | (mant >> 13);
        // The 13 dropped bits round to nearest, ties to even: 1 + 2^-11 drops exactly 0x1000 and
        // stays 0x3C00. A carry out of a full mantissa runs into the exponent bits, which is the
        // correct next number.
        if ((mant & 0x1FFFu) > 0x1000u || ((mant & 0x1FFFu) == 0x1000u && (h & 1u))) ++h;
      }
      bits = h;
      break;
    }
    default: unsupported("a constant of type '" + type_name(t) + "'", Span{});
  }
  auto key = std::make_pair(ty, bits);
  auto f = scalars_.find(key);
  if (f != scalars_.end()) return f->second;
  const std::uint32_t r = id();
  // OpConstantTrue and OpConstantFalse carry the value in the opcode, so they take no literal
  // word.
  if (t->kind == TypeKind::Bool) op(globals_, bits ? OP_CONSTANT_TRUE : OP_CONSTANT_FALSE, {ty, r});
  else op(globals_, OP_CONSTANT, {ty, r, static_cast<std::uint32_t>(bits)});
  scalars_[key] = r;
  return r;
}

std::uint32_t Writer::const_value(const ConstValue& v, const Type* as) {
  as = concrete(as);
  if (as->is_scalar()) return constant(as, v.parts.at(0));
  // One cursor is shared by the whole recursion, so each scalar leaf takes the next component of
  // the flat list.
  std::size_t next = 0;
  return const_part(v, as, next);
}

// The constant of type `as` made of v's components from `next` on (matrices
// column by column, structures member by member).
std::uint32_t Writer::const_part(const ConstValue& v, const Type* as, std::size_t& next) {
  as = concrete(as);
  if (as->is_scalar()) {
    if (next >= v.parts.size()) unsupported("a constant of type '" + type_name(v.type) + "'", Span{});
    return constant(as, v.parts[next++]);
  }
  std::vector<std::uint32_t> key{type(as)};
  switch (as->kind) {
    case TypeKind::Vector:
      for (std::uint32_t k = 0; k < as->width; ++k) key.push_back(const_part(v, as->elem, next));
      break;
    case TypeKind::Matrix: {
      const Type* column = m_.types->vector(as->elem, as->rows);
      // For a mat2x2 with components 1, 2, 3, 4 the columns become (1, 2) and (3, 4). Each column
      // constant is written before the matrix constant that names it.
      for (std::uint32_t k = 0; k < as->width; ++k) key.push_back(const_part(v, column, next));
      break;
    }
    case TypeKind::Struct:
      for (const StructMember& m : as->structure->members) key.push_back(const_part(v, m.type, next));
      break;
    default: unsupported("a constant of type '" + type_name(as) + "'", Span{});
  }
  return composite_constant(key);
}

// Returns the id of a module-scope constant for the expression, or 0 when it cannot be built from
// constants alone. It uses a folded value where there is one, follows const names to their
// initializers, and puts type constructors together from their arguments. Callers must check for 0
// before using the id.
std::uint32_t Writer::constant_of(ExprId id_) {
  const Expr& e = m_.exprs[id_];
  const Type* t = concrete(e.type);
  if (e.value && (t->is_scalar() || t->kind == TypeKind::Vector || t->kind == TypeKind::Matrix)) return const_value(*e.value, t);
  if (e.kind == ExprKind::Ident && e.ref == RefKind::Const) {
    // fn_->locals can be read only while a function is being written; elsewhere the answer is 0.
    if (e.local_const) return fn_ ? constant_of(fn_->locals[e.decl].init) : 0;
    return constant_of(m_.consts[e.decl].init);
  }
  if (e.kind != ExprKind::Call || e.ref != RefKind::TypeCtor) return 0;
  if (e.args.empty()) return null(t);
  std::vector<std::uint32_t> parts;
  for (ExprId a : e.args) {
    const std::uint32_t c = constant_of(a);
    // One argument that is not constant makes the whole constructor not constant. Constants
    // already made for earlier arguments stay in the caches.
    if (c == 0) return 0;
    parts.push_back(c);
  }
  if (t->kind == TypeKind::Matrix) {
    // With a single argument only a copy of the same matrix type is taken; a conversion from
    // another element type returns 0.
    if (e.args.size() == 1) return concrete(m_.exprs[e.args[0]].type) == t ? parts[0] : 0;
    // mat2x2f(1, 2, 3, 4) has four parts for two columns, so they are grouped by rows into two
    // column constants. When the parts are already columns, their number equals width and they are
    // used as they are.
    if (parts.size() == t->width * t->rows && parts.size() != t->width) {
      // Components in column order: one constant column per `rows` of them.
      const Type* column = m_.types->vector(t->elem, t->rows);
      std::vector<std::uint32_t> columns;
      for (std::uint32_t c = 0; c < t->width; ++c) {
        std::vector<std::uint32_t> key{type(column)};
        key.insert(key.end(), parts.begin() + c * t->rows, parts.begin() + (c + 1) * t->rows);
        columns.push_back(composite_constant(key));
      }
      parts = columns;
    }
  } else if (t->kind == TypeKind::Array) {
    if (parts.size() != array_length(t)) return 0;
  } else if (t->kind != TypeKind::Struct) {
    return 0;
  }
  std::vector<std::uint32_t> key{type(t)};
  key.insert(key.end(), parts.begin(), parts.end());
  return composite_constant(key);
}

// key holds the type id followed by the ids of the parts. Equal parts already share ids through
// the caches, so comparing ids is enough to find an equal composite. The result id goes second in
// the instruction, between type and parts.
std::uint32_t Writer::composite_constant(const std::vector<std::uint32_t>& key) {
  auto f = composites_.find(key);
  if (f != composites_.end()) return f->second;
  const std::uint32_t r = id();
  std::vector<std::uint32_t> operands{key[0], r};
  operands.insert(operands.end(), key.begin() + 1, key.end());
  op(globals_, OP_CONSTANT_COMPOSITE, operands);
  composites_[key] = r;
  return r;
}

// Repeats s for each component of like: a vec3 yields three equal parts. like must be a scalar or
// a vector, since width counts only the columns of a matrix and const_part would run out of
// components.
std::uint32_t Writer::splat_const(const Type* like, const Scalar& s) {
  like = concrete(like);
  if (like->is_scalar()) return constant(like, s);
  ConstValue v{like, std::vector<Scalar>(like->width, s)};
  return const_value(v, like);
}

// OpConstantNull is the zero value of any type written here, arrays and structures included,
// without listing their parts. type(t) runs while the operands are built, so a new type is
// declared ahead of the constant.
std::uint32_t Writer::null(const Type* t) {
  t = concrete(t);
  auto f = nulls_.find(t);
  if (f != nulls_.end()) return f->second;
  const std::uint32_t r = id();
  op(globals_, OP_CONSTANT_NULL, {type(t), r});
  nulls_[t] = r;
  return r;
}

}  // namespace kelvo::gpu_core::wgsl::spv
