// The SPIR-V module: its sections in order, the module-scope variables,
// overrides and the word-level helpers. Types and constants, functions and
// statements are written by spirv_types.cpp, spirv_functions.cpp and
// spirv_statements.cpp; expressions and built-ins by their own files.

#include "spirv_writer.hpp"

#include <algorithm>
#include <cstring>

namespace kelvo::gpu_core::wgsl::spv {

namespace {

// Opcodes used in this file.
enum : std::uint32_t {
  OP_NAME = 5, OP_EXT_INST_IMPORT = 11, OP_MEMORY_MODEL = 14, OP_CAPABILITY = 17, OP_TYPE_STRUCT = 30,
  OP_SPEC_CONSTANT_TRUE = 48, OP_SPEC_CONSTANT_FALSE = 49, OP_SPEC_CONSTANT = 50, OP_VARIABLE = 59, OP_DECORATE = 71,
  OP_MEMBER_DECORATE = 72,
};

}  // namespace

// Appends one instruction. The first word has the word count, itself included, in its upper half
// and the opcode in its lower half: OpStore with two operands starts with 0x0003003E. The count
// has 16 bits, so at most 65534 operands fit.
void Writer::op(Words& s, std::uint32_t opcode, std::initializer_list<std::uint32_t> operands) {
  s.push_back(static_cast<std::uint32_t>((operands.size() + 1) << 16) | opcode);
  s.insert(s.end(), operands.begin(), operands.end());
}
void Writer::op(Words& s, std::uint32_t opcode, const std::vector<std::uint32_t>& operands) {
  s.push_back(static_cast<std::uint32_t>((operands.size() + 1) << 16) | opcode);
  s.insert(s.end(), operands.begin(), operands.end());
}
// Appends text to out as a SPIR-V string, ended by a zero byte and padded with zeros to whole
// words. The extra word keeps room for the end mark: "abc" takes one word and "main" two. Operands
// already in out, such as the id being named, stay in front.
void Writer::string_operand(std::vector<std::uint32_t>& out, const std::string& text) {
  const std::size_t words = text.size() / 4 + 1;
  const std::size_t at = out.size();
  out.resize(at + words, 0);
  std::memcpy(out.data() + at, text.data(), text.size());
}

// Leaves generation by an exception that to_spirv turns into a diagnostic. An empty Span gives a
// message without a source position.
void Writer::unsupported(const std::string& what, Span span) { throw GenerationFailure{what, span}; }

// ---- overrides

std::optional<ConstValue> Writer::override_value_of(ExprId e) {
  auto v = evaluate_override_expression(m_, e, override_values_);
  if (!v) unsupported("an override expression: " + v.error().message, m_.exprs[e].span);
  return *v;
}

// Returns the element count as a number, from the type itself, from a named override or from an
// override expression, in that order of checks. Override sizes must lie between 1 and 4294967295;
// a count of 0 set by an override ends generation.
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
    // Automatic ids start above the largest explicit one, so the two kinds cannot meet: with
    // @id(3) in the module, the first override without an id gets 4.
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
      // Only uniform buffers use the split form. A structure also used elsewhere keeps its plain
      // type there.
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
        // Here the structure's own members are the buffer's members. In the other branch the data
        // sits one level deeper, as member 0 of the wrapper, which gv.wrapped records.
        if (direct) {
          op(annotations_, OP_DECORATE, {ty, deco::BLOCK});
        } else {
          const std::uint32_t wrapper = id();
          op(globals_, OP_TYPE_STRUCT, {wrapper, ty});
          op(annotations_, OP_DECORATE, {wrapper, deco::BLOCK});
          op(annotations_, OP_MEMBER_DECORATE, {wrapper, 0, deco::OFFSET, 0});
          const Type* inner = g.type;
          while (inner->kind == TypeKind::Array) inner = inner->elem;
          // The wrapper's member is the matrix or array of matrices itself, so it needs the same
          // order and stride that decorate_member gives to matrices inside structures.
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
        // Without a wrapper there is no single member to mark read-only, so each member of the
        // structure gets the decoration.
        if (!gv.wrapped && g.space == AddressSpace::Storage && g.access == Access::Read) {
          for (std::uint32_t k = 0; k < g.type->structure->members.size(); ++k) {
            op(annotations_, OP_MEMBER_DECORATE, {ty, k, deco::NON_WRITABLE});
          }
        }
      }
      gv.var = id();
      std::uint32_t init = 0;
      // An OpVariable initializer must be a constant id. The choices run from the zero value WGSL
      // requires, through a folded value and a composite of constants, to an override expression
      // computed now. In that last case the number is fixed in the module and does not follow the
      // specialization constant.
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
      // init stays 0 for the other address spaces, and the variable is then written without an
      // initializer.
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
  // All functions get their ids before any body is written, so a call can name a function that
  // comes later in the list.
  for (std::size_t i = 0; i < m_.functions.size(); ++i) function_ids_.push_back(id());
  bool any_entry = false;
  specialize_ = std::any_of(m_.functions.begin(), m_.functions.end(), [](const Function& f) { return f.stage != Stage::None; });
  for (std::uint32_t i = 0; i < m_.functions.size(); ++i) {
    if (!takes_global_pointers(m_.functions[i])) emit_function(i);
  }
  // Writing one may ask for more (it passes its pointers on).
  for (std::size_t q = 0; q < pending_.size(); ++q) {
    // Copied out, because emit_function may append to pending_ and move its elements. The loop
    // counts by index and rereads the size for the same reason.
    const Specialization spec = pending_[q];
    emit_function(spec.function, &spec);
  }
  bool entry_found = opt_.entry_point.empty();
  for (std::uint32_t i = 0; i < m_.functions.size(); ++i) {
    const Function& f = m_.functions[i];
    if (f.stage == Stage::None) continue;
    // With a name given in the options, only the entry point of that name gets a wrapper;
    // otherwise each entry point does.
    if (!opt_.entry_point.empty() && f.name != opt_.entry_point) continue;
    emit_entry_wrapper(i);
    any_entry = true;
    entry_found = true;
  }
  if (!entry_found) unsupported("entry point '" + opt_.entry_point + "': the module has no entry point of that name", Span{});
  // A module without entry points is written as a library: the Linkage capability replaces the
  // entry points, and each function is exported under its own name.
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
  // SPIR-V fixes the order of these sections. Names and decorations come before the types and
  // variables they refer to, which is allowed because both may name ids declared later.
  for (std::uint32_t c : caps_) op(out, OP_CAPABILITY, {c});
  for (const std::string& e : extensions_) {
    std::vector<std::uint32_t> name;
    string_operand(name, e);
    op(out, 10 /* OpExtension */, name);
  }
  std::vector<std::uint32_t> import{glsl_};
  string_operand(import, "GLSL.std.450");
  op(out, OP_EXT_INST_IMPORT, import);
  // Selects logical addressing and the GLSL450 memory model.
  op(out, OP_MEMORY_MODEL, {0, 1});
  out.insert(out.end(), entries_.begin(), entries_.end());
  out.insert(out.end(), modes_.begin(), modes_.end());
  out.insert(out.end(), debug_.begin(), debug_.end());
  out.insert(out.end(), annotations_.begin(), annotations_.end());
  out.insert(out.end(), globals_.begin(), globals_.end());
  out.insert(out.end(), functions_.begin(), functions_.end());
  // The fourth header word is the id bound, which must be greater than every id in the module.
  out[3] = next_id_;
  return out;
}

}  // namespace kelvo::gpu_core::wgsl::spv

namespace kelvo::gpu_core::wgsl {

// Checks the module, resolves its overrides and runs the writer. Failures reach the caller as a
// Diagnostic: GenerationFailure is caught here, so code inside the writer can give up at any
// depth.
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
    // A span of length 0 means the failure has no known place in the source, so the diagnostic
    // goes out without one.
    if (f.span.length != 0) {
      d.has_span = true;
      d.span = f.span;
      locate(d, module.source);
    }
    return fw::unexpected(d);
  }
}

}  // namespace kelvo::gpu_core::wgsl
