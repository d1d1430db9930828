// SPIR-V module layout, types, constants, globals, functions, entry-point
// wrappers and statements.

#include "spirv_writer.hpp"

#include <algorithm>
#include <cstring>

namespace kelvo::gpu_core::wgsl::spv {

namespace {

// Opcodes used in this file.
enum : std::uint32_t {
  OP_NAME = 5, OP_EXT_INST_IMPORT = 11, OP_MEMORY_MODEL = 14, OP_ENTRY_POINT = 15, OP_EXECUTION_MODE = 16,
  OP_CAPABILITY = 17, OP_TYPE_VOID = 19, OP_TYPE_BOOL = 20, OP_TYPE_INT = 21, OP_TYPE_FLOAT = 22, OP_TYPE_VECTOR = 23,
  OP_TYPE_MATRIX = 24, OP_TYPE_IMAGE = 25, OP_TYPE_SAMPLER = 26, OP_TYPE_ARRAY = 28, OP_TYPE_RUNTIME_ARRAY = 29,
  OP_TYPE_STRUCT = 30, OP_TYPE_POINTER = 32, OP_TYPE_FUNCTION = 33, OP_CONSTANT_TRUE = 41, OP_CONSTANT_FALSE = 42,
  OP_CONSTANT = 43, OP_CONSTANT_COMPOSITE = 44, OP_CONSTANT_NULL = 46, OP_SPEC_CONSTANT_TRUE = 48,
  OP_SPEC_CONSTANT_FALSE = 49, OP_SPEC_CONSTANT = 50, OP_FUNCTION = 54, OP_FUNCTION_PARAMETER = 55,
  OP_FUNCTION_END = 56, OP_FUNCTION_CALL = 57, OP_VARIABLE = 59, OP_STORE = 62, OP_ACCESS_CHAIN = 65,
  OP_DECORATE = 71, OP_MEMBER_DECORATE = 72, OP_COMPOSITE_CONSTRUCT = 80, OP_COMPOSITE_EXTRACT = 81,
  OP_IADD = 128, OP_ISUB = 130, OP_IEQUAL = 170, OP_CONTROL_BARRIER = 224, OP_LOOP_MERGE = 246,
  OP_SELECTION_MERGE = 247, OP_LABEL = 248, OP_BRANCH = 249, OP_BRANCH_CONDITIONAL = 250, OP_SWITCH = 251,
  OP_KILL = 252, OP_RETURN = 253, OP_RETURN_VALUE = 254, OP_UNREACHABLE = 255,
};

}  // namespace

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

namespace {

struct BuiltinName {
  const char* name;
  std::uint32_t spirv;
};
constexpr BuiltinName BUILTINS[] = {
    {"position", 0},          {"clip_distances", 3},       {"front_facing", 17},           {"sample_index", 18},
    {"sample_mask", 20},      {"frag_depth", 22},          {"num_workgroups", 24},         {"workgroup_id", 26},
    {"local_invocation_id", 27}, {"global_invocation_id", 28}, {"local_invocation_index", 29}, {"subgroup_size", 36},
    {"subgroup_invocation_id", 41}, {"vertex_index", 42},  {"instance_index", 43},  {"primitive_index", 7},
    {"num_subgroups", 38},    {"subgroup_id", 40},
};

}  // namespace

void Writer::op(Words& s, std::uint32_t opcode, std::initializer_list<std::uint32_t> operands) {
  s.push_back(static_cast<std::uint32_t>((operands.size() + 1) << 16) | opcode);
  s.insert(s.end(), operands.begin(), operands.end());
}
void Writer::op(Words& s, std::uint32_t opcode, const std::vector<std::uint32_t>& operands) {
  s.push_back(static_cast<std::uint32_t>((operands.size() + 1) << 16) | opcode);
  s.insert(s.end(), operands.begin(), operands.end());
}
void Writer::string_operand(std::vector<std::uint32_t>& out, const std::string& text) {
  const std::size_t words = text.size() / 4 + 1;
  const std::size_t at = out.size();
  out.resize(at + words, 0);
  std::memcpy(out.data() + at, text.data(), text.size());
}

void Writer::unsupported(const std::string& what, Span span) { throw GenerationFailure{what, span}; }

// ---- types

const Type* Writer::concrete(const Type* t) const {
  if (!t->is_abstract()) return t;
  const Type* s = t;
  while (!s->is_scalar()) s = s->elem;
  return m_.types->with_scalar(t, s->kind == TypeKind::AbstractInt ? m_.types->i32() : m_.types->f32());
}

std::uint32_t Writer::type_void() {
  if (void_ == 0) {
    void_ = id();
    op(globals_, OP_TYPE_VOID, {void_});
  }
  return void_;
}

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
        const std::uint32_t n = const_u32(array_length(t));
        op(globals_, OP_TYPE_ARRAY, {r, e, n});
      }
      if (t->elem->host_shareable()) op(annotations_, OP_DECORATE, {r, deco::ARRAY_STRIDE, array_stride(t)});
      break;
    }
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
        r = type(m_.types->sampler(false));
        break;
      }
      r = id();
      op(globals_, OP_TYPE_SAMPLER, {r});
      break;
    case TypeKind::Texture: {
      const std::uint32_t sampled = type(t->elem);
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
    default: unsupported("type '" + type_name(t) + "'", Span{});
  }
  types_[t] = r;
  return r;
}

std::uint32_t Writer::struct_type(std::vector<std::uint32_t> members, const std::string& name) {
  const std::uint32_t r = id();
  members.insert(members.begin(), r);
  op(globals_, OP_TYPE_STRUCT, members);
  std::vector<std::uint32_t> debug_name{r};
  string_operand(debug_name, name);
  op(debug_, OP_NAME, debug_name);
  return r;
}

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

std::uint32_t Writer::uniform_member(const Type* s, std::uint32_t k) const {
  std::uint32_t at = 0;
  for (std::uint32_t j = 0; j < k; ++j) {
    const Type* m = s->structure->members[j].type;
    at += narrow_matrix(m) ? m->width : 1;
  }
  return at;
}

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
    std::uint32_t k = 0;
    for (const StructMember& m : t->structure->members) {
      if (narrow_matrix(m.type)) {
        for (std::uint32_t c = 0; c < m.type->width; ++c) op(annotations_, OP_MEMBER_DECORATE, {r, k++, deco::OFFSET, m.offset + 8 * c});
        continue;
      }
      decorate_member(r, k++, m.offset, m.type);
    }
  }
  uniform_types_[t] = r;
  return r;
}

std::uint32_t Writer::from_uniform(std::uint32_t v, const Type* t) {
  t = concrete(t);
  if (!split(t)) return v;
  Words& w = *code_;
  auto extract = [&](std::uint32_t ty, std::uint32_t from, std::uint32_t k) {
    const std::uint32_t r = id();
    op(w, OP_COMPOSITE_EXTRACT, {ty, r, from, k});
    return r;
  };
  std::vector<std::uint32_t> parts{type(t), 0};
  if (t->kind == TypeKind::Array) {
    for (std::uint32_t i = 0; i < array_length(t); ++i) parts.push_back(from_uniform(extract(uniform_type(t->elem), v, i), t->elem));
  } else {
    const Type* column = m_.types->vector(m_.types->f32(), 2);
    std::uint32_t k = 0;
    for (const StructMember& m : t->structure->members) {
      if (narrow_matrix(m.type)) {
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
    case TypeKind::I32: case TypeKind::U32: bits = static_cast<std::uint32_t>(s.kind == TypeKind::AbstractFloat || s.kind == TypeKind::F32 ? static_cast<std::int64_t>(s.f) : s.i); break;
    case TypeKind::F32: {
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
      const int exp = static_cast<int>((x >> 23) & 0xFF) - 127 + 15;
      std::uint32_t mant = x & 0x7FFFFFu;
      std::uint32_t h = 0;
      if ((x & 0x7FFFFFFFu) == 0) h = sign;
      else if (exp <= 0) {
        mant |= 0x800000u;
        const int shift = 14 - exp;
        h = shift > 24 ? sign : sign | ((mant + (1u << (shift - 1))) >> shift);
      } else {
        h = sign | (static_cast<std::uint32_t>(exp) << 10) | (mant >> 13);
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
  if (t->kind == TypeKind::Bool) op(globals_, bits ? OP_CONSTANT_TRUE : OP_CONSTANT_FALSE, {ty, r});
  else op(globals_, OP_CONSTANT, {ty, r, static_cast<std::uint32_t>(bits)});
  scalars_[key] = r;
  return r;
}

std::uint32_t Writer::const_value(const ConstValue& v, const Type* as) {
  as = concrete(as);
  if (as->is_scalar()) return constant(as, v.parts.at(0));
  if (as->kind != TypeKind::Vector || v.parts.size() != as->width) unsupported("a constant of type '" + type_name(as) + "'", Span{});
  std::vector<std::uint32_t> key{type(as)};
  for (const Scalar& s : v.parts) key.push_back(constant(as->elem, s));
  return composite_constant(key);
}

std::uint32_t Writer::constant_of(ExprId id_) {
  const Expr& e = m_.exprs[id_];
  const Type* t = concrete(e.type);
  if (e.value && (t->is_scalar() || t->kind == TypeKind::Vector)) return const_value(*e.value, t);
  if (e.kind == ExprKind::Ident && e.ref == RefKind::Const) {
    if (e.local_const) return fn_ ? constant_of(fn_->locals[e.decl].init) : 0;
    return constant_of(m_.consts[e.decl].init);
  }
  if (e.kind != ExprKind::Call || e.ref != RefKind::TypeCtor) return 0;
  if (e.args.empty()) return null(t);
  std::vector<std::uint32_t> parts;
  for (ExprId a : e.args) {
    const std::uint32_t c = constant_of(a);
    if (c == 0) return 0;
    parts.push_back(c);
  }
  if (t->kind == TypeKind::Matrix) {
    if (e.args.size() == 1) return concrete(m_.exprs[e.args[0]].type) == t ? parts[0] : 0;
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

std::uint32_t Writer::splat_const(const Type* like, const Scalar& s) {
  like = concrete(like);
  if (like->is_scalar()) return constant(like, s);
  ConstValue v{like, std::vector<Scalar>(like->width, s)};
  return const_value(v, like);
}

std::uint32_t Writer::null(const Type* t) {
  t = concrete(t);
  auto f = nulls_.find(t);
  if (f != nulls_.end()) return f->second;
  const std::uint32_t r = id();
  op(globals_, OP_CONSTANT_NULL, {type(t), r});
  nulls_[t] = r;
  return r;
}

// ---- functions

void Writer::label(std::uint32_t l) {
  op(*code_, OP_LABEL, {l});
  current_label_ = l;
  terminated_ = false;
}

void Writer::branch(std::uint32_t target) {
  if (terminated_) return;
  for (std::size_t k = 0; k < continue_targets_.size(); ++k) {
    if (continue_targets_[k] == target) continue_reached_[k] = true;
  }
  op(*code_, OP_BRANCH, {target});
  terminated_ = true;
}

std::uint32_t Writer::function_variable(std::uint32_t type_id, std::uint32_t init) {
  const std::uint32_t r = id();
  if (init != 0) op(fn_vars_, OP_VARIABLE, {pointer(sc::FUNCTION, type_id), r, sc::FUNCTION, init});
  else op(fn_vars_, OP_VARIABLE, {pointer(sc::FUNCTION, type_id), r, sc::FUNCTION});
  return r;
}

bool Writer::takes_global_pointers(const Function& f) const {
  return specialize_ && std::any_of(f.params.begin(), f.params.end(), [](const Param& p) { return global_pointer(p.type); });
}

void Writer::emit_function(std::uint32_t index, const Specialization* spec) {
  const Function& f = m_.functions[index];
  fn_ = &f;
  Words body;
  code_ = &body;
  fn_vars_.clear();
  params_.clear();
  param_lengths_.clear();
  locals_.assign(f.locals.size(), 0);
  param_paths_.assign(f.params.size(), std::nullopt);
  let_paths_.assign(f.locals.size(), std::nullopt);
  std::vector<std::uint32_t> param_types;
  std::vector<std::size_t> first(f.params.size());  // per parameter: its first SPIR-V parameter
  for (std::size_t k = 0; k < f.params.size(); ++k) {
    const Param& p = f.params[k];
    first[k] = param_types.size();
    if (spec && global_pointer(p.type)) {
      for (std::int64_t step : spec->paths[k].steps) {
        if (step < 0) param_types.push_back(type_u32());
      }
      continue;
    }
    param_types.push_back(type(p.type));
    // A storage pointer argument may point into a buffer (a member, an
    // element), which Vulkan accepts with variable storage pointers; only
    // a library (no entry point, nobody calls it here) keeps such a parameter.
    if (p.type->kind == TypeKind::Pointer && p.type->space == AddressSpace::Storage) capability(cap::VARIABLE_POINTERS_STORAGE_BUFFER);
  }
  // A pointer to a runtime-sized array carries the array's length in a
  // hidden parameter: SPIR-V reads lengths only from the buffer variable,
  // which the callee does not know.
  const std::size_t hidden_at = param_types.size();
  for (const Param& p : f.params) {
    if (carries_length(p.type)) param_types.push_back(type_u32());
  }
  const std::uint32_t result = type(f.result);
  const std::uint32_t fn_type = function_type(result, param_types);
  const std::uint32_t fn_id = spec ? spec->id : function_ids_[index];
  Words head;
  op(head, OP_FUNCTION, {result, fn_id, 0, fn_type});
  std::vector<std::uint32_t> spirv_params;
  for (std::uint32_t t : param_types) {
    const std::uint32_t p = id();
    op(head, OP_FUNCTION_PARAMETER, {t, p});
    spirv_params.push_back(p);
  }
  param_lengths_.assign(f.params.size(), 0);
  params_.assign(f.params.size(), 0);
  for (std::size_t k = 0, hidden = hidden_at; k < f.params.size(); ++k) {
    if (!(spec && global_pointer(f.params[k].type))) params_[k] = spirv_params[first[k]];
    if (carries_length(f.params[k].type)) param_lengths_[k] = spirv_params[hidden++];
  }
  const std::uint32_t entry = id();
  current_label_ = entry;
  terminated_ = false;
  // A specialization's module-scope pointers, rebuilt from their variables.
  for (std::size_t k = 0; spec && k < f.params.size(); ++k) {
    if (!global_pointer(f.params[k].type)) continue;
    GlobalPath path = spec->paths[k];
    const GlobalVar& gv = globals_vars_[path.global];
    std::vector<std::uint32_t> chain;
    if (gv.wrapped) chain.push_back(const_u32(0));
    std::size_t next = first[k];
    path.indices.clear();
    const bool uniform = m_.globals[path.global].space == AddressSpace::Uniform;
    const Type* at = m_.globals[path.global].type;  // the type a step goes into
    for (std::int64_t step : path.steps) {
      if (step >= 0) {
        auto member = static_cast<std::uint32_t>(step);
        if (at->kind == TypeKind::Struct) {
          if (uniform && split(at)) {
            if (narrow_matrix(at->structure->members[member].type)) unsupported(NARROW_POINTER, f.span);
            member = uniform_member(at, member);
          }
          at = at->structure->members[static_cast<std::size_t>(step)].type;
        } else {
          at = at->kind == TypeKind::Matrix ? m_.types->vector(at->elem, at->rows) : at->elem;
        }
        chain.push_back(const_u32(member));
      } else {
        at = at->kind == TypeKind::Matrix ? m_.types->vector(at->elem, at->rows) : at->elem;
        chain.push_back(spirv_params[next]);
        path.indices.push_back(spirv_params[next++]);
      }
    }
    if (chain.empty()) {
      params_[k] = gv.var;
    } else {
      const Type* pointee = f.params[k].type->elem;
      std::vector<std::uint32_t> operands{pointer(gv.storage, uniform ? uniform_type(pointee) : type(pointee)), id(), gv.var};
      operands.insert(operands.end(), chain.begin(), chain.end());
      op(body, OP_ACCESS_CHAIN, operands);
      params_[k] = operands[1];
    }
    param_paths_[k] = std::move(path);
  }
  emit_stmt(f.body);
  if (!terminated_) {
    if (f.result == nullptr || f.result->kind == TypeKind::Void) op(body, OP_RETURN, {});
    else op(body, OP_UNREACHABLE, {});
  }
  functions_.insert(functions_.end(), head.begin(), head.end());
  op(functions_, OP_LABEL, {entry});
  functions_.insert(functions_.end(), fn_vars_.begin(), fn_vars_.end());
  functions_.insert(functions_.end(), body.begin(), body.end());
  op(functions_, OP_FUNCTION_END, {});
  std::vector<std::uint32_t> name{fn_id};
  string_operand(name, f.name);
  op(debug_, OP_NAME, name);
  code_ = nullptr;
  fn_ = nullptr;
}

// The SPIR-V entry point: reads the stage inputs, zeroes workgroup memory,
// calls the WGSL function and writes its results.
void Writer::emit_entry_wrapper(std::uint32_t index) {
  const Function& f = m_.functions[index];
  Words body;
  code_ = &body;
  fn_vars_.clear();
  std::vector<std::uint32_t> interface;
  struct Io {
    const Type* type;
    std::optional<std::uint32_t> location;
    std::optional<std::string> builtin;
    std::string interpolation;
    bool invariant;
    std::optional<std::uint32_t> blend_src = std::nullopt;
  };
  bool writes_depth = false;
  auto io_var = [&](const Io& io, bool input) -> std::pair<std::uint32_t, std::uint32_t> {
    const Type* t = concrete(io.type);
    std::uint32_t ty = type(t);
    const bool mask = io.builtin && *io.builtin == "sample_mask";
    if (mask) ty = type(m_.types->array(m_.types->u32(), 1));
    const std::uint32_t storage = input ? sc::INPUT : sc::OUTPUT;
    const std::uint32_t v = id();
    op(globals_, OP_VARIABLE, {pointer(storage, ty), v, storage});
    interface.push_back(v);
    if (io.builtin) {
      std::uint32_t b = 0;
      for (const BuiltinName& n : BUILTINS) {
        if (*io.builtin == n.name) b = n.spirv;
      }
      if (*io.builtin == "position" && input) b = 15;  // FragCoord
      if (*io.builtin == "sample_index" || (*io.builtin == "sample_mask" && input)) capability(cap::SAMPLE_RATE_SHADING);
      if (*io.builtin == "clip_distances") capability(cap::CLIP_DISTANCE);
      if (io.builtin->rfind("subgroup", 0) == 0 || *io.builtin == "num_subgroups") capability(cap::GROUP_NON_UNIFORM);
      if (*io.builtin == "frag_depth") writes_depth = true;
      op(annotations_, OP_DECORATE, {v, deco::BUILTIN, b});
      // Integer fragment inputs are never interpolated, built-ins included
      // (Vulkan requires Flat on them); the sample mask is an array.
      const Type* s = t->scalar();
      if (*io.builtin == "primitive_index") capability(cap::GEOMETRY);  // a fragment reads its primitive's id through it
      if (input && f.stage == Stage::Fragment && !mask && s && s->is_integer_scalar()) op(annotations_, OP_DECORATE, {v, deco::FLAT});
    } else {
      op(annotations_, OP_DECORATE, {v, deco::LOCATION, *io.location});
      if (io.blend_src) op(annotations_, OP_DECORATE, {v, deco::INDEX, *io.blend_src});  // the blend source
      const bool varying = (f.stage == Stage::Fragment && input) || (f.stage == Stage::Vertex && !input);
      if (varying) {
        const Type* s = t->scalar();
        if (io.interpolation.rfind("flat", 0) == 0 || (s && s->is_integer_scalar())) op(annotations_, OP_DECORATE, {v, deco::FLAT});
        if (io.interpolation.rfind("linear", 0) == 0) op(annotations_, OP_DECORATE, {v, deco::NO_PERSPECTIVE});
        if (io.interpolation.find("centroid") != std::string::npos) op(annotations_, OP_DECORATE, {v, deco::CENTROID});
        if (io.interpolation.find("sample") != std::string::npos) {
          capability(cap::SAMPLE_RATE_SHADING);
          op(annotations_, OP_DECORATE, {v, deco::SAMPLE});
        }
      }
      if (t->scalar() && t->scalar()->kind == TypeKind::F16) capability(cap::IO_16BIT);
    }
    if (io.invariant) op(annotations_, OP_DECORATE, {v, deco::INVARIANT});
    return {v, ty};
  };
  auto read_input = [&](const Io& io) {
    auto [v, ty] = io_var(io, true);
    if (io.builtin && *io.builtin == "sample_mask") {
      const std::uint32_t p = id();
      op(body, OP_ACCESS_CHAIN, {pointer(sc::INPUT, type_u32()), p, v, const_u32(0)});
      return load(type_u32(), p);
    }
    return load(ty, v);
  };
  const std::uint32_t entry = id();
  current_label_ = entry;
  terminated_ = false;
  std::vector<std::uint32_t> args;
  for (const Param& p : f.params) {
    if (p.type->kind == TypeKind::Struct) {
      std::vector<std::uint32_t> parts{type(p.type), 0};
      parts[1] = id();
      for (const StructMember& m : p.type->structure->members) {
        parts.push_back(read_input(Io{m.type, m.location, m.builtin, m.interpolation, m.invariant}));
      }
      op(body, OP_COMPOSITE_CONSTRUCT, parts);
      args.push_back(parts[1]);
    } else {
      args.push_back(read_input(Io{p.type, p.io.location, p.io.builtin, p.io.interpolation, p.io.invariant}));
    }
  }
  // Workgroup memory starts zeroed: the first invocation writes zeros, then all wait.
  std::vector<std::uint32_t> shared;
  for (std::uint32_t g : f.globals_used) {
    if (m_.globals[g].space == AddressSpace::Workgroup) shared.push_back(g);
  }
  if (f.stage == Stage::Compute && !shared.empty()) {
    const std::uint32_t index_var = id();
    op(globals_, OP_VARIABLE, {pointer(sc::INPUT, type_u32()), index_var, sc::INPUT});
    op(annotations_, OP_DECORATE, {index_var, deco::BUILTIN, 29});
    interface.push_back(index_var);
    const std::uint32_t li = load(type_u32(), index_var);
    const std::uint32_t first = id();
    op(body, OP_IEQUAL, {type_bool(), first, li, const_u32(0)});
    const std::uint32_t zero_label = id(), merge = id();
    op(body, OP_SELECTION_MERGE, {merge, 0});
    op(body, OP_BRANCH_CONDITIONAL, {first, zero_label, merge});
    label(zero_label);
    for (std::uint32_t g : shared) op(body, OP_STORE, {globals_vars_[g].var, null(m_.globals[g].type)});
    branch(merge);
    label(merge);
    op(body, OP_CONTROL_BARRIER, {const_u32(2), const_u32(2), const_u32(0x108)});
  }
  std::vector<std::uint32_t> call{type(f.result), id(), function_ids_[index]};
  call.insert(call.end(), args.begin(), args.end());
  op(body, OP_FUNCTION_CALL, call);
  const std::uint32_t result = call[1];
  auto write_output = [&](const Io& io, std::uint32_t value) {
    auto [v, ty] = io_var(io, false);
    if (io.builtin && *io.builtin == "sample_mask") {
      const std::uint32_t p = id();
      op(body, OP_ACCESS_CHAIN, {pointer(sc::OUTPUT, type_u32()), p, v, const_u32(0)});
      op(body, OP_STORE, {p, value});
      return;
    }
    (void)ty;
    op(body, OP_STORE, {v, value});
  };
  if (f.result && f.result->kind == TypeKind::Struct) {
    for (std::uint32_t k = 0; k < f.result->structure->members.size(); ++k) {
      const StructMember& m = f.result->structure->members[k];
      const std::uint32_t part = id();
      op(body, OP_COMPOSITE_EXTRACT, {type(m.type), part, result, k});
      write_output(Io{m.type, m.location, m.builtin, m.interpolation, m.invariant, m.blend_src}, part);
    }
  } else if (f.result && f.result->kind != TypeKind::Void) {
    write_output(Io{f.result, f.result_io.location, f.result_io.builtin, f.result_io.interpolation, f.result_io.invariant}, result);
  }
  op(body, OP_RETURN, {});
  const std::uint32_t wrapper = id();
  op(functions_, OP_FUNCTION, {type_void(), wrapper, 0, function_type(type_void(), {})});
  op(functions_, OP_LABEL, {entry});
  functions_.insert(functions_.end(), fn_vars_.begin(), fn_vars_.end());
  functions_.insert(functions_.end(), body.begin(), body.end());
  op(functions_, OP_FUNCTION_END, {});
  code_ = nullptr;

  const std::uint32_t model = f.stage == Stage::Vertex ? 0 : f.stage == Stage::Fragment ? 4 : 5;
  std::vector<std::uint32_t> ep{model, wrapper};
  string_operand(ep, f.name);
  ep.insert(ep.end(), interface.begin(), interface.end());
  op(entries_, OP_ENTRY_POINT, ep);
  if (f.stage == Stage::Fragment) {
    op(modes_, OP_EXECUTION_MODE, {wrapper, 7});  // OriginUpperLeft
    if (writes_depth) op(modes_, OP_EXECUTION_MODE, {wrapper, 12});  // DepthReplacing
  }
  if (f.stage == Stage::Compute) {
    auto size = workgroup_size(m_, f, override_values_);
    if (!size) unsupported("the workgroup size: " + size.error().message, f.span);
    op(modes_, OP_EXECUTION_MODE, {wrapper, 17, (*size)[0], (*size)[1], (*size)[2]});
  }
}

// ---- statements

void Writer::emit_stmt(StmtId id_) {
  if (terminated_) return;  // code after return/break/continue/discard is dead
  const Stmt& s = m_.stmts[id_];
  Words& w = *code_;
  switch (s.kind) {
    case StmtKind::Block:
      for (StmtId c : s.body) emit_stmt(c);
      break;
    case StmtKind::VarDecl: {
      const Local& l = fn_->locals[s.local];
      if (l.kind == Local::Kind::Var) {
        // Stored where declared, so a variable in a loop body starts afresh each iteration.
        const std::uint32_t var = function_variable(type(l.type));
        locals_[s.local] = var;
        op(w, OP_STORE, {var, l.init != NONE ? value(l.init) : null(l.type)});
      } else if (l.kind == Local::Kind::Let && specialize_ && global_pointer(l.type)) {
        // Kept with its path, in case it is passed to a function.
        GlobalPath path;
        path_ = &path;
        locals_[s.local] = value(l.init);
        path_ = nullptr;
        if (path.valid) let_paths_[s.local] = std::move(path);
      } else if (l.kind == Local::Kind::Let) {
        locals_[s.local] = value(l.init);
      }
      break;
    }
    case StmtKind::Assign: {
      const std::uint32_t target = address(s.lhs);
      const std::uint32_t v = value(s.rhs);
      op(w, OP_STORE, {target, v});
      break;
    }
    case StmtKind::CompoundAssign: {
      const Expr& target = m_.exprs[s.lhs];
      const std::uint32_t p = address(s.lhs);
      const std::uint32_t old = load(type(target.type), p);
      const Expr& rhs = m_.exprs[s.rhs];
      const Type* result = target.type;
      const std::uint32_t v = binary(s.op, target.type, old, rhs.type, value(s.rhs), result);
      op(w, OP_STORE, {p, v});
      break;
    }
    case StmtKind::Increment:
    case StmtKind::Decrement: {
      const Expr& target = m_.exprs[s.lhs];
      const std::uint32_t p = address(s.lhs);
      const std::uint32_t ty = type(target.type);
      const std::uint32_t old = load(ty, p);
      const std::uint32_t one = constant(target.type, Scalar{target.type->kind, 1, 0});
      const std::uint32_t r = id();
      op(w, s.kind == StmtKind::Increment ? OP_IADD : OP_ISUB, {ty, r, old, one});
      op(w, OP_STORE, {p, r});
      break;
    }
    case StmtKind::Phony: (void)value(s.rhs); break;
    case StmtKind::Call: (void)value(s.lhs); break;
    case StmtKind::Return:
      if (s.rhs == NONE) op(w, OP_RETURN, {});
      else op(w, OP_RETURN_VALUE, {value(s.rhs)});
      terminated_ = true;
      break;
    case StmtKind::Discard:
      op(w, OP_KILL, {});
      terminated_ = true;
      break;
    case StmtKind::ConstAssert: break;
    case StmtKind::If: {
      const std::uint32_t cond = value(s.rhs);
      const std::uint32_t then_label = id(), merge = id();
      const std::uint32_t else_label = s.else_block != NONE ? id() : merge;
      op(w, OP_SELECTION_MERGE, {merge, 0});
      op(w, OP_BRANCH_CONDITIONAL, {cond, then_label, else_label});
      terminated_ = true;
      label(then_label);
      emit_stmt(s.block);
      const bool then_ends = terminated_;
      branch(merge);
      bool else_ends = false;
      if (s.else_block != NONE) {
        label(else_label);
        emit_stmt(s.else_block);
        else_ends = terminated_;
        branch(merge);
      }
      label(merge);
      if (then_ends && else_ends) {
        op(w, OP_UNREACHABLE, {});
        terminated_ = true;
      }
      break;
    }
    case StmtKind::Switch: {
      const std::uint32_t selector = value(s.rhs);
      const std::uint32_t merge = id();
      std::vector<std::uint32_t> labels;
      std::uint32_t default_label = merge;
      std::vector<std::uint32_t> operands{selector, 0};
      for (const SwitchCase& c : s.cases) {
        const std::uint32_t l = id();
        labels.push_back(l);
        if (c.has_default) default_label = l;
        for (ExprId x : c.selectors) {
          operands.push_back(static_cast<std::uint32_t>(m_.exprs[x].value->parts[0].i));
          operands.push_back(l);
        }
      }
      operands[1] = default_label;
      op(w, OP_SELECTION_MERGE, {merge, 0});
      op(w, OP_SWITCH, operands);
      terminated_ = true;
      bool all_end = true;
      break_targets_.push_back(merge);
      for (std::size_t k = 0; k < s.cases.size(); ++k) {
        label(labels[k]);
        emit_stmt(s.cases[k].body);
        all_end = all_end && terminated_;
        branch(merge);
      }
      break_targets_.pop_back();
      label(merge);
      if (all_end) {
        op(w, OP_UNREACHABLE, {});
        terminated_ = true;
      }
      break;
    }
    case StmtKind::Loop:
    case StmtKind::For:
    case StmtKind::While: {
      if (s.kind == StmtKind::For && s.init != NONE) emit_stmt(s.init);
      const std::uint32_t header = id(), body = id(), cont = id(), merge = id();
      branch(header);
      label(header);
      op(w, OP_LOOP_MERGE, {merge, cont, 0});
      op(w, OP_BRANCH, {body});
      terminated_ = true;
      label(body);
      break_targets_.push_back(merge);
      continue_targets_.push_back(cont);
      continue_reached_.push_back(false);
      if (s.kind != StmtKind::Loop && s.rhs != NONE) {
        const std::uint32_t cond = value(s.rhs);
        const std::uint32_t go = id();
        op(w, OP_SELECTION_MERGE, {go, 0});
        op(w, OP_BRANCH_CONDITIONAL, {cond, go, merge});
        terminated_ = true;
        label(go);
      }
      emit_stmt(s.block);
      branch(cont);
      label(cont);
      // A body that always leaves never reaches its continuing part, whose
      // code may read lets the body never declared: only the back edge.
      const bool reached = continue_reached_.back();
      if (reached && s.kind == StmtKind::For && s.update != NONE) emit_stmt(s.update);
      bool broke = false;
      if (reached && s.kind == StmtKind::Loop && s.continuing != NONE) {
        const Stmt& c = m_.stmts[s.continuing];
        for (StmtId k : c.body) {
          const Stmt& inner = m_.stmts[k];
          if (inner.kind == StmtKind::BreakIf) {
            const std::uint32_t cond = value(inner.rhs);
            op(w, OP_BRANCH_CONDITIONAL, {cond, merge, header});
            terminated_ = true;
            broke = true;
          } else {
            emit_stmt(k);
          }
        }
      }
      if (!broke) branch(header);
      break_targets_.pop_back();
      continue_targets_.pop_back();
      continue_reached_.pop_back();
      label(merge);
      break;
    }
    case StmtKind::Break:
      branch(break_targets_.back());
      break;
    case StmtKind::Continue:
      branch(continue_targets_.back());
      break;
    case StmtKind::BreakIf: break;  // handled by the loop
  }
}

// ---- overrides

std::optional<ConstValue> Writer::override_value_of(ExprId e) {
  auto v = evaluate_override_expression(m_, e, override_values_);
  if (!v) unsupported("an override expression: " + v.error().message, m_.exprs[e].span);
  return *v;
}

std::uint32_t Writer::array_length(const Type* t) {
  if (t->count_expr == NONE && t->count_override == NONE) return t->count;
  std::optional<ConstValue> v = t->count_override != NONE ? override_values_[t->count_override] : override_value_of(t->count_expr);
  if (!v) unsupported("an array sized by an override without a value", Span{});
  const std::int64_t n = v->parts[0].i;
  if (n < 1 || n > 0xFFFFFFFFll) unsupported("an array sized " + std::to_string(n) + " by its overrides", Span{});
  return static_cast<std::uint32_t>(n);
}

// ---- the module

std::vector<std::uint32_t> Writer::run() {
  capability(cap::SHADER);
  glsl_ = id();
  // globals
  globals_vars_.assign(m_.globals.size(), GlobalVar{});
  overrides_.assign(m_.globals.size(), 0);
  std::uint32_t next_spec = 0;
  for (const Global& g : m_.globals) {
    if (g.is_override && g.override_id) next_spec = std::max(next_spec, *g.override_id + 1);
  }
  for (std::uint32_t i = 0; i < m_.globals.size(); ++i) {
    const Global& g = m_.globals[i];
    std::vector<std::uint32_t> name;
    if (g.is_override) {
      const Type* t = concrete(g.type);
      const std::uint32_t ty = type(t);
      const std::uint32_t r = id();
      // The pipeline's value; an override without one (which no pipeline
      // can run) holds zero.
      const Scalar v = override_values_[i] ? override_values_[i]->parts[0] : Scalar{t->kind, 0, 0};
      if (t->kind == TypeKind::Bool) {
        op(globals_, v.i != 0 ? OP_SPEC_CONSTANT_TRUE : OP_SPEC_CONSTANT_FALSE, {ty, r});
      } else {
        const std::uint32_t c = constant(t, v);
        // the constant's literal word: find it in the cache by re-deriving the bits
        std::uint32_t word = 0;
        for (const auto& [key, cid] : scalars_) {
          if (cid == c) word = static_cast<std::uint32_t>(key.second);
        }
        op(globals_, OP_SPEC_CONSTANT, {ty, r, word});
      }
      op(annotations_, OP_DECORATE, {r, deco::SPEC_ID, g.override_id ? *g.override_id : next_spec++});
      overrides_[i] = r;
      name = {r};
    } else {
      GlobalVar& gv = globals_vars_[i];
      gv.storage = storage_class(g.space);
      std::uint32_t ty = g.space == AddressSpace::Uniform ? uniform_type(g.type) : type(g.type);
      const bool buffer = g.space == AddressSpace::Uniform || g.space == AddressSpace::Storage;
      if (buffer) {
        // Only a structure ending in a runtime-sized array is the Block
        // itself (OpArrayLength needs it, and WGSL never nests one); every
        // other buffer type is wrapped, so a structure may serve as a
        // buffer and as a member elsewhere without clashing decorations.
        const bool direct = g.type->kind == TypeKind::Struct && !g.type->structure->members.empty() &&
                            g.type->structure->members.back().type->kind == TypeKind::Array &&
                            g.type->structure->members.back().type->count == 0;
        if (direct) {
          op(annotations_, OP_DECORATE, {ty, deco::BLOCK});
        } else {
          const std::uint32_t wrapper = id();
          op(globals_, OP_TYPE_STRUCT, {wrapper, ty});
          op(annotations_, OP_DECORATE, {wrapper, deco::BLOCK});
          op(annotations_, OP_MEMBER_DECORATE, {wrapper, 0, deco::OFFSET, 0});
          const Type* inner = g.type;
          while (inner->kind == TypeKind::Array) inner = inner->elem;
          if (inner->kind == TypeKind::Matrix) {
            op(annotations_, OP_MEMBER_DECORATE, {wrapper, 0, deco::COL_MAJOR});
            const Type* column = m_.types->vector(inner->elem, inner->rows);
            op(annotations_, OP_MEMBER_DECORATE, {wrapper, 0, deco::MATRIX_STRIDE, round_up(align_of(column), size_of(column))});
          }
          if (g.space == AddressSpace::Storage && g.access == Access::Read) {
            op(annotations_, OP_MEMBER_DECORATE, {wrapper, 0, deco::NON_WRITABLE});
          }
          ty = wrapper;
          gv.wrapped = true;
        }
        if (!gv.wrapped && g.space == AddressSpace::Storage && g.access == Access::Read) {
          for (std::uint32_t k = 0; k < g.type->structure->members.size(); ++k) {
            op(annotations_, OP_MEMBER_DECORATE, {ty, k, deco::NON_WRITABLE});
          }
        }
      }
      gv.var = id();
      std::uint32_t init = 0;
      if (g.space == AddressSpace::Private) {
        if (g.init == NONE) {
          init = null(g.type);
        } else if (m_.exprs[g.init].value) {
          init = const_value(*m_.exprs[g.init].value, g.type);
        } else if (const std::uint32_t c = constant_of(g.init)) {
          init = c;  // a matrix, array or structure of constants
        } else {
          auto v = override_value_of(g.init);
          if (!v || !(g.type->is_scalar() || g.type->kind == TypeKind::Vector)) {
            unsupported("a private variable initialised from an override without a value", g.span);
          }
          init = const_value(*v, g.type);
        }
      }
      if (init) op(globals_, OP_VARIABLE, {pointer(gv.storage, ty), gv.var, gv.storage, init});
      else op(globals_, OP_VARIABLE, {pointer(gv.storage, ty), gv.var, gv.storage});
      if (g.group) {
        op(annotations_, OP_DECORATE, {gv.var, deco::DESCRIPTOR_SET, *g.group});
        op(annotations_, OP_DECORATE, {gv.var, deco::BINDING, *g.binding});
      }
      name = {gv.var};
    }
    string_operand(name, g.name);
    op(debug_, OP_NAME, name);
  }
  function_ids_.clear();
  for (std::size_t i = 0; i < m_.functions.size(); ++i) function_ids_.push_back(id());
  bool any_entry = false;
  specialize_ = std::any_of(m_.functions.begin(), m_.functions.end(), [](const Function& f) { return f.stage != Stage::None; });
  for (std::uint32_t i = 0; i < m_.functions.size(); ++i) {
    if (!takes_global_pointers(m_.functions[i])) emit_function(i);
  }
  // Writing one may ask for more (it passes its pointers on).
  for (std::size_t q = 0; q < pending_.size(); ++q) {
    const Specialization spec = pending_[q];
    emit_function(spec.function, &spec);
  }
  bool entry_found = opt_.entry_point.empty();
  for (std::uint32_t i = 0; i < m_.functions.size(); ++i) {
    const Function& f = m_.functions[i];
    if (f.stage == Stage::None) continue;
    if (!opt_.entry_point.empty() && f.name != opt_.entry_point) continue;
    emit_entry_wrapper(i);
    any_entry = true;
    entry_found = true;
  }
  if (!entry_found) unsupported("entry point '" + opt_.entry_point + "': the module has no entry point of that name", Span{});
  if (!any_entry) {
    capability(cap::LINKAGE);
    for (std::uint32_t i = 0; i < m_.functions.size(); ++i) {
      std::vector<std::uint32_t> d{function_ids_[i], deco::LINKAGE_ATTRIBUTES};
      string_operand(d, m_.functions[i].name);
      d.push_back(0);  // Export
      op(annotations_, OP_DECORATE, d);
    }
  }
  // assemble
  std::vector<std::uint32_t> out{0x07230203u, 0x00010300u, 0x4B454C56u /* generator: ours */, next_id_, 0};
  for (std::uint32_t c : caps_) op(out, OP_CAPABILITY, {c});
  for (const std::string& e : extensions_) {
    std::vector<std::uint32_t> name;
    string_operand(name, e);
    op(out, 10 /* OpExtension */, name);
  }
  std::vector<std::uint32_t> import{glsl_};
  string_operand(import, "GLSL.std.450");
  op(out, OP_EXT_INST_IMPORT, import);
  op(out, OP_MEMORY_MODEL, {0, 1});
  out.insert(out.end(), entries_.begin(), entries_.end());
  out.insert(out.end(), modes_.begin(), modes_.end());
  out.insert(out.end(), debug_.begin(), debug_.end());
  out.insert(out.end(), annotations_.begin(), annotations_.end());
  out.insert(out.end(), globals_.begin(), globals_.end());
  out.insert(out.end(), functions_.begin(), functions_.end());
  out[3] = next_id_;
  return out;
}

}  // namespace kelvo::gpu_core::wgsl::spv

namespace kelvo::gpu_core::wgsl {

fw::Expected<std::vector<std::uint32_t>, Diagnostic> to_spirv(const Module& module, const SpirvOptions& options) {
  Diagnostic d;
  d.kind = DiagnosticKind::Generation;
  if (!module.validated) {
    d.message = "the module has not been validated";
    return fw::unexpected(d);
  }
  auto values = resolve_overrides(module, options.constants, false);
  if (!values) return fw::unexpected(values.error());
  try {
    spv::Writer w(module, options, std::move(*values));
    return w.run();
  } catch (spv::GenerationFailure& f) {
    d.message = "cannot generate SPIR-V for " + f.message;
    if (f.span.length != 0) {
      d.has_span = true;
      d.span = f.span;
      locate(d, module.source);
    }
    return fw::unexpected(d);
  }
}

}  // namespace kelvo::gpu_core::wgsl
