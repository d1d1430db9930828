// Entry points: workgroup sizes, stage inputs and outputs (built-ins,
// locations, interpolation, dual-source blending), the resources each
// stage reaches, and the device limits a module must keep.

#include <algorithm>
#include <set>
#include <tuple>

#include "checker.hpp"

namespace kelvo::gpu_core::wgsl {

namespace {

// One permitted use of a built-in. Name, stage and direction together form the key, so the same
// name can appear in several rows: position is a vertex output and a fragment input, and
// sample_mask is both an input and an output of the fragment stage.
struct BuiltinIo {
  const char* name;
  // Compared as text with type_name(), so the spelling has to match what that function produces.
  const char* type;  // "u32", "vec3<u32>", ...
  Stage stage;
  bool input;
};

constexpr BuiltinIo BUILTIN_IO[] = {
    {"vertex_index", "u32", Stage::Vertex, true},
    {"instance_index", "u32", Stage::Vertex, true},
    {"position", "vec4<f32>", Stage::Vertex, false},
    {"clip_distances", "", Stage::Vertex, false},
    {"position", "vec4<f32>", Stage::Fragment, true},
    {"front_facing", "bool", Stage::Fragment, true},
    {"sample_index", "u32", Stage::Fragment, true},
    {"sample_mask", "u32", Stage::Fragment, true},
    {"frag_depth", "f32", Stage::Fragment, false},
    {"sample_mask", "u32", Stage::Fragment, false},
    {"primitive_index", "u32", Stage::Fragment, true},
    {"local_invocation_id", "vec3<u32>", Stage::Compute, true},
    {"local_invocation_index", "u32", Stage::Compute, true},
    {"global_invocation_id", "vec3<u32>", Stage::Compute, true},
    {"workgroup_id", "vec3<u32>", Stage::Compute, true},
    {"num_workgroups", "vec3<u32>", Stage::Compute, true},
    {"subgroup_invocation_id", "u32", Stage::Compute, true},
    {"subgroup_size", "u32", Stage::Compute, true},
    {"subgroup_invocation_id", "u32", Stage::Fragment, true},
    {"subgroup_size", "u32", Stage::Fragment, true},
    {"subgroup_id", "u32", Stage::Compute, true},
    {"num_subgroups", "u32", Stage::Compute, true},
    {"global_invocation_index", "u32", Stage::Compute, true},  // linear_indexing
    {"workgroup_index", "u32", Stage::Compute, true},
};

const char* stage_name(Stage s) {
  switch (s) {
    case Stage::Vertex: return "vertex";
    case Stage::Fragment: return "fragment";
    case Stage::Compute: return "compute";
    case Stage::None: return "none";
  }
  return "none";
}

}  // namespace

// Checks the interface of the entry point at index i and records its workgroup size for
// check_limits. Inputs and outputs are gathered value by value through the two lambdas, and rules
// that concern the whole set, such as the required position and the pairing of blend sources, are
// tested only at the end. As elsewhere in the checker, the code relies on invalid() not returning.
void Checker::check_entry_point(std::uint32_t i) {
  Function& f = m_.functions[i];
  if (f.stage == Stage::Compute) {
    if (f.workgroup_size.empty()) invalid("compute entry point '" + f.name + "' needs @workgroup_size", f.span);
    for (std::size_t k = 0; k < f.workgroup_size.size(); ++k) {
      const ExprId id = f.workgroup_size[k];
      check_expr(id);
      const Expr& e = m_.exprs[id];
      if (!e.type->is_integer_scalar()) invalid("workgroup sizes are integers", e.span);
      if (e.value) {
        f.workgroup[k] = const_u32(id, "a workgroup size", true);
      } else if (is_override_expr(id)) {
        // The defaults' size (1 without one); each pipeline works out its own.
        const auto v = default_value(id);
        // The range is tested before the cast to 32 bits, so the cast loses nothing: defaults of 0
        // and 4294967296 are both rejected.
        if (v && (v->parts[0].i < 1 || v->parts[0].i > 0xFFFFFFFFll)) invalid("a workgroup size must be positive", e.span);
        f.workgroup[k] = v ? static_cast<std::uint32_t>(v->parts[0].i) : 1u;
        f.workgroup_from_override = true;
      } else {
        invalid("a workgroup size must be a constant or an override expression", e.span);
      }
    }
  } else if (!f.workgroup_size.empty()) {
    invalid("only compute entry points take @workgroup_size", f.span);
  }
  // The fragment_only and compute_only flags must already be final for this function when the
  // check runs, because they are only read here.
  if (f.fragment_only && f.stage != Stage::Fragment) {
    invalid("'" + f.name + "' uses derivatives or implicit-level sampling, which only fragment shaders have", f.span);
  }
  if (f.compute_only && f.stage != Stage::Compute) {
    invalid("'" + f.name + "' uses barriers or workgroup variables, which only compute shaders have", f.span);
  }
  // Inputs and outputs have separate sets, so a location may be used once in each direction. The
  // sets outlive a single io_value call, which is how a clash between two parameters, or between a
  // parameter and a structure member, is found.
  std::set<std::uint32_t> in_locations, out_locations;
  std::set<std::string> in_builtins, out_builtins;
  bool has_position = false;
  const Type* blend_types[2] = {nullptr, nullptr};  // the two sources of dual-source blending
  Span blend_span;
  // Checks one value that is not a structure. Built-ins are finished in the first half and return
  // early; what follows applies to @location values only.
  auto io_value = [&](const Type* t, const IoAttrs& io, Span span, bool input) {
    if (io.location && io.builtin) invalid("a value cannot have both @location and @builtin", span);
    if (io.builtin) {
      const BuiltinIo* match = nullptr;
      for (const BuiltinIo& b : BUILTIN_IO) {
        // All three parts must agree. A fragment shader that returns frag_depth finds its row,
        // while one that takes it as an input finds none and is rejected, before match is
        // dereferenced below.
        if (*io.builtin == b.name && b.stage == f.stage && b.input == input) match = &b;
      }
      if (!match) {
        invalid("built-in '" + *io.builtin + "' is not an " + (input ? "input" : "output") + " of a " +
                    stage_name(f.stage) + " shader",
                span);
      }
      if (std::string(match->type).empty()) {
        // The array length may vary, so this built-in is checked by shape and not by a type name:
        // f32 elements, at most 8 of them.
        if (t->kind != TypeKind::Array || t->elem != t_.f32() || t->count > 8) invalid("clip_distances is array<f32, N ≤ 8>", span);
      } else if (type_name(t) != match->type) {
        invalid("built-in '" + *io.builtin + "' has type " + match->type + ", not " + type_name(t), span);
      }
      if (!(input ? in_builtins : out_builtins).insert(*io.builtin).second) {
        invalid("built-in '" + *io.builtin + "' appears more than once", span);
      }
      // Only the output counts, since the same name is also a fragment input.
      if (*io.builtin == "position" && !input) has_position = true;
      if (*io.builtin == "primitive_index" &&
          std::find(m_.enables.begin(), m_.enables.end(), "primitive_index") == m_.enables.end()) {
        invalid("built-in 'primitive_index' needs 'enable primitive_index;'", span);
      }
      return;
    }
    if (!io.location) invalid("entry point values need @location or @builtin", span);
    const Type* s = t->scalar();
    if (!(t->is_scalar() || t->kind == TypeKind::Vector) || s == nullptr || s->kind == TypeKind::Bool) {
      invalid("@location values are numeric scalars or vectors, not " + type_name(t), span);
    }
    // These are the values that travel from the vertex to the fragment stage. Vertex inputs and
    // fragment outputs are not interpolated, so integers there need no attribute.
    const bool varying = (f.stage == Stage::Vertex && !input) || (f.stage == Stage::Fragment && input);
    // Tests only that the text begins with flat, so a sampling choice after it is accepted too. A
    // vector such as vec2<u32> is covered as well, because s is its component type.
    if (varying && s->is_integer_scalar() && io.interpolation.rfind("flat", 0) != 0) {
      invalid("integer values passed between stages need @interpolate(flat)", span);
    }
    if (io.blend_src) {
      if (std::find(m_.enables.begin(), m_.enables.end(), "dual_source_blending") == m_.enables.end()) {
        invalid("@blend_src needs 'enable dual_source_blending;'", span);
      }
      // The test for a value above 1 also protects the index into blend_types, so it has to stay
      // ahead of the lines below.
      if (input || f.stage != Stage::Fragment || *io.location != 0 || *io.blend_src > 1) {
        invalid("@blend_src(0) and @blend_src(1) belong on fragment outputs at @location(0)", span);
      }
      if (blend_types[*io.blend_src] != nullptr) invalid("@blend_src(" + std::to_string(*io.blend_src) + ") appears more than once", span);
      blend_types[*io.blend_src] = t;
      blend_span = span;
      // Returns without recording the location. Both sources sit at location 0 and would otherwise
      // be reported as duplicates, and the test after the lambdas relies on out_locations holding
      // ordinary outputs only.
      return;
    }
    if (!(input ? in_locations : out_locations).insert(*io.location).second) {
      invalid("@location(" + std::to_string(*io.location) + ") appears more than once", span);
    }
  };
  // Splits a structure into its members and passes each to io_value with the member's own
  // attributes. Only one level is opened, as nested structures are rejected. Errors in a member
  // are reported at the span of the parameter or result, not of the member.
  auto io_of = [&](const Type* t, const IoAttrs& io, Span span, bool input) {
    if (t->kind == TypeKind::Struct) {
      if (io.location || io.builtin) invalid("a structure takes its attributes on its members", span);
      for (const StructMember& m : t->structure->members) {
        if (m.type->kind == TypeKind::Struct) invalid("entry point structures cannot nest", span);
        io_value(m.type, IoAttrs{m.location, m.builtin, m.interpolation, m.invariant, m.blend_src, NONE, NONE}, span, input);
      }
      return;
    }
    io_value(t, io, span, input);
  };
  for (const Param& p : f.params) io_of(p.type, p.io, p.span, true);
  if (f.result != t_.void_type()) {
    if (f.stage == Stage::Compute) invalid("compute entry points return nothing", f.span);
    io_of(f.result, f.result_io, f.result_declared ? f.result_declared->span : f.span, false);
  }
  // Either both sources are present or neither is, and the two types are compared by address, as
  // the f32 test for clip_distances does. A vec4<f32> paired with a vec3<f32> is therefore
  // rejected.
  if ((blend_types[0] != nullptr) != (blend_types[1] != nullptr) || (blend_types[0] && blend_types[0] != blend_types[1])) {
    invalid("dual-source blending needs @blend_src(0) and @blend_src(1) of one type", blend_span);
  }
  if (blend_types[0] && !out_locations.empty()) invalid("with dual-source blending, location 0 is the only colour output", blend_span);
  // This also catches a vertex entry point with no result at all, since has_position then stays
  // false.
  if (f.stage == Stage::Vertex && !has_position) {
    invalid("vertex entry point '" + f.name + "' must return @builtin(position)", f.span);
  }
}

// Resources an entry point reaches, counted per kind against the device's
// per-stage limits. Binding arrays count each element; the elements of
// binding arrays of sampled textures count against the device's own limit
// for binding-array elements, not the sampled-texture limit: a device that
// offers binding arrays describes how many elements they may hold there,
// and two 8-element cube arrays alone would fill the portable 16.
void Checker::check_stage_resources(const Function& f) {
  struct Count {
    const char* what;
    std::uint32_t limit;
    // Wider than the 32-bit element counts, so that adding several large binding arrays does not
    // wrap round and slip under the limit.
    std::uint64_t used = 0;
  };
  Count uniform{"uniform buffers", caps_.max_uniform_buffers_per_shader_stage};
  Count storage{"storage buffers", caps_.max_storage_buffers_per_shader_stage};
  Count sampled{"sampled textures", caps_.max_sampled_textures_per_shader_stage};
  Count samplers{"samplers", caps_.max_samplers_per_shader_stage};
  Count images{"storage textures", caps_.max_storage_textures_per_shader_stage};
  Count array_textures{"sampled textures in binding arrays", caps_.max_binding_array_elements_per_shader_stage};
  for (std::uint32_t g : f.globals_used) {
    const Global& v = m_.globals[g];
    // Variables without a group, such as workgroup variables, are not bindings. Workgroup storage
    // is measured separately in check_limits.
    if (!v.group) continue;
    const Type* t = v.type->kind == TypeKind::BindingArray ? v.type->elem : v.type;
    // A binding array whose count is 0 still counts as one element.
    const std::uint64_t n = v.type->kind == TypeKind::BindingArray ? std::max<std::uint32_t>(v.type->count, 1) : 1;
    // The order of these tests decides the kind. Address space comes first, so a binding array of
    // buffers counts as buffers. Storage textures are taken out before the binding-array test, so
    // 4 of them in an array add 4 to the storage textures, whereas 8 sampled textures in an array
    // add 8 to array_textures.
    if (v.space == AddressSpace::Uniform) uniform.used += n;
    else if (v.space == AddressSpace::Storage) storage.used += n;
    else if (t->kind == TypeKind::Sampler) samplers.used += n;
    else if (t->kind == TypeKind::Texture && t->tex_class == TextureClass::Storage) images.used += n;
    else if (t->kind == TypeKind::Texture && v.type->kind == TypeKind::BindingArray) array_textures.used += n;
    else if (t->kind == TypeKind::Texture) sampled.used += n;
  }
  for (const Count* c : {&uniform, &storage, &sampled, &samplers, &images, &array_textures}) {
    // Reaching the limit exactly is allowed; only going beyond it fails.
    if (c->used > c->limit) {
      fail_at(DiagnosticKind::LimitExceeded,
              "'" + f.name + "' uses " + std::to_string(c->used) + " " + c->what + "; the device allows " +
                  std::to_string(c->limit) + " per shader stage",
              f.span);
    }
  }
}

// Compares the entry points with the device limits, and must run after check_entry_point has
// filled in f.workgroup. Functions that are not entry points are skipped. Where a size comes from
// an override, the numbers tested here are those of the default, or 1 without one.
void Checker::check_limits() {
  for (const Function& f : m_.functions) {
    if (f.stage != Stage::Compute) {
      if (f.stage != Stage::None) check_stage_resources(f);
      continue;
    }
    const std::uint32_t maxes[3] = {caps_.max_compute_workgroup_size_x, caps_.max_compute_workgroup_size_y,
                                    caps_.max_compute_workgroup_size_z};
    // The product has its own limit because sizes that pass one by one can still be too many
    // together: 256 x 256 x 1 is 65536 invocations. Each size is tested before it is multiplied
    // in.
    std::uint64_t total = 1;
    for (int k = 0; k < 3; ++k) {
      if (f.workgroup[k] > maxes[k]) {
        fail_at(DiagnosticKind::LimitExceeded,
                "workgroup size " + std::to_string(f.workgroup[k]) + " in dimension " + std::to_string(k) +
                    " of '" + f.name + "' exceeds the device limit of " + std::to_string(maxes[k]),
                f.span);
      }
      total *= f.workgroup[k];
    }
    if (total > caps_.max_compute_invocations_per_workgroup) {
      fail_at(DiagnosticKind::LimitExceeded,
              "'" + f.name + "' runs " + std::to_string(total) + " invocations per workgroup; the device allows " +
                  std::to_string(caps_.max_compute_invocations_per_workgroup),
              f.span);
    }
    check_stage_resources(f);
    std::uint64_t shared = 0;
    for (std::uint32_t g : f.globals_used) {
      // Each variable is rounded up to a multiple of 16 bytes before it is added, so two separate
      // u32 variables count as 32 bytes, not 8.
      if (m_.globals[g].space == AddressSpace::Workgroup) shared += round_up(16, size_of(m_.globals[g].type));
    }
    if (shared > caps_.max_compute_workgroup_storage_size) {
      fail_at(DiagnosticKind::LimitExceeded,
              "'" + f.name + "' uses " + std::to_string(shared) + " bytes of workgroup storage; the device allows " +
                  std::to_string(caps_.max_compute_workgroup_storage_size),
              f.span);
    }
  }
}

}  // namespace kelvo::gpu_core::wgsl
