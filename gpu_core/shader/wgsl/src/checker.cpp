// Module-scope validation: declarations, types and their layout, entry
// points and device limits.

#include "checker.hpp"

#include "kelvo/gpu_core/wgsl/layout.hpp"

#include <algorithm>

#include "kelvo/gpu_core/wgsl/overrides.hpp"
#include <set>
#include <tuple>
#include <utility>

namespace kelvo::gpu_core::wgsl {

// Leaves by exception and never returns, so callers need no error path of their own. validate
// catches the CheckFailure and uses the span to fill in the line and column.
void fail_at(DiagnosticKind kind, std::string message, Span span) {
  Diagnostic d;
  d.kind = kind;
  d.message = std::move(message);
  d.has_span = true;
  d.span = span;
  throw CheckFailure{d};
}

namespace {

// Bounds the recursion of check_body: a body is refused when it would be the 65th one in progress
// at the same time.
constexpr int MAX_CALL_DEPTH = 64;

bool is_handle(const Type* t) {
  return t->kind == TypeKind::Sampler || t->kind == TypeKind::Texture || t->kind == TypeKind::BindingArray;
}

// A count of 0 marks a runtime-sized array. Override-sized arrays carry a default count of at
// least 1 and so do not match. The recursion ends because resolve_struct refuses a structure that
// contains itself.
bool contains_runtime_array(const Type* t) {
  if (t->kind == TypeKind::Array) return t->count == 0 || contains_runtime_array(t->elem);
  if (t->kind == TypeKind::Struct) {
    return std::any_of(t->structure->members.begin(), t->structure->members.end(),
                       [](const StructMember& m) { return contains_runtime_array(m.type); });
  }
  return false;
}

bool contains_atomic(const Type* t) {
  if (t->kind == TypeKind::Atomic) return true;
  if (t->kind == TypeKind::Array) return contains_atomic(t->elem);
  if (t->kind == TypeKind::Struct) {
    return std::any_of(t->structure->members.begin(), t->structure->members.end(),
                       [](const StructMember& m) { return contains_atomic(m.type); });
  }
  return false;
}

// A matrix whose columns are not 16 bytes apart and that the writer does
// not split into vec2 members: Vulkan's extended layout for uniform
// buffers refuses it unless the device has the standard layout for them.
// The writer splits matCx2<f32> members of structures (on a device without
// that layout); a whole buffer of one, arrays of them and f16 matrices stay.
const Type* narrow_matrix(const Type* t, bool member = false) {
  // Columns of mat3x2<f32> are 8 bytes apart, while those of mat3x3<f32> are padded to 16 and
  // pass. Any f16 matrix is caught, since even four f16 rows take just 8 bytes.
  if (t->kind == TypeKind::Matrix) {
    if (t->elem->kind == TypeKind::F16) return t;
    return t->rows == 2 && !member ? t : nullptr;
  }
  // The member flag falls back to false here, so an array of mat2x2<f32> is reported even when the
  // array itself is a structure member.
  if (t->kind == TypeKind::Array) return narrow_matrix(t->elem);
  if (t->kind == TypeKind::Struct) {
    for (const StructMember& m : t->structure->members) {
      if (const Type* found = narrow_matrix(m.type, true)) return found;
    }
  }
  return nullptr;
}

void check_uniform_layout(const Type* t, Span span, const std::string& where) {
  if (auto problem = uniform_layout_problem(t, where)) invalid(*problem, span);
}

}  // namespace

// Checks the expression itself, so callers need not do so first. The range test runs on 64 bits
// before the cast: -1 is reported as -1 instead of wrapping to 4294967295. With positive set, 0 is
// refused too.
std::uint32_t Checker::const_u32(ExprId id, const char* what, bool positive) {
  check_expr(id);
  const Expr& e = m_.exprs[id];
  if (!e.value || e.value->parts.size() != 1 || !e.type->is_integer_scalar()) {
    invalid(std::string(what) + " must be a constant integer", e.span);
  }
  const std::int64_t v = e.value->parts[0].i;
  if (v < (positive ? 1 : 0) || v > 0xFFFFFFFFll) {
    invalid(std::string(what) + " must be " + (positive ? "positive" : "non-negative") + ", found " + std::to_string(v),
            e.span);
  }
  return static_cast<std::uint32_t>(v);
}

// Walks the tree and reads the type, value and ref fields, so check_expr must have run on it. A
// folded value settles the question at once. Reads of variables, calls of user functions and
// expression kinds not listed here make the whole expression fail.
bool Checker::is_override_expr(ExprId id) const {
  const Expr& e = m_.exprs[id];
  if (e.is_ref) return false;
  if (e.value) return true;
  switch (e.kind) {
    case ExprKind::Literal: return true;
    case ExprKind::Ident: return e.ref == RefKind::Override || (e.ref == RefKind::Const && !e.local_const);
    case ExprKind::Unary: return e.op != Op::AddressOf && e.op != Op::Deref && is_override_expr(e.args[0]);
    case ExprKind::Binary: return is_override_expr(e.args[0]) && is_override_expr(e.args[1]);
    case ExprKind::Call:
      if (e.ref != RefKind::Builtin && e.ref != RefKind::TypeCtor) return false;
      for (ExprId a : e.args) {
        if (!is_override_expr(a)) return false;
      }
      return true;
    default: return false;
  }
}

// Evaluates with no override value supplied, so the defaults written in the source decide. An
// evaluation error is thrown as a CheckFailure, while an empty result is passed on and
// count_from_default turns it into 1.
std::optional<ConstValue> Checker::default_value(ExprId id) {
  auto v = evaluate_override_expression(m_, id, OverrideValues(m_.globals.size()));
  if (!v) throw CheckFailure{v.error()};
  return *v;
}

// Names declared in the module are looked up before the predeclared ones and hide them. Structures
// and aliases are resolved on demand, so a type may be used above its declaration. The function
// either returns a type or throws, never null.
const Type* Checker::resolve_type(const TypeExpr& te) {
  auto found = module_scope_.find(te.name);
  if (found != module_scope_.end()) {
    const Symbol s = found->second;
    if (!te.args.empty()) invalid("'" + te.name + "' does not take template arguments", te.span);
    if (s.kind == DeclRef::Kind::Struct) {
      resolve_struct(s.index);
      return m_.structs[s.index].type;
    }
    if (s.kind == DeclRef::Kind::Alias) {
      resolve_alias(s.index);
      return m_.aliases[s.index].type;
    }
    invalid("'" + te.name + "' is not a type", te.span);
  }
  const std::string& n = te.name;
  auto type_arg = [&](std::size_t i) -> const Type* {
    if (i >= te.args.size() || !te.args[i].type) invalid("'" + n + "' needs a type argument", te.span);
    return resolve_type(*te.args[i].type);
  };
  // Words such as read_write or rgba8unorm arrive as type expressions. Just their name is taken,
  // without resolving it, since no type of that name need exist.
  auto word_arg = [&](std::size_t i) -> std::string {
    if (i >= te.args.size() || !te.args[i].type || !te.args[i].type->args.empty()) {
      invalid("'" + n + "' needs a word argument", te.span);
    }
    return te.args[i].type->name;
  };
  // An override-sized count: the length the defaults give (1 without
  // one), and the expression or override the pipeline's value comes from.
  struct OverrideCount {
    std::uint32_t default_count = 1;
    std::uint32_t expr = NONE;
    std::uint32_t global = NONE;
  };
  // Second result of count_arg, set when the length depends on an override. The array case reads
  // it after the call to choose between a plain and an override-sized array.
  std::optional<OverrideCount> override_count;
  auto count_from_default = [&](std::optional<ConstValue> v, Span span) -> std::uint32_t {
    if (!v) return 1;
    if (v->parts.size() != 1 || v->parts[0].i < 1 || v->parts[0].i > 0xFFFFFFFFll) {
      invalid("an array count must be a positive integer", span);
    }
    return static_cast<std::uint32_t>(v->parts[0].i);
  };
  // The count arrives in one of two forms: as an expression, or as a bare name held in a type
  // expression. Either way the number returned is between 1 and 4294967295, which leaves 0 free to
  // mean runtime-sized.
  auto count_arg = [&](std::size_t i) -> std::uint32_t {
    const TemplateArg& a = te.args[i];
    if (a.expr != NONE) {
      check_expr(a.expr);
      const Expr& e = m_.exprs[a.expr];
      // This test comes before const_u32, which would refuse an override expression for having no
      // constant value.
      if (!e.value && is_override_expr(a.expr) && e.type->is_integer_scalar()) {
        if (!override_counts_allowed_) invalid("only a workgroup variable's array may be sized by an override", e.span);
        override_count = OverrideCount{count_from_default(default_value(a.expr), e.span), a.expr, NONE};
        return override_count->default_count;
      }
      return const_u32(a.expr, "an array count", true);
    }
    // A bare name: a constant (of the function first) or an override used as a count.
    if (fn_ && a.type->args.empty()) {
      for (auto it = fn_->scopes.rbegin(); it != fn_->scopes.rend(); ++it) {
        auto local = it->names.find(a.type->name);
        if (local == it->names.end()) continue;
        if (local->second.first != RefKind::Const) invalid("'" + a.type->name + "' is not a constant array count", a.type->span);
        const Local& l = m_.functions[fn_->index].locals[local->second.second];
        const auto& v = m_.exprs[l.init].value;
        if (!v || v->parts.size() != 1 || !l.type->is_integer_scalar() || v->parts[0].i < 1 || v->parts[0].i > 0xFFFFFFFFll) {
          invalid("an array count must be a positive constant integer", a.type->span);
        }
        return static_cast<std::uint32_t>(v->parts[0].i);
      }
    }
    auto found = module_scope_.find(a.type->name);
    if (found != module_scope_.end() && found->second.kind == DeclRef::Kind::Global && a.type->args.empty() &&
        m_.globals[found->second.index].is_override) {
      // The flag has to be tested before resolve_global runs, because that function leaves it
      // false.
      if (!override_counts_allowed_) invalid("only a workgroup variable's array may be sized by an override", a.type->span);
      const std::uint32_t g = found->second.index;
      resolve_global(g);
      if (!m_.globals[g].type->is_integer_scalar()) invalid("an array count must be an integer", a.type->span);
      const ExprId init = m_.globals[g].init;
      override_count = OverrideCount{count_from_default(init != NONE ? default_value(init) : std::nullopt, a.type->span), NONE, g};
      return override_count->default_count;
    }
    if (found == module_scope_.end() || found->second.kind != DeclRef::Kind::Const || !a.type->args.empty()) {
      invalid("'" + a.type->name + "' is not a constant array count", a.type->span);
    }
    // Resolving first lets the constant be declared further down the source; its type and value
    // are not filled in until then.
    resolve_const(found->second.index);
    const ConstDecl& c = m_.consts[found->second.index];
    if (!c.value || c.value->parts.size() != 1 || !c.type->is_integer_scalar() || c.value->parts[0].i < 1 ||
        c.value->parts[0].i > 0xFFFFFFFFll) {
      invalid("an array count must be a positive constant integer", a.type->span);
    }
    return static_cast<std::uint32_t>(c.value->parts[0].i);
  };
  // Used for the element of vecN<T>. Abstract scalars and non-scalars are refused, and bool passes
  // because the name begins with "vec".
  auto scalar_of = [&](const Type* t) {
    if (!t->is_scalar() || t->kind == TypeKind::Bool || t->is_abstract()) {
      if (!(t->kind == TypeKind::Bool && (n.rfind("vec", 0) == 0)))
        invalid("'" + n + "' cannot hold '" + type_name(t) + "'", te.span);
    }
    if (t->kind == TypeKind::F16 && !caps_.shader_f16) invalid("f16 needs 'enable f16'", te.span);
    return t;
  };
  if (n == "bool") return t_.boolean();
  if (n == "i32") return t_.i32();
  if (n == "u32") return t_.u32();
  if (n == "f32") return t_.f32();
  if (n == "f16") {
    // Looking for the enable is enough here: run refuses 'enable f16' on a device without the
    // feature before it resolves any type.
    if (std::find(m_.enables.begin(), m_.enables.end(), "f16") == m_.enables.end()) {
      invalid("the f16 type needs 'enable f16;'", te.span);
    }
    return t_.f16();
  }
  // The third digit character gives the width, so "vec3" yields '3' - '0' = 3. A name such as vec5
  // matches none of these branches and ends as an unknown type.
  if (n.size() == 4 && n.rfind("vec", 0) == 0 && n[3] >= '2' && n[3] <= '4') {
    return t_.vector(scalar_of(type_arg(0)), static_cast<std::uint32_t>(n[3] - '0'));
  }
  if (n.size() == 5 && n.rfind("vec", 0) == 0 && n[3] >= '2' && n[3] <= '4' && te.args.empty()) {
    // An unknown suffix leaves s null, which skips both tests below and falls through to the
    // unknown type error.
    const Type* s = n[4] == 'f' ? t_.f32() : n[4] == 'i' ? t_.i32() : n[4] == 'u' ? t_.u32() : n[4] == 'h' ? t_.f16() : nullptr;
    if (s == t_.f16() && std::find(m_.enables.begin(), m_.enables.end(), "f16") == m_.enables.end()) {
      invalid("the f16 type needs 'enable f16;'", te.span);
    }
    if (s) return t_.vector(s, static_cast<std::uint32_t>(n[3] - '0'));
  }
  // In "mat4x3f" the character at 3 gives 4 columns and the one at 5 gives 3 rows. Six characters
  // take the scalar from a template argument, and a seventh must be f or h without arguments.
  if ((n.size() == 6 || n.size() == 7) && n.rfind("mat", 0) == 0 && n[4] == 'x' && n[3] >= '2' && n[3] <= '4' &&
      n[5] >= '2' && n[5] <= '4') {
    const auto c = static_cast<std::uint32_t>(n[3] - '0');
    const auto r = static_cast<std::uint32_t>(n[5] - '0');
    const Type* s = nullptr;
    if (n.size() == 6) s = type_arg(0);
    else if (n[6] == 'f' && te.args.empty()) s = t_.f32();
    else if (n[6] == 'h' && te.args.empty()) s = t_.f16();
    if (s) {
      if (!s->is_float_scalar() || s->is_abstract()) invalid("matrices hold f32 or f16, not '" + type_name(s) + "'", te.span);
      return t_.matrix(s, c, r);
    }
  }
  if (n == "array") {
    // Only the outermost array of a workgroup variable may be override-sized.
    const bool outermost_may_use_overrides = override_counts_allowed_;
    // The flag is off while the element type resolves, so array<array<f32, N>, 4> with an override
    // N is refused. It must be restored before count_arg runs, which reads it for the outer count.
    override_counts_allowed_ = false;
    const Type* e = type_arg(0);
    override_counts_allowed_ = outermost_may_use_overrides;
    if (e->kind == TypeKind::Array && e->count == 0) invalid("an array element cannot be a runtime-sized array", te.span);
    // Atomics, and arrays or structures of them, are elements too (not constructible, still storable in place).
    if (!e->constructible() && !contains_atomic(e) && !(e->kind == TypeKind::Struct)) {
      invalid("'" + type_name(e) + "' cannot be an array element", te.span);
    }
    if (e->kind == TypeKind::Struct && contains_runtime_array(e)) {
      invalid("an array element cannot hold a runtime-sized array", te.span);
    }
    if (te.args.size() > 2) invalid("array takes an element type and a count", te.span);
    // A missing count becomes 0, the mark of a runtime-sized array.
    const std::uint32_t count = te.args.size() == 2 ? count_arg(1) : 0;
    if (override_count) return t_.override_array(e, count, override_count->expr, override_count->global);
    return t_.array(e, count);
  }
  if (n == "atomic") {
    const Type* e = type_arg(0);
    // Scalar types are compared by pointer, here and elsewhere, so they must come from the type
    // table t_ and not be built separately.
    if (e != t_.i32() && e != t_.u32()) invalid("atomic holds i32 or u32, not '" + type_name(e) + "'", te.span);
    return t_.atomic(e);
  }
  if (n == "ptr") {
    const std::string space = word_arg(0);
    AddressSpace as{};
    if (space == "function") as = AddressSpace::Function;
    else if (space == "private") as = AddressSpace::Private;
    else if (space == "workgroup") as = AddressSpace::Workgroup;
    else if (space == "uniform") as = AddressSpace::Uniform;
    else if (space == "storage") as = AddressSpace::Storage;
    else invalid("unknown address space '" + space + "'", te.span);
    const Type* e = type_arg(1);
    // Uniform and storage pointers default to read, the other spaces to read_write. A third
    // argument can change this for storage alone.
    Access acc = as == AddressSpace::Uniform || as == AddressSpace::Storage ? Access::Read : Access::ReadWrite;
    if (te.args.size() == 3) {
      const std::string a = word_arg(2);
      if (as != AddressSpace::Storage) invalid("only storage pointers take an access mode", te.span);
      // The last arm is a comma expression: invalid throws, and the Access::Read after it merely
      // gives the conditional an operand of the right type.
      acc = a == "read" ? Access::Read : a == "read_write" ? Access::ReadWrite : a == "write" ? Access::Write
                                                                                           : (invalid("unknown access mode '" + a + "'", te.span), Access::Read);
    }
    return t_.pointer(as, e, acc);
  }
  if (n == "sampler") return t_.sampler(false);
  if (n == "sampler_comparison") return t_.sampler(true);
  if (n == "binding_array") {
    // Reported as a missing feature rather than as invalid source, so the diagnostic's kind tells
    // the caller that a device with more features could take this shader.
    if (!caps_.binding_arrays) fail_at(DiagnosticKind::MissingFeatures, "binding_array needs the binding-array feature", te.span);
    const Type* e = type_arg(0);
    if (!is_handle(e) && e->kind != TypeKind::Struct) invalid("binding_array holds textures, samplers or buffers", te.span);
    return t_.binding_array(e, te.args.size() == 2 ? count_arg(1) : 0);
  }
  if (n == "texture_external") {
    // Video frames as textures: the GPU API has no external textures to bind.
    fail_at(DiagnosticKind::MissingFeatures, "texture_external is not supported by this device", te.span);
  }
  if (n.rfind("texture_", 0) == 0) {
    struct Dim {
      const char* suffix;
      TextureDim dim;
    };
    static constexpr Dim DIMS[] = {{"1d", TextureDim::D1},     {"2d", TextureDim::D2},     {"2d_array", TextureDim::D2Array},
                                   {"3d", TextureDim::D3},     {"cube", TextureDim::Cube}, {"cube_array", TextureDim::CubeArray}};
    // Compares the whole remainder, so "2d" does not match "2d_array". When nothing matches, out
    // stays empty, and the callers take that as an unknown type.
    auto dim_of = [&](std::string_view rest, std::optional<TextureDim>& out) {
      for (const Dim& d : DIMS) {
        if (rest == d.suffix) out = d.dim;
      }
    };
    std::optional<TextureDim> dim;
    std::string_view rest(n);
    // Drops the 8 characters of "texture_". The branches below cut their own prefix in the same
    // way, 8 for "storage_" and 6 for "depth_".
    rest.remove_prefix(8);
    auto sampled_type = [&]() {
      const Type* s = type_arg(0);
      if (s != t_.f32() && s != t_.i32() && s != t_.u32()) invalid("textures hold f32, i32 or u32 texels", te.span);
      return s;
    };
    if (rest.rfind("storage_", 0) == 0) {
      dim_of(rest.substr(8), dim);
      // Storage textures have no cube forms, so texture_storage_cube is treated like a misspelt
      // name.
      if (!dim || *dim == TextureDim::Cube || *dim == TextureDim::CubeArray) invalid("unknown type '" + n + "'", te.span);
      const std::string f = word_arg(0);
      const auto format = texel_format_named(f);
      if (!format) invalid("unknown texel format '" + f + "'", te.span);
      const std::string a = word_arg(1);
      const Access acc = a == "read" ? Access::Read : a == "write" ? Access::Write : a == "read_write" ? Access::ReadWrite
                                                                                                     : (invalid("unknown access mode '" + a + "'", te.span), Access::Read);
      if (tier1_format(*format) && !caps_.texture_formats_tier1) {
        fail_at(DiagnosticKind::MissingFeatures,
                "storage texel format '" + f + "' needs the device feature texture_formats_tier1", te.span);
      }
      if (*format == TexelFormat::Bgra8Unorm && acc != Access::Write && !caps_.storage_image_read_without_format) {
        // SPIR-V has no bgra8 image format: reading one needs a device that
        // reads storage images without a declared format.
        fail_at(DiagnosticKind::MissingFeatures,
                "reading a bgra8unorm storage texture needs the device feature storage_image_read_without_format",
                te.span);
      }
      // The shader-side channel type is read off the format's name: rgba8uint contains "uint" and
      // gives u32, rgba8sint gives i32, and rgba8unorm contains neither and stays f32.
      const Type* channel = t_.f32();
      const std::string fs(texel_format_name(*format));
      if (fs.find("uint") != std::string::npos) channel = t_.u32();
      else if (fs.find("sint") != std::string::npos) channel = t_.i32();
      return t_.texture(TextureClass::Storage, *dim, channel, *format, acc);
    }
    // Must be tested before the plain "depth_" prefix, which also matches these names and would
    // then find no dimension called "multisampled_2d".
    if (rest.rfind("depth_multisampled_", 0) == 0) {
      if (rest != "depth_multisampled_2d") invalid("unknown type '" + n + "'", te.span);
      return t_.texture(TextureClass::DepthMultisampled, TextureDim::D2, t_.f32(), {}, Access::Read);
    }
    if (rest.rfind("depth_", 0) == 0) {
      dim_of(rest.substr(6), dim);
      // Depth textures exist as 2d, 2d_array, cube and cube_array, so 1d and 3d are refused.
      if (!dim || *dim == TextureDim::D1 || *dim == TextureDim::D3) invalid("unknown type '" + n + "'", te.span);
      return t_.texture(TextureClass::Depth, *dim, t_.f32(), {}, Access::Read);
    }
    if (rest == "multisampled_2d") return t_.texture(TextureClass::Multisampled, TextureDim::D2, sampled_type(), {}, Access::Read);
    dim_of(rest, dim);
    if (dim) return t_.texture(TextureClass::Sampled, *dim, sampled_type(), {}, Access::Read);
  }
  invalid("unknown type '" + n + "'", te.span);
}

void Checker::resolve_alias(std::uint32_t i) {
  Alias& a = m_.aliases[i];
  if (alias_state_[i] == State::Done) return;
  if (alias_state_[i] == State::Busy) invalid("'" + a.name + "' is declared in terms of itself", a.span);
  alias_state_[i] = State::Busy;
  // The resolved type is stored and shared by all uses of the alias, so it cannot depend on
  // whether the first use was a workgroup variable.
  const bool outer = std::exchange(override_counts_allowed_, false);
  a.type = resolve_type(*a.declared);
  override_counts_allowed_ = outer;
  alias_state_[i] = State::Done;
}

// Lays out the members in order and publishes the type at the end, so s.type is not usable while
// the state is Busy. Reaching a Busy structure again means it contains itself, directly or through
// arrays, aliases or other structures.
void Checker::resolve_struct(std::uint32_t i) {
  StructDecl& s = m_.structs[i];
  if (struct_state_[i] == State::Done) return;
  if (struct_state_[i] == State::Busy) invalid("structure '" + s.name + "' contains itself", s.span);
  struct_state_[i] = State::Busy;
  const bool outer = std::exchange(override_counts_allowed_, false);
  if (s.members.empty()) invalid("structure '" + s.name + "' has no members", s.span);
  auto info = std::make_unique<StructInfo>();
  info->name = s.name;
  StructPlacer placer;
  std::set<std::string> names;
  for (std::size_t k = 0; k < s.members.size(); ++k) {
    // Runs before the location and blend source are copied into the member below; until then they
    // are still unevaluated expressions.
    resolve_io(s.members[k].io);
    const StructDecl::Member& d = s.members[k];
    if (!names.insert(d.name).second) invalid("member '" + d.name + "' is declared more than once", d.span);
    StructMember mem;
    mem.name = d.name;
    mem.type = resolve_type(*d.declared);
    // Its length is not known from the type, so a member after it would have no fixed offset.
    if (mem.type->kind == TypeKind::Array && mem.type->count == 0 && k + 1 != s.members.size()) {
      invalid("a runtime-sized array must be the last member of a structure", d.span);
    }
    if (is_handle(mem.type) || mem.type->kind == TypeKind::Pointer || mem.type->kind == TypeKind::Void) {
      invalid("'" + type_name(mem.type) + "' cannot be a structure member", d.span);
    }
    if (mem.type->kind == TypeKind::Struct && contains_runtime_array(mem.type)) {
      invalid("a structure holding a runtime-sized array cannot be a member", d.span);
    }
    mem.align = align_of(mem.type);
    mem.size = size_of(mem.type);
    if (d.align_expr != NONE) {
      const std::uint32_t a = const_u32(d.align_expr, "@align", true);
      // A power of two shares no bit with the number below it: 16 & 15 is 0, while 12 & 11 is 8
      // and is refused.
      if ((a & (a - 1)) != 0) invalid("@align must be a power of two", m_.exprs[d.align_expr].span);
      mem.align = a;
    }
    if (d.size_expr != NONE) {
      const std::uint32_t sz = const_u32(d.size_expr, "@size", true);
      // The attribute can add padding but not cut into the value: a vec3<f32> of 12 bytes accepts
      // @size(16) and refuses @size(8).
      if (sz < mem.size) {
        invalid("@size(" + std::to_string(sz) + ") is smaller than the member's size of " + std::to_string(mem.size),
                m_.exprs[d.size_expr].span);
      }
      mem.size = sz;
    }
    mem.location = d.io.location;
    mem.builtin = d.io.builtin;
    mem.interpolation = d.io.interpolation;
    mem.invariant = d.io.invariant;
    mem.blend_src = d.io.blend_src;
    // The placer carries the running end and the largest alignment, so members must be placed in
    // declaration order. By WGSL's rules an f32 followed by a vec3<f32> gets offsets 0 and 16, and
    // the structure's size is 32. An empty offset means the size ran out of range.
    const auto offset = placer.place(mem.align, mem.size);
    if (!offset) invalid("structure '" + s.name + "' is too large", d.span);
    mem.offset = *offset;
    info->members.push_back(std::move(mem));
  }
  info->align = placer.align();
  info->size = placer.size();
  s.type = t_.structure(std::move(info));
  override_counts_allowed_ = outer;
  struct_state_[i] = State::Done;
}

void Checker::resolve_const(std::uint32_t i) {
  ConstDecl& c = m_.consts[i];
  if (const_state_[i] == State::Done) return;
  if (const_state_[i] == State::Busy) invalid("'" + c.name + "' is declared in terms of itself", c.span);
  const_state_[i] = State::Busy;
  // The resolution may start in the middle of a function body, so the current function is put
  // aside and restored at the end.
  FnState* saved = fn_;
  fn_ = nullptr;  // module-scope initialisers see only module scope
  check_expr(c.init);
  const Expr& init = m_.exprs[c.init];
  // A scalar or vector must have a folded value by now. Matrices, arrays and structures may lack
  // one and are accepted without it.
  if (init.is_ref || init.ref == RefKind::Override ||
      (!init.value && !(init.type->kind == TypeKind::Matrix || init.type->kind == TypeKind::Array ||
                        init.type->kind == TypeKind::Struct))) {
    invalid("the initialiser of const '" + c.name + "' is not a constant expression", init.span);
  }
  if (c.declared) {
    c.type = resolve_type(*c.declared);
    convert(c.init, c.type);
  } else {
    c.type = init.type;
    // A constant with a value keeps its abstract type, so const N = 3 can serve as an i32 in one
    // place and an f32 in another. Without a value it is made concrete here.
    if (!init.value && c.type->is_abstract()) {
      concretize(c.init);
      c.type = m_.exprs[c.init].type;
    }
  }
  // Read after the conversion, so that the stored value agrees with c.type.
  c.value = m_.exprs[c.init].value;
  fn_ = saved;
  const_state_[i] = State::Done;
}

// Fills in type, address space, access and binding, then checks the type against the space.
// Overrides share this path and the Global record, but are scalars and take no binding checks
// here.
void Checker::resolve_global(std::uint32_t i) {
  Global& g = m_.globals[i];
  if (global_state_[i] == State::Done) return;
  if (global_state_[i] == State::Busy) invalid("'" + g.name + "' is declared in terms of itself", g.span);
  global_state_[i] = State::Busy;
  FnState* saved = fn_;
  fn_ = nullptr;
  // Opened for the declared type of a workgroup variable and closed again before any initialiser
  // or attribute is checked, so array types written there cannot be sized by an override.
  override_counts_allowed_ = !g.is_override && g.space_written == AddressSpace::Workgroup;
  const Type* declared = g.declared ? resolve_type(*g.declared) : nullptr;
  override_counts_allowed_ = false;
  if (g.is_override) {
    if (g.init != NONE) {
      check_expr(g.init);
      const Expr& init = m_.exprs[g.init];
      if (!is_override_expr(g.init)) {
        invalid("the initialiser of override '" + g.name + "' must be a constant or override expression", init.span);
      }
      // A declared type wins and the initialiser converts to it. Without one the initialiser
      // becomes concrete, so override n = 3 has type i32.
      if (declared) convert(g.init, declared);
      else concretize(g.init);
    }
    g.type = declared ? declared : g.init != NONE ? m_.exprs[g.init].type : nullptr;
    if (!g.type) invalid("override '" + g.name + "' needs a type or an initialiser", g.span);
    if (!g.type->is_scalar() || g.type->is_abstract()) invalid("override '" + g.name + "' must be a scalar", g.span);
    if (g.id_expr != NONE) g.override_id = const_u32(g.id_expr, "@id", false);
    g.space = AddressSpace::Private;
    g.access = Access::Read;
  } else {
    if (g.init != NONE) {
      check_expr(g.init);
      if (declared) convert(g.init, declared);
      else concretize(g.init);
      const Expr& init = m_.exprs[g.init];
      if (!init.value && !is_override_expr(g.init) && init.kind != ExprKind::Call) {
        invalid("a module-scope variable's initialiser must be a constant or override expression", init.span);
      }
    }
    g.type = declared ? declared : g.init != NONE ? m_.exprs[g.init].type : nullptr;
    if (!g.type) invalid("variable '" + g.name + "' needs a type", g.span);
    // Textures, samplers and binding arrays get their space from the type, so writing one is an
    // error; the remaining variables must name theirs.
    if (is_handle(g.type)) {
      if (g.space_written) invalid("textures and samplers take no address space", g.span);
      g.space = AddressSpace::Handle;
      g.access = Access::Read;
    } else {
      if (!g.space_written) invalid("module-scope variable '" + g.name + "' needs an address space", g.span);
      g.space = *g.space_written;
      if (g.space == AddressSpace::Function) invalid("module-scope variables cannot be in the function address space", g.span);
      // Storage is read-only unless the source says otherwise, and the access mode can be written
      // for storage alone.
      g.access = g.space == AddressSpace::Storage || g.space == AddressSpace::Uniform ? Access::Read : Access::ReadWrite;
      if (g.access_written) {
        if (g.space != AddressSpace::Storage) invalid("only storage variables take an access mode", g.span);
        if (*g.access_written == Access::Write) invalid("storage variables are read or read_write", g.span);
        g.access = *g.access_written;
      }
    }
    const bool resource = g.space == AddressSpace::Uniform || g.space == AddressSpace::Storage || g.space == AddressSpace::Handle;
    if (resource) {
      if (g.group_expr == NONE || g.binding_expr == NONE) {
        invalid("resource variable '" + g.name + "' needs @group and @binding", g.span);
      }
      if (g.init != NONE) invalid("resource variables cannot have an initialiser", g.span);
      g.group = const_u32(g.group_expr, "@group", false);
      g.binding = const_u32(g.binding_expr, "@binding", false);
      // The index counts from 0, so one equal to the limit is already too high: a limit of 4
      // allows groups 0 to 3. The binding check below works the same way but reports a different
      // kind.
      if (*g.group >= caps_.max_bind_groups) {
        fail_at(DiagnosticKind::BindGroupLimit,
                "Shader global resource uses bind group index " + std::to_string(*g.group) +
                    ", which exceeds the device limit of " + std::to_string(caps_.max_bind_groups),
                m_.exprs[g.group_expr].span);
      }
      if (*g.binding >= caps_.max_bindings_per_bind_group) {
        fail_at(DiagnosticKind::LimitExceeded,
                "binding " + std::to_string(*g.binding) + " exceeds the device limit of " +
                    std::to_string(caps_.max_bindings_per_bind_group) + " bindings per group",
                m_.exprs[g.binding_expr].span);
      }
    } else if (g.group_expr != NONE || g.binding_expr != NONE) {
      invalid("only resource variables take @group and @binding", g.span);
    }
    const Type* store = g.type->kind == TypeKind::BindingArray ? g.type->elem : g.type;
    switch (g.space) {
      case AddressSpace::Uniform:
      case AddressSpace::Storage: {
        if (!store->host_shareable()) {
          invalid("type '" + type_name(store) + "' cannot be used in address space '" + address_space_name(g.space) +
                      "' because it is not host-shareable",
                  g.span);
        }
        if (g.space == AddressSpace::Uniform) {
          if (contains_runtime_array(store)) invalid("uniform buffers cannot hold runtime-sized arrays", g.span);
          if (contains_atomic(store)) invalid("uniform buffers cannot hold atomics", g.span);
          // The standard layout for uniform buffers is the storage layout:
          // the 16-byte rules of uniform buffers hold only without it.
          if (!caps_.uniform_buffer_standard_layout) check_uniform_layout(store, g.span, "'" + g.name + "'");
          // Runs after the general layout check, so a buffer that breaks both rules gets that
          // message first. With the standard layout neither check applies.
          if (const Type* m = narrow_matrix(store); m && !caps_.uniform_buffer_standard_layout) {
            fail_at(DiagnosticKind::MissingFeatures,
                    "uniform buffer '" + g.name + "' holds '" + type_name(m) +
                        "', whose columns are less than 16 bytes apart: that needs the device feature "
                        "uniform_buffer_standard_layout (or a storage buffer)",
                    g.span);
          }
        } else if (contains_atomic(store) && g.access != Access::ReadWrite) {
          invalid("atomics in storage buffers need read_write access", g.span);
        }
        break;
      }
      case AddressSpace::Workgroup:
        if (g.init != NONE) invalid("workgroup variables cannot have an initialiser", g.span);
        // Override-sized arrays pass, since their default count is not 0.
        if (contains_runtime_array(g.type)) invalid("workgroup variables cannot be runtime-sized", g.span);
        break;
      case AddressSpace::Private:
        if (contains_runtime_array(g.type) || contains_atomic(g.type) || !g.type->constructible()) {
          invalid("type '" + type_name(g.type) + "' cannot be used in address space 'private'", g.span);
        }
        break;
      case AddressSpace::Handle:
      case AddressSpace::Function: break;
    }
  }
  // count_arg can call this function while a body is being checked, so the caller's function state
  // has to come back.
  fn_ = saved;
  global_state_[i] = State::Done;
}

// Turns the attribute expressions into numbers; an absent attribute leaves its field untouched.
// Locals are hidden because a structure may be resolved from inside a function body.
void Checker::resolve_io(IoAttrs& io) {
  FnState* saved = std::exchange(fn_, nullptr);  // module-scope constants only
  if (io.location_expr != NONE) io.location = const_u32(io.location_expr, "@location", false);
  if (io.blend_src_expr != NONE) io.blend_src = const_u32(io.blend_src_expr, "@blend_src", false);
  fn_ = saved;
}

void Checker::resolve_signature(std::uint32_t i) {
  if (sig_state_[i] == State::Done) return;
  // Marked Done on entry and without a Busy state, so a second call returns at once, even one made
  // while the first is still running.
  sig_state_[i] = State::Done;
  Function& f = m_.functions[i];
  std::set<std::string> names;
  resolve_io(f.result_io);
  for (Param& p : f.params) {
    resolve_io(p.io);
    if (!names.insert(p.name).second) invalid("parameter '" + p.name + "' is declared more than once", p.span);
    p.type = resolve_type(*p.declared);
    // Parameters may be pointers or handles as well as constructible values. Results, checked
    // below, must be constructible, so a function cannot return a pointer or a texture.
    const bool ok = p.type->constructible() || p.type->kind == TypeKind::Pointer || is_handle(p.type);
    if (!ok) invalid("type '" + type_name(p.type) + "' cannot be a parameter", p.span);
  }
  if (f.params.size() > 255) invalid("'" + f.name + "' has " + std::to_string(f.params.size()) + " parameters; at most 255 are allowed", f.span);
  f.result = f.result_declared ? resolve_type(*f.result_declared) : t_.void_type();
  if (f.result != t_.void_type() && !f.result->constructible()) {
    invalid("type '" + type_name(f.result) + "' cannot be returned", f.result_declared->span);
  }
}

// Checks one body and gathers what it uses, including what its callees use. The state Busy on
// entry means that the call chain came back to this function, which is how recursion is found.
void Checker::check_body(std::uint32_t i) {
  Function& f = m_.functions[i];
  if (body_state_[i] == State::Done) return;
  if (body_state_[i] == State::Busy) invalid("recursion is not allowed: '" + f.name + "' calls itself", f.span);
  if (++call_depth_ > MAX_CALL_DEPTH) invalid("calls nest too deeply", f.span);
  body_state_[i] = State::Busy;
  resolve_signature(i);
  // Lives on this stack frame, and nested checks put their own in its place, so fn_ must be
  // restored before the function returns.
  FnState state;
  state.index = i;
  FnState* saved = fn_;
  fn_ = &state;
  state.scopes.emplace_back();
  // Parameters are declared in the outermost scope before the body is checked, so that names in
  // the body can find them.
  for (std::uint32_t k = 0; k < f.params.size(); ++k) declare_local(f.params[k].name, RefKind::Param, k, f.params[k].span);
  check_stmt(f.body);
  fn_ = saved;
  // The sets drop repeats and sort: uses 3, 1, 3 become 1, 3.
  std::set<std::uint32_t> globals(state.globals.begin(), state.globals.end());
  std::set<std::uint32_t> callees(state.callees.begin(), state.callees.end());
  // Relies on the callees' bodies being finished by now. Their lists already include what they
  // reach themselves, so one level of merging covers the whole call tree.
  for (std::uint32_t c : callees) {
    const auto& g = m_.functions[c].globals_used;
    globals.insert(g.begin(), g.end());
  }
  f.fragment_only = state.fragment_only;
  f.compute_only = state.compute_only;
  for (std::uint32_t c : callees) {
    f.fragment_only = f.fragment_only || m_.functions[c].fragment_only;
    f.compute_only = f.compute_only || m_.functions[c].compute_only;
  }
  // Touching workgroup memory ties a function to compute, and because globals already holds the
  // callees' uses, access through a helper counts too.
  for (std::uint32_t g : globals) {
    if (m_.globals[g].space == AddressSpace::Workgroup) f.compute_only = true;
  }
  f.globals_used.assign(globals.begin(), globals.end());
  f.callees.assign(callees.begin(), callees.end());
  body_state_[i] = State::Done;
  --call_depth_;
}

// The order matters: extensions are settled before types depend on them, names are registered
// before anything is resolved, and bodies are checked before the entry points. The first failure
// throws and ends the run.
void Checker::run() {
  for (std::size_t k = 0; k < m_.enables.size(); ++k) {
    const std::string& e = m_.enables[k];
    // Extensions a device feature grants: (enable, has it, the feature's name).
    const std::tuple<const char*, bool, const char*> FEATURE_EXTENSIONS[] = {
        {"f16", caps_.shader_f16, "SHADER_F16"},
        {"subgroups", caps_.subgroups, "SUBGROUP"},
        {"primitive_index", caps_.primitive_index, "SHADER_PRIMITIVE_INDEX"},
        {"dual_source_blending", caps_.dual_source_blending, "DUAL_SOURCE_BLENDING"},
        {"texture_formats_tier1", caps_.texture_formats_tier1, "TEXTURE_FORMATS_TIER1"},
    };
    auto granted = std::find_if(std::begin(FEATURE_EXTENSIONS), std::end(FEATURE_EXTENSIONS),
                                [&](const auto& x) { return e == std::get<0>(x); });
    if (granted != std::end(FEATURE_EXTENSIONS)) {
      if (!std::get<1>(*granted)) {
        Diagnostic d;
        d.kind = DiagnosticKind::MissingFeatures;
        d.message = std::string("Shader requires the feature ") + std::get<2>(*granted) + ", which is not enabled";
        throw CheckFailure{d};
      }
    } else if (e == "chromium_experimental_binding_array" || e == "clip_distances") {
      // accepted; the uses are checked where they appear
    } else {
      invalid("unknown extension '" + e + "'", m_.enable_spans[k]);
    }
  }
  // Language features (`requires`): every one this translator knows it has.
  static constexpr std::string_view LANGUAGE_FEATURES[] = {
      "readonly_and_readwrite_storage_textures", "packed_4x8_integer_dot_product", "unrestricted_pointer_parameters",
      "pointer_composite_access", "texture_and_sampler_let", "subgroup_id", "subgroup_uniformity", "linear_indexing"};
  for (std::size_t k = 0; k < m_.language_features.size(); ++k) {
    const std::string& name = m_.language_features[k];
    // Features a device feature grants.
    const bool tier1 = name == "texture_formats_tier1";
    // These two names depend on the device, so they are tested before the fixed list, which does
    // not contain them and would call them unknown.
    if (tier1 || name == "uniform_buffer_standard_layout") {
      if (!(tier1 ? caps_.texture_formats_tier1 : caps_.uniform_buffer_standard_layout)) {
        fail_at(DiagnosticKind::MissingFeatures,
                std::string("Shader requires the feature ") +
                    (tier1 ? "TEXTURE_FORMATS_TIER1" : "UNIFORM_BUFFER_STANDARD_LAYOUT") + ", which is not enabled",
                m_.language_feature_spans[k]);
      }
      continue;
    }
    if (std::find(std::begin(LANGUAGE_FEATURES), std::end(LANGUAGE_FEATURES), name) == std::end(LANGUAGE_FEATURES)) {
      invalid("unknown language feature '" + name + "'", m_.language_feature_spans[k]);
    }
  }
  // The resolve functions index these vectors without a bounds check, so they are sized before the
  // first of them can run.
  struct_state_.assign(m_.structs.size(), State::Todo);
  alias_state_.assign(m_.aliases.size(), State::Todo);
  const_state_.assign(m_.consts.size(), State::Todo);
  global_state_.assign(m_.globals.size(), State::Todo);
  sig_state_.assign(m_.functions.size(), State::Todo);
  body_state_.assign(m_.functions.size(), State::Todo);
  // First pass: names alone. It lets the second pass resolve a use that stands above its
  // declaration. Assertions have no name and are skipped.
  for (const DeclRef& d : m_.order) {
    std::string name;
    Span span;
    switch (d.kind) {
      case DeclRef::Kind::Struct: name = m_.structs[d.index].name; span = m_.structs[d.index].span; break;
      case DeclRef::Kind::Alias: name = m_.aliases[d.index].name; span = m_.aliases[d.index].span; break;
      case DeclRef::Kind::Const: name = m_.consts[d.index].name; span = m_.consts[d.index].span; break;
      case DeclRef::Kind::Global: name = m_.globals[d.index].name; span = m_.globals[d.index].span; break;
      case DeclRef::Kind::Function: name = m_.functions[d.index].name; span = m_.functions[d.index].span; break;
      case DeclRef::Kind::ConstAssert: continue;
    }
    // All kinds of declaration share one scope, so a structure and a function of the same name
    // clash.
    if (!module_scope_.emplace(name, Symbol{d.kind, d.index}).second) {
      const char* what = d.kind == DeclRef::Kind::Function ? "Function" : "Declaration";
      invalid(std::string(what) + " '" + name + "' is defined more than once", span);
    }
  }
  // Second pass: a declaration already resolved through an earlier use is Done and returns at
  // once.
  for (const DeclRef& d : m_.order) {
    switch (d.kind) {
      case DeclRef::Kind::Struct: resolve_struct(d.index); break;
      case DeclRef::Kind::Alias: resolve_alias(d.index); break;
      case DeclRef::Kind::Const: resolve_const(d.index); break;
      case DeclRef::Kind::Global: resolve_global(d.index); break;
      case DeclRef::Kind::Function: resolve_signature(d.index); break;
      case DeclRef::Kind::ConstAssert: {
        const ExprId e = m_.const_asserts[d.index];
        check_expr(e);
        const Expr& x = m_.exprs[e];
        // A bool without a constant value is refused as well, so an assertion over an override is
        // an error and not deferred. False is stored as 0.
        if (x.type != t_.boolean() || !x.value) invalid("const_assert needs a constant bool", x.span);
        if (x.value->parts[0].i == 0) invalid("const_assert failed", x.span);
        break;
      }
    }
  }
  // Covers functions that nothing calls, too; those already checked return at once.
  for (std::uint32_t i = 0; i < m_.functions.size(); ++i) check_body(i);
  for (std::uint32_t i = 0; i < m_.functions.size(); ++i) {
    // Waits for a loop of its own so that the used globals and stage restrictions of all functions
    // are final.
    if (m_.functions[i].stage != Stage::None) check_entry_point(i);
  }
  check_limits();
  check_uniformity(m_);
}

// Changes the module in place. On failure it returns the first problem and leaves the module
// partly resolved, without setting validated. Only CheckFailure is caught, so other exceptions
// pass through.
std::optional<Diagnostic> validate(Module& module, const DeviceCaps& caps) {
  try {
    Checker c(module, caps);
    c.run();
  } catch (CheckFailure& f) {
    locate(f.d, module.source);
    return f.d;
  }
  // Warnings carry a span but no line or column yet; a temporary diagnostic borrows locate to work
  // them out.
  for (Warning& w : module.warnings) {
    Diagnostic d;
    d.has_span = true;
    d.span = w.span;
    locate(d, module.source);
    w.line = d.line;
    w.column = d.column;
  }
  module.validated = true;
  // Keeps the layout rule the checks went by together with the module, as the uniform buffers were
  // accepted under that setting.
  module.uniform_buffer_standard_layout = caps.uniform_buffer_standard_layout;
  return std::nullopt;
}

// Switches on one feature by name, or all in the table for "all"; it never switches one off. An
// empty result means success, otherwise the text lists the known names. A new feature needs one
// row, which serves both the lookup and the message.
std::optional<std::string> apply_feature(DeviceCaps& caps, std::string_view name) {
  struct Feature {
    const char* name;
    bool DeviceCaps::*flag;
  };
  static constexpr Feature FEATURES[] = {
      {"f16", &DeviceCaps::shader_f16},
      {"subgroups", &DeviceCaps::subgroups},
      {"primitive_index", &DeviceCaps::primitive_index},
      {"binding_arrays", &DeviceCaps::binding_arrays},
      {"storage_image_read_without_format", &DeviceCaps::storage_image_read_without_format},
      {"uniform_buffer_standard_layout", &DeviceCaps::uniform_buffer_standard_layout},
      {"dual_source_blending", &DeviceCaps::dual_source_blending},
      {"texture_formats_tier1", &DeviceCaps::texture_formats_tier1},
  };
  bool found = false;
  for (const Feature& f : FEATURES) {
    if (name == f.name || name == "all") {
      caps.*f.flag = true;
      found = true;
    }
  }
  if (found) return std::nullopt;
  std::string known;
  for (const Feature& f : FEATURES) known += std::string(known.empty() ? "" : ", ") + f.name;
  return "unknown feature '" + std::string(name) + "' (known: " + known + ", all)";
}

const char* diagnostic_kind_name(DiagnosticKind kind) {
  switch (kind) {
    case DiagnosticKind::Parse: return "parse";
    case DiagnosticKind::Validation: return "validation";
    case DiagnosticKind::MissingFeatures: return "missing_features";
    case DiagnosticKind::BindGroupLimit: return "bind_group_limit";
    case DiagnosticKind::LimitExceeded: return "limit_exceeded";
    case DiagnosticKind::Generation: return "generation";
  }
  // Reached for a value outside the enum, which is then named like an ordinary validation error.
  return "validation";
}

// Parses and validates, stopping at the first failure of either. A module returned from here has
// passed validate and has its warnings located.
fw::Expected<Module, Diagnostic> translate(std::string_view source, const DeviceCaps& caps) {
  auto m = parse(source);
  if (!m) return m;
  if (auto d = validate(*m, caps)) return fw::unexpected(*d);
  return m;
}

}  // namespace kelvo::gpu_core::wgsl
