// Functions: blocks and branches, function variables, functions written
// once per module-scope pointer pattern their callers pass, and the
// entry-point wrappers that move stage inputs and outputs.

#include "spirv_writer.hpp"

#include <algorithm>
#include <map>

namespace kelvo::gpu_core::wgsl::spv {

namespace {

// Opcodes used in this file.
enum : std::uint32_t {
  OP_NAME = 5, OP_ENTRY_POINT = 15, OP_EXECUTION_MODE = 16, OP_FUNCTION = 54, OP_FUNCTION_PARAMETER = 55,
  OP_FUNCTION_END = 56, OP_FUNCTION_CALL = 57, OP_VARIABLE = 59, OP_STORE = 62, OP_ACCESS_CHAIN = 65,
  OP_DECORATE = 71, OP_COMPOSITE_CONSTRUCT = 80, OP_COMPOSITE_EXTRACT = 81, OP_IADD = 128, OP_IMUL = 132, OP_IEQUAL = 170,
  OP_CONTROL_BARRIER = 224, OP_SELECTION_MERGE = 247, OP_LABEL = 248, OP_BRANCH = 249, OP_BRANCH_CONDITIONAL = 250,
  OP_RETURN = 253, OP_UNREACHABLE = 255,
};

struct BuiltinName {
  const char* name;
  std::uint32_t spirv;
};
// "position" maps to the output built-in here; io_var swaps in another number when it is an input.
// The two linear indices global_invocation_index and workgroup_index are absent because read_input
// computes them before any lookup in this table.
constexpr BuiltinName BUILTINS[] = {
    {"position", 0},          {"clip_distances", 3},       {"front_facing", 17},           {"sample_index", 18},
    {"sample_mask", 20},      {"frag_depth", 22},          {"num_workgroups", 24},         {"workgroup_id", 26},
    {"local_invocation_id", 27}, {"global_invocation_id", 28}, {"local_invocation_index", 29}, {"subgroup_size", 36},
    {"subgroup_invocation_id", 41}, {"vertex_index", 42},  {"instance_index", 43},  {"primitive_index", 7},
    {"num_subgroups", 38},    {"subgroup_id", 40},
};

}  // namespace

// ---- functions

void Writer::label(std::uint32_t l) {
  // Opening a block also clears terminated_, so the next branch() emits again. Code that starts a
  // block without calling this has to set current_label_ and terminated_ itself, as both emitters
  // do for their entry block.
  op(*code_, OP_LABEL, {l});
  current_label_ = l;
  terminated_ = false;
}

void Writer::branch(std::uint32_t target) {
  // A SPIR-V block ends in exactly one terminator, so a branch after the block has ended is
  // dropped. Callers can therefore branch without checking first. The early return also keeps a
  // dropped branch from marking a continue target as reached.
  if (terminated_) return;
  for (std::size_t k = 0; k < continue_targets_.size(); ++k) {
    if (continue_targets_[k] == target) continue_reached_[k] = true;
  }
  op(*code_, OP_BRANCH, {target});
  terminated_ = true;
}

std::uint32_t Writer::function_variable(std::uint32_t type_id, std::uint32_t init) {
  const std::uint32_t r = id();
  // Declarations are collected in fn_vars_ rather than in the running code, because SPIR-V wants
  // every function variable at the start of the first block, however deep in the body the need
  // arises. The emitters splice them in right after the entry label. An init of 0 means no
  // initializer, as 0 is never a valid id.
  if (init != 0) op(fn_vars_, OP_VARIABLE, {pointer(sc::FUNCTION, type_id), r, sc::FUNCTION, init});
  else op(fn_vars_, OP_VARIABLE, {pointer(sc::FUNCTION, type_id), r, sc::FUNCTION});
  return r;
}

bool Writer::takes_global_pointers(const Function& f) const {
  // False for a function without parameters and whenever specialize_ is off, so such a function is
  // not written per pointer pattern.
  return specialize_ && std::any_of(f.params.begin(), f.params.end(), [](const Param& p) { return global_pointer(p.type); });
}

void Writer::emit_function(std::uint32_t index, const Specialization* spec) {
  // With a null spec the function is written once under its id from function_ids_; with a spec,
  // the same body is written under spec->id with its module-scope pointers rebuilt inside. The
  // body goes into a local buffer, since the variables that must precede it are known only once it
  // has been emitted.
  const Function& f = m_.functions[index];
  fn_ = &f;
  Words body;
  code_ = &body;
  // The same function can be emitted several times with different specs, so everything recorded
  // per function, parameter or local has to start afresh here.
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
      // The pointer itself is not passed. Each negative step stands for an index known only at run
      // time and becomes one u32 parameter; other steps are constants and need none. Steps {2, -1,
      // 0, -1} give two parameters, and a path without negative steps gives none.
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
  // The lengths follow all ordinary parameters, in parameter order, and a call has to pass them
  // the same way. For parameters a, b, c where a and c carry lengths and none is rebuilt from a
  // path, the order is a, b, c, length of a, length of c, and hidden_at is 3.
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
    // A specialized pointer keeps id 0 until the loop below rebuilds it; first[k] then points at
    // its run-time indices, if it has any.
    if (!(spec && global_pointer(f.params[k].type))) params_[k] = spirv_params[first[k]];
    if (carries_length(f.params[k].type)) param_lengths_[k] = spirv_params[hidden++];
  }
  // Only the id is reserved here. The label itself is written at the end, ahead of the variables,
  // so the block state is set by hand instead of through label().
  const std::uint32_t entry = id();
  current_label_ = entry;
  terminated_ = false;
  // A specialization's module-scope pointers, rebuilt from their variables.
  for (std::size_t k = 0; spec && k < f.params.size(); ++k) {
    if (!global_pointer(f.params[k].type)) continue;
    // A copy, because the indices are replaced below with this function's own parameter ids: an id
    // defined in a caller's body cannot be used in this one.
    GlobalPath path = spec->paths[k];
    const GlobalVar& gv = globals_vars_[path.global];
    std::vector<std::uint32_t> chain;
    // A wrapped variable holds its value as a struct member, so the chain steps through member 0
    // first.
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
            // Members of a split uniform struct are numbered differently in SPIR-V, so the emitted
            // index can differ from the WGSL step.
            member = uniform_member(at, member);
          }
          // The type walk follows the WGSL struct and so uses the original step, not the
          // renumbered member.
          at = at->structure->members[static_cast<std::size_t>(step)].type;
        } else {
          // A matrix's elem is its scalar, so a step into a matrix leads to a column vector: from
          // a matrix with 3 rows of f32 to a vec3 of f32.
          at = at->kind == TypeKind::Matrix ? m_.types->vector(at->elem, at->rows) : at->elem;
        }
        chain.push_back(const_u32(member));
      } else {
        at = at->kind == TypeKind::Matrix ? m_.types->vector(at->elem, at->rows) : at->elem;
        // Run-time indices are taken in the order in which the parameters were declared above.
        // Changing one loop without the other would pair steps with the wrong indices.
        chain.push_back(spirv_params[next]);
        path.indices.push_back(spirv_params[next++]);
      }
    }
    // An empty chain means an unwrapped variable used whole, so its own id serves as the pointer.
    if (chain.empty()) {
      params_[k] = gv.var;
    } else {
      const Type* pointee = f.params[k].type->elem;
      std::vector<std::uint32_t> operands{pointer(gv.storage, uniform ? uniform_type(pointee) : type(pointee)), id(), gv.var};
      operands.insert(operands.end(), chain.begin(), chain.end());
      // This lands in the entry block before any statement, so the pointer dominates every use in
      // the body.
      op(body, OP_ACCESS_CHAIN, operands);
      params_[k] = operands[1];
    }
    param_paths_[k] = std::move(path);
  }
  emit_stmt(f.body);
  // Every block needs a terminator. Where control may run off the end of a void function it
  // returns; a function with a result gets OpUnreachable, as there is no value to return.
  if (!terminated_) {
    if (f.result == nullptr || f.result->kind == TypeKind::Void) op(body, OP_RETURN, {});
    else op(body, OP_UNREACHABLE, {});
  }
  // The order is fixed by SPIR-V: function and parameters, entry label, variables, then code. It
  // must come after emit_stmt, which may still add to fn_vars_.
  functions_.insert(functions_.end(), head.begin(), head.end());
  op(functions_, OP_LABEL, {entry});
  functions_.insert(functions_.end(), fn_vars_.begin(), fn_vars_.end());
  functions_.insert(functions_.end(), body.begin(), body.end());
  op(functions_, OP_FUNCTION_END, {});
  std::vector<std::uint32_t> name{fn_id};
  // Specializations of one function share this name; that is harmless, since debug names need not
  // be unique and calls go by id.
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
  // Parameters, struct members and results are all reduced to this shape. Either builtin or
  // location has to be set, since io_var reads the location unchecked when there is no built-in.
  struct Io {
    const Type* type;
    std::optional<std::uint32_t> location;
    std::optional<std::string> builtin;
    std::string interpolation;
    bool invariant;
    std::optional<std::uint32_t> blend_src = std::nullopt;
  };
  bool writes_depth = false;
  std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> builtin_inputs;  // one variable per built-in
  auto io_var = [&](const Io& io, bool input) -> std::pair<std::uint32_t, std::uint32_t> {
    if (io.builtin && input) {
      // A shader that takes both global_invocation_id and global_invocation_index asks for the id
      // twice; the second request gets the first variable, which is then declared and listed in
      // the interface once.
      if (auto found = builtin_inputs.find(*io.builtin); found != builtin_inputs.end()) return found->second;
    }
    const Type* t = concrete(io.type);
    std::uint32_t ty = type(t);
    const bool mask = io.builtin && *io.builtin == "sample_mask";
    // WGSL's sample mask is a plain u32 but SPIR-V's is an array, so the variable gets one
    // element, and read_input and write_output go through element 0.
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
      // num_subgroups is tested by itself because it lacks the prefix the other subgroup built-ins
      // share.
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
      // Interpolation applies only between the vertex and fragment stages; vertex inputs and
      // fragment outputs may not carry these decorations.
      const bool varying = (f.stage == Stage::Fragment && input) || (f.stage == Stage::Vertex && !input);
      if (varying) {
        const Type* s = t->scalar();
        // The interpolation type is matched at the start of the string and the sampling mode
        // anywhere in it, so a linear, centroid input gets both NoPerspective and Centroid.
        // Integers are flat even when the shader doesn't say so.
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
    if (io.builtin && input) builtin_inputs[*io.builtin] = {v, ty};
    return {v, ty};
  };
  // global_invocation_index and workgroup_index have no SPIR-V built-in:
  // x + y * width + z * width * height of the invocation's (workgroup's) id
  // over the dispatch's extent, in u32 arithmetic.
  auto linear_index = [&](bool global) {
    const Type* v3 = m_.types->vector(m_.types->u32(), 3);
    auto vec_input = [&](const char* name) {
      auto [v, ty] = io_var(Io{v3, std::nullopt, std::string(name), "", false}, true);
      return load(ty, v);
    };
    const std::uint32_t at = vec_input(global ? "global_invocation_id" : "workgroup_id");
    const std::uint32_t groups = vec_input("num_workgroups");
    const std::uint32_t u = type_u32();
    auto part = [&](std::uint32_t vec, std::uint32_t k) {
      const std::uint32_t r = id();
      op(body, OP_COMPOSITE_EXTRACT, {u, r, vec, k});
      return r;
    };
    auto arith = [&](std::uint32_t opcode, std::uint32_t a, std::uint32_t b) {
      const std::uint32_t r = id();
      op(body, opcode, {u, r, a, b});
      return r;
    };
    // For a workgroup size of 8 x 4 and a dispatch of 2 x 3 groups, the global width is 16 and the
    // height 12, so id (5, 2, 1) gives 5 + 2 * 16 + 1 * 16 * 12 = 229. For workgroup_index the
    // extent stays 2 x 3, and group (1, 2, 0) gives 1 + 2 * 2 = 5. The extent in z is never
    // needed.
    std::uint32_t width = part(groups, 0), height = part(groups, 1);
    if (global) {
      auto size = workgroup_size(m_, f, override_values_);
      if (!size) unsupported("the workgroup size: " + size.error().message, f.span);
      width = arith(OP_IMUL, width, const_u32((*size)[0]));
      height = arith(OP_IMUL, height, const_u32((*size)[1]));
    }
    const std::uint32_t row = arith(OP_IMUL, part(at, 1), width);
    const std::uint32_t plane = arith(OP_IMUL, arith(OP_IMUL, part(at, 2), width), height);
    return arith(OP_IADD, arith(OP_IADD, part(at, 0), row), plane);
  };
  auto read_input = [&](const Io& io) {
    if (io.builtin && (*io.builtin == "global_invocation_index" || *io.builtin == "workgroup_index")) {
      return linear_index(*io.builtin == "global_invocation_index");
    }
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
      // The operands are the result type, the result id, then the members, which have to be in
      // declaration order. The 0 only holds the place of the id set on the next line.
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
    // The merge instruction must come immediately before the conditional branch, so nothing may be
    // emitted between them.
    op(body, OP_SELECTION_MERGE, {merge, 0});
    op(body, OP_BRANCH_CONDITIONAL, {first, zero_label, merge});
    label(zero_label);
    for (std::uint32_t g : shared) op(body, OP_STORE, {globals_vars_[g].var, null(m_.globals[g].type)});
    branch(merge);
    label(merge);
    // The barrier stands after the merge so that every invocation reaches it, not just the one
    // that wrote the zeros. Without it, others could read workgroup memory before it is cleared.
    op(body, OP_CONTROL_BARRIER, {const_u32(2), const_u32(2), const_u32(0x108)});
  }
  // The call goes to the id from function_ids_, the one emit_function uses without a spec. SPIR-V
  // gives a call a result id even when the function returns void; it is simply left unused then.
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
      // Each member has an output variable of its own, so the returned struct is taken apart and
      // stored piece by piece.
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
  // A SPIR-V entry point takes no parameters and returns nothing, so all data passes through the
  // interface variables and the WGSL function stays an ordinary function.
  op(functions_, OP_FUNCTION, {type_void(), wrapper, 0, function_type(type_void(), {})});
  op(functions_, OP_LABEL, {entry});
  functions_.insert(functions_.end(), fn_vars_.begin(), fn_vars_.end());
  functions_.insert(functions_.end(), body.begin(), body.end());
  op(functions_, OP_FUNCTION_END, {});
  code_ = nullptr;

  const std::uint32_t model = f.stage == Stage::Vertex ? 0 : f.stage == Stage::Fragment ? 4 : 5;
  std::vector<std::uint32_t> ep{model, wrapper};
  string_operand(ep, f.name);
  // Every stage input and output variable the entry point uses has to be listed here, which is why
  // each place that declares one also adds it to interface.
  ep.insert(ep.end(), interface.begin(), interface.end());
  op(entries_, OP_ENTRY_POINT, ep);
  if (f.stage == Stage::Fragment) {
    op(modes_, OP_EXECUTION_MODE, {wrapper, 7});  // OriginUpperLeft
    // writes_depth is set when io_var declares the frag_depth output, so this can be decided only
    // after the results have been written.
    if (writes_depth) op(modes_, OP_EXECUTION_MODE, {wrapper, 12});  // DepthReplacing
  }
  if (f.stage == Stage::Compute) {
    auto size = workgroup_size(m_, f, override_values_);
    if (!size) unsupported("the workgroup size: " + size.error().message, f.span);
    // Overrides are already resolved by workgroup_size, so the mode carries three literal numbers.
    op(modes_, OP_EXECUTION_MODE, {wrapper, 17, (*size)[0], (*size)[1], (*size)[2]});
  }
}

}  // namespace kelvo::gpu_core::wgsl::spv
