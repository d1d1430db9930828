#pragma once
// The SPIR-V writer's state: sections of the module being written, type and
// constant caches, and the function being emitted. Split over
// spirv_writer.cpp (the module, globals, overrides), spirv_types.cpp (types,
// uniform layouts, constants), spirv_functions.cpp (functions and entry
// wrappers), spirv_statements.cpp, spirv_expr.cpp (expressions) and
// spirv_builtins.cpp (built-in functions and textures).

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kelvo/gpu_core/wgsl/spirv.hpp"

namespace kelvo::gpu_core::wgsl::spv {

// Storage classes, decorations and other enumerants this writer uses.
namespace sc {
inline constexpr std::uint32_t UNIFORM_CONSTANT = 0, INPUT = 1, UNIFORM = 2, OUTPUT = 3, WORKGROUP = 4, PRIVATE = 6,
                               FUNCTION = 7, STORAGE_BUFFER = 12;
}
namespace deco {
inline constexpr std::uint32_t SPEC_ID = 1, BLOCK = 2, COL_MAJOR = 5, ARRAY_STRIDE = 6, MATRIX_STRIDE = 7, BUILTIN = 11,
                               NO_PERSPECTIVE = 13, FLAT = 14, CENTROID = 16, SAMPLE = 17, INVARIANT = 18,
                               NON_WRITABLE = 24, LOCATION = 30, INDEX = 32, BINDING = 33, DESCRIPTOR_SET = 34,
                               OFFSET = 35, LINKAGE_ATTRIBUTES = 41;
}
namespace cap {
inline constexpr std::uint32_t SHADER = 1, GEOMETRY = 2, LINKAGE = 5, FLOAT16 = 9, CLIP_DISTANCE = 32, IMAGE_CUBE_ARRAY = 34,
                               SAMPLE_RATE_SHADING = 35, SAMPLED_1D = 43, IMAGE_1D = 44, SAMPLED_CUBE_ARRAY = 45,
                               STORAGE_IMAGE_EXTENDED_FORMATS = 49, IMAGE_QUERY = 50, DERIVATIVE_CONTROL = 51,
                               STORAGE_IMAGE_READ_WITHOUT_FORMAT = 55, STORAGE_IMAGE_WRITE_WITHOUT_FORMAT = 56, GROUP_NON_UNIFORM = 61,
                               GROUP_NON_UNIFORM_VOTE = 62, GROUP_NON_UNIFORM_ARITHMETIC = 63,
                               GROUP_NON_UNIFORM_BALLOT = 64, GROUP_NON_UNIFORM_SHUFFLE = 65,
                               GROUP_NON_UNIFORM_SHUFFLE_RELATIVE = 66, GROUP_NON_UNIFORM_QUAD = 68,
                               STORAGE_16BIT = 4433, UNIFORM_STORAGE_16BIT = 4434, IO_16BIT = 4436,
                               VARIABLE_POINTERS_STORAGE_BUFFER = 4441;
}

// GLSL.std.450 extended instructions.
namespace glsl {
inline constexpr std::uint32_t ROUND_EVEN = 2, TRUNC = 3, FABS = 4, SABS = 5, FSIGN = 6, SSIGN = 7, FLOOR = 8, CEIL = 9,
                               FRACT = 10, RADIANS = 11, DEGREES = 12, SIN = 13, COS = 14, TAN = 15, ASIN = 16,
                               ACOS = 17, ATAN = 18, SINH = 19, COSH = 20, TANH = 21, ASINH = 22, ACOSH = 23,
                               ATANH = 24, ATAN2 = 25, POW = 26, EXP = 27, LOG = 28, EXP2 = 29, LOG2 = 30, SQRT = 31,
                               INVERSE_SQRT = 32, DETERMINANT = 33, FMIN = 37, UMIN = 38, SMIN = 39, FMAX = 40,
                               UMAX = 41, SMAX = 42, FCLAMP = 43, UCLAMP = 44, SCLAMP = 45, FMIX = 46, STEP = 48,
                               SMOOTH_STEP = 49, FMA = 50, LDEXP = 53, PACK_SNORM4X8 = 54, PACK_UNORM4X8 = 55,
                               PACK_SNORM2X16 = 56, PACK_UNORM2X16 = 57, PACK_HALF2X16 = 58, UNPACK_SNORM2X16 = 60,
                               UNPACK_UNORM2X16 = 61, UNPACK_HALF2X16 = 62, UNPACK_SNORM4X8 = 63,
                               UNPACK_UNORM4X8 = 64, LENGTH = 66, DISTANCE = 67, CROSS = 68, NORMALIZE = 69,
                               FACE_FORWARD = 70, REFLECT = 71, REFRACT = 72, FIND_ILSB = 73, FIND_SMSB = 74,
                               FIND_UMSB = 75, MODF_STRUCT = 36, FREXP_STRUCT = 52;
}

// A pointer to a runtime-sized array, or to a structure ending in one: as
// a function parameter it carries the array's length beside it.
inline bool carries_length(const Type* t) {
  if (t->kind != TypeKind::Pointer) return false;
  const Type* e = t->elem;
  if (e->kind == TypeKind::Struct && !e->structure->members.empty()) e = e->structure->members.back().type;
  return e->kind == TypeKind::Array && e->count == 0;
}

// The SPIR-V image format of a storage texel format (0, Unknown, for
// bgra8unorm); `extended` says whether it needs StorageImageExtendedFormats.
std::uint32_t image_format_of(TexelFormat f, bool& extended);

// A pointer into module-scope memory (a buffer, private or workgroup
// memory). SPIR-V without variable pointers passes to a function only
// whole variables, and no Uniform pointers at all, so such parameters
// become the variable and the indices that reach the part (see
// Writer::Specialization).
inline bool global_pointer(const Type* t) { return t->kind == TypeKind::Pointer && t->space != AddressSpace::Function; }

struct GenerationFailure {
  std::string message;
  Span span;
};

class Writer {
public:
  Writer(const Module& m, const SpirvOptions& o, OverrideValues values)
      : m_(m), opt_(o), override_values_(std::move(values)) {}
  std::vector<std::uint32_t> run();

  // ---- words
  using Words = std::vector<std::uint32_t>;
  std::uint32_t id() { return next_id_++; }
  static void op(Words& s, std::uint32_t opcode, std::initializer_list<std::uint32_t> operands);
  static void op(Words& s, std::uint32_t opcode, const std::vector<std::uint32_t>& operands);
  static void string_operand(std::vector<std::uint32_t>& out, const std::string& text);
  void capability(std::uint32_t c) { caps_.insert(c); }
  [[noreturn]] void unsupported(const std::string& what, Span span);

  // ---- types and constants (spirv_types.cpp)
  const Type* concrete(const Type* t) const;
  std::uint32_t type(const Type* t);
  std::uint32_t type_bool() { return type(m_.types->boolean()); }
  std::uint32_t type_u32() { return type(m_.types->u32()); }
  std::uint32_t type_i32() { return type(m_.types->i32()); }
  std::uint32_t type_f32() { return type(m_.types->f32()); }
  std::uint32_t type_void();
  std::uint32_t pointer(std::uint32_t storage, std::uint32_t type_id);
  // OpTypeStruct of the member types, with its debug name.
  std::uint32_t struct_type(std::vector<std::uint32_t> members, const std::string& name);
  // Offset of member k of structure s, and a matrix's (or matrix array's) column layout.
  void decorate_member(std::uint32_t s, std::uint32_t k, std::uint32_t offset, const Type* t);
  std::uint32_t function_type(std::uint32_t result, const std::vector<std::uint32_t>& params);
  std::uint32_t constant(const Type* t, const Scalar& s);
  std::uint32_t const_u32(std::uint32_t v) { return constant(m_.types->u32(), Scalar{TypeKind::U32, v, 0}); }
  std::uint32_t const_i32(std::int32_t v) { return constant(m_.types->i32(), Scalar{TypeKind::I32, v, 0}); }
  std::uint32_t const_f32(float v) { return constant(m_.types->f32(), Scalar{TypeKind::F32, 0, v}); }
  std::uint32_t const_bool(bool v) { return constant(m_.types->boolean(), Scalar{TypeKind::Bool, v ? 1 : 0, 0}); }
  std::uint32_t const_value(const ConstValue& v, const Type* as);
  std::uint32_t const_part(const ConstValue& v, const Type* as, std::size_t& next);
  std::uint32_t null(const Type* t);
  // The module constant of a constant expression (scalars, vectors and the
  // matrices, arrays and structures built of them); 0 when it is not one.
  std::uint32_t constant_of(ExprId e);
  // OpConstantComposite of {type, parts...}, shared between equal ones.
  std::uint32_t composite_constant(const std::vector<std::uint32_t>& key);
  // A scalar constant spread over the shape of `like` (a scalar or vector type).
  std::uint32_t splat_const(const Type* like, const Scalar& s);
  std::uint32_t storage_class(AddressSpace s) const;

  // ---- uniform buffers (spirv_types.cpp)
  // Vulkan's extended layout for uniform buffers wants matrix columns 16
  // bytes apart; WGSL spaces a matCx2<f32>'s 8 apart. Inside a uniform
  // buffer such a structure member is written as C vec2 members at the
  // same offsets (so the host layout engine's offsets hold), and rebuilt
  // into a matrix when read.
  // Without the standard layout a split member has no matrix to point at.
  static constexpr const char* NARROW_POINTER =
      "a pointer to a matCx2 member of a uniform buffer (it needs the device feature uniform_buffer_standard_layout)";
  static bool narrow_matrix(const Type* t) {
    return t->kind == TypeKind::Matrix && t->rows == 2 && t->elem->kind == TypeKind::F32;
  }
  // A structure holding such a member (at any depth, arrays included).
  bool split(const Type* t) const;
  std::uint32_t uniform_type(const Type* t);  // the SPIR-V type of t inside a uniform buffer
  std::uint32_t uniform_member(const Type* s, std::uint32_t k) const;  // SPIR-V member of WGSL member k
  std::uint32_t from_uniform(std::uint32_t v, const Type* t);          // a loaded uniform form as t
  bool narrow_member(const Expr& e) const;   // a matCx2 member of a uniform structure
  bool through_narrow(ExprId e) const;       // a part of one (column, component)
  std::uint32_t load_narrow_member(const Expr& e);
  std::map<const Type*, std::uint32_t> uniform_types_;

  // ---- functions and statements (spirv_functions.cpp, spirv_statements.cpp)
  void label(std::uint32_t l);
  void branch(std::uint32_t target);
  // A function taking module-scope pointers is written once per pattern of
  // variables and steps its callers pass: those parameters become the
  // run-time indices, and the function rebuilds each pointer itself.
  struct GlobalPath {
    bool valid = false;
    std::uint32_t global = 0;
    std::vector<std::int64_t> steps;     // a member index, or -1 for an index passed at run time
    std::vector<std::uint32_t> indices;  // the run-time indices (u32 ids), in order
  };
  struct Specialization {
    std::uint32_t function = 0;
    std::vector<GlobalPath> paths;  // per parameter; valid for module-scope pointers
    std::uint32_t id = 0;
  };
  bool takes_global_pointers(const Function& f) const;
  void emit_function(std::uint32_t index, const Specialization* spec = nullptr);
  std::uint32_t call(ExprId e);
  bool names_whole_variable(ExprId pointer) const;
  bool pointer_parameter(ExprId pointer) const;
  void emit_entry_wrapper(std::uint32_t index);
  void emit_stmt(StmtId s);
  std::uint32_t function_variable(std::uint32_t type_id, std::uint32_t init = 0);

  // ---- expressions (spirv_expr.cpp)
  std::uint32_t value(ExprId e);
  std::uint32_t address(ExprId e);  // pointer to the memory a reference names
  std::uint32_t index_operand(const Expr& index_expr, const Type* indexed);
  std::uint32_t load(std::uint32_t type_id, std::uint32_t pointer);
  std::uint32_t binary(Op op, const Type* ta, std::uint32_t a, const Type* tb, std::uint32_t b, const Type* result);
  std::uint32_t convert(std::uint32_t v, const Type* from, const Type* to);
  std::uint32_t construct(ExprId e);
  std::uint32_t splat(std::uint32_t scalar, const Type* vector);
  std::uint32_t clamp_index(std::uint32_t index, const Type* index_type, std::uint32_t last);
  std::uint32_t runtime_array_length(ExprId array_ref);
  // The element count of the runtime-sized array a pointer value reaches:
  // the array itself, or the last member of the structure it points to.
  std::uint32_t pointed_array_length(ExprId pointer);
  std::uint32_t ext(std::uint32_t result_type, std::uint32_t instruction, const std::vector<std::uint32_t>& args);

  // ---- built-ins (spirv_builtins.cpp)
  std::uint32_t builtin(ExprId e);
  std::uint32_t texture_builtin(ExprId e);
  std::uint32_t packed_4x8(ExprId e);

  const Module& m_;
  const SpirvOptions& opt_;
  std::uint32_t next_id_ = 1;
  std::set<std::uint32_t> caps_;
  std::set<std::string> extensions_;
  Words entries_, modes_, debug_, annotations_, globals_, functions_;
  std::uint32_t glsl_ = 0;

  std::map<const Type*, std::uint32_t> types_;
  std::uint32_t void_ = 0;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> pointers_;
  std::map<std::vector<std::uint32_t>, std::uint32_t> function_types_;
  std::map<std::pair<std::uint32_t, std::uint64_t>, std::uint32_t> scalars_;
  std::map<std::vector<std::uint32_t>, std::uint32_t> composites_;
  std::map<const Type*, std::uint32_t> nulls_;
  std::map<std::pair<const Type*, std::uint32_t>, std::uint32_t> images_;  // (texture type, sampled-image) ids

  struct GlobalVar {
    std::uint32_t var = 0;
    bool wrapped = false;       // buffer of a non-structure type: member 0 of a Block struct
    std::uint32_t storage = 0;
  };
  std::vector<GlobalVar> globals_vars_;
  std::vector<std::uint32_t> overrides_;  // spec-constant id per global (overrides only)
  OverrideValues override_values_;        // this pipeline's value per global (overrides only)
  std::optional<ConstValue> override_value_of(ExprId e);
  // Element count of a fixed-size array; override-sized ones take this
  // pipeline's value.
  std::uint32_t array_length(const Type* t);
  std::vector<std::uint32_t> function_ids_;

  // The function being emitted.
  const Function* fn_ = nullptr;
  Words* code_ = nullptr;
  Words fn_vars_;
  std::vector<std::uint32_t> params_;  // per WGSL parameter: its value (a pointer for pointer parameters)
  bool specialize_ = false;            // the module has entry points: module-scope pointers are not passed
  GlobalPath* path_ = nullptr;         // while set, address() and value() of a pointer record its path here
  std::vector<std::optional<GlobalPath>> param_paths_;  // per parameter of the function being written
  std::vector<std::optional<GlobalPath>> let_paths_;    // per local: a let holding a module-scope pointer
  std::map<std::vector<std::int64_t>, std::uint32_t> specializations_;  // (function, paths' patterns) -> id
  std::vector<Specialization> pending_;                                 // specializations still to write
  // Per parameter: the hidden length parameter that travels with a pointer
  // to a runtime-sized array (or a structure ending in one), else 0.
  std::vector<std::uint32_t> param_lengths_;
  std::vector<std::uint32_t> locals_;  // variable pointer (var) or value (let) per local
  std::uint32_t current_label_ = 0;
  bool terminated_ = false;
  std::vector<std::uint32_t> break_targets_;
  std::vector<std::uint32_t> continue_targets_;
  std::vector<bool> continue_reached_;  // per continue target: some branch goes there
};

}  // namespace kelvo::gpu_core::wgsl::spv
