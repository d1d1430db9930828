// Built-in functions: GLSL.std.450 math, bit operations with WGSL's edge
// rules, atomics, barriers, derivatives, subgroup operations and textures
// (with clamped coordinates for loads and stores).

#include "spirv_writer.hpp"

namespace kelvo::gpu_core::wgsl::spv {

namespace {

// SPIR-V opcode numbers, written into the instruction stream as they are, so a wrong value yields
// a different instruction. The OP_GROUP_ names stand for the OpGroupNonUniform family, not the
// older OpGroup instructions.
enum : std::uint32_t {
  OP_LOAD = 61, OP_VECTOR_SHUFFLE = 79, OP_COMPOSITE_CONSTRUCT = 80, OP_COMPOSITE_EXTRACT = 81, OP_TRANSPOSE = 84,
  OP_SAMPLED_IMAGE = 86, OP_TYPE_SAMPLED_IMAGE = 27, OP_IMAGE_SAMPLE_IMPLICIT_LOD = 87,
  OP_IMAGE_SAMPLE_EXPLICIT_LOD = 88, OP_IMAGE_SAMPLE_DREF_IMPLICIT_LOD = 89, OP_IMAGE_SAMPLE_DREF_EXPLICIT_LOD = 90,
  OP_IMAGE_FETCH = 95, OP_IMAGE_GATHER = 96, OP_IMAGE_DREF_GATHER = 97, OP_IMAGE_READ = 98, OP_IMAGE_WRITE = 99,
  OP_IMAGE_QUERY_SIZE_LOD = 103, OP_IMAGE_QUERY_SIZE = 104, OP_IMAGE_QUERY_LEVELS = 106,
  OP_IMAGE_QUERY_SAMPLES = 107, OP_CONVERT_S_TO_F = 111, OP_CONVERT_U_TO_F = 112, OP_QUANTIZE_TO_F16 = 116,
  OP_BITCAST = 124, OP_IADD = 128, OP_SHIFT_RIGHT_LOGICAL = 194, OP_SHIFT_RIGHT_ARITHMETIC = 195,
  OP_SHIFT_LEFT_LOGICAL = 196, OP_BITWISE_OR = 197, OP_BITWISE_AND = 199, OP_ISUB = 130, OP_IMUL = 132, OP_FDIV = 136, OP_DOT = 148, OP_ANY = 154,
  OP_ALL = 155, OP_SELECT = 169, OP_IEQUAL = 170, OP_BIT_FIELD_INSERT = 201, OP_BIT_FIELD_S_EXTRACT = 202,
  OP_BIT_FIELD_U_EXTRACT = 203, OP_BIT_REVERSE = 204, OP_BIT_COUNT = 205, OP_DPDX = 207, OP_DPDY = 208,
  OP_FWIDTH = 209, OP_DPDX_FINE = 210, OP_DPDY_FINE = 211, OP_FWIDTH_FINE = 212, OP_DPDX_COARSE = 213,
  OP_DPDY_COARSE = 214, OP_FWIDTH_COARSE = 215, OP_CONTROL_BARRIER = 224, OP_ATOMIC_LOAD = 227,
  OP_ATOMIC_STORE = 228, OP_ATOMIC_EXCHANGE = 229, OP_ATOMIC_COMPARE_EXCHANGE = 230, OP_ATOMIC_IADD = 234,
  OP_ATOMIC_ISUB = 235, OP_ATOMIC_SMIN = 236, OP_ATOMIC_UMIN = 237, OP_ATOMIC_SMAX = 238, OP_ATOMIC_UMAX = 239,
  OP_ATOMIC_AND = 240, OP_ATOMIC_OR = 241, OP_ATOMIC_XOR = 242, OP_GROUP_ELECT = 333, OP_GROUP_ALL = 334,
  OP_GROUP_ANY = 335, OP_GROUP_BROADCAST = 337, OP_GROUP_BROADCAST_FIRST = 338, OP_GROUP_BALLOT = 339,
  OP_GROUP_SHUFFLE = 345, OP_GROUP_SHUFFLE_XOR = 346, OP_GROUP_SHUFFLE_UP = 347, OP_GROUP_SHUFFLE_DOWN = 348,
  OP_GROUP_QUAD_BROADCAST = 365, OP_GROUP_QUAD_SWAP = 366, OP_GROUP_IADD = 349, OP_GROUP_FADD = 350, OP_GROUP_IMUL = 351, OP_GROUP_FMUL = 352,
  OP_GROUP_SMIN = 353, OP_GROUP_UMIN = 354, OP_GROUP_FMIN = 355, OP_GROUP_SMAX = 356, OP_GROUP_UMAX = 357,
  OP_GROUP_FMAX = 358, OP_GROUP_AND = 359, OP_GROUP_OR = 360, OP_GROUP_XOR = 361,
};

struct FloatFn {
  const char* name;
  std::uint32_t inst;
};
// Built-ins that map to one GLSL.std.450 instruction with the same argument order, whatever the
// operand type. Those that need a float, signed or unsigned variant, such as `min`, are handled in
// Writer::builtin() instead. `round` uses the variant that sends ties to the even neighbour, so
// 2.5 gives 2.
constexpr FloatFn FLOAT_FNS[] = {
    {"acos", glsl::ACOS},   {"acosh", glsl::ACOSH},     {"asin", glsl::ASIN},   {"asinh", glsl::ASINH},
    {"atan", glsl::ATAN},   {"atanh", glsl::ATANH},     {"ceil", glsl::CEIL},   {"cos", glsl::COS},
    {"cosh", glsl::COSH},   {"degrees", glsl::DEGREES}, {"exp", glsl::EXP},     {"exp2", glsl::EXP2},
    {"floor", glsl::FLOOR}, {"fract", glsl::FRACT},     {"inverseSqrt", glsl::INVERSE_SQRT},
    {"log", glsl::LOG},     {"log2", glsl::LOG2},       {"radians", glsl::RADIANS}, {"round", glsl::ROUND_EVEN},
    {"sin", glsl::SIN},     {"sinh", glsl::SINH},       {"sqrt", glsl::SQRT},   {"tan", glsl::TAN},
    {"tanh", glsl::TANH},   {"trunc", glsl::TRUNC},     {"atan2", glsl::ATAN2}, {"pow", glsl::POW},
    {"step", glsl::STEP},   {"smoothstep", glsl::SMOOTH_STEP}, {"fma", glsl::FMA}, {"length", glsl::LENGTH},
    {"distance", glsl::DISTANCE}, {"cross", glsl::CROSS}, {"normalize", glsl::NORMALIZE},
    {"faceForward", glsl::FACE_FORWARD}, {"reflect", glsl::REFLECT}, {"refract", glsl::REFRACT},
    {"determinant", glsl::DETERMINANT}, {"ldexp", glsl::LDEXP},
    {"pack4x8snorm", glsl::PACK_SNORM4X8}, {"pack4x8unorm", glsl::PACK_UNORM4X8},
    {"pack2x16snorm", glsl::PACK_SNORM2X16}, {"pack2x16unorm", glsl::PACK_UNORM2X16},
    {"pack2x16float", glsl::PACK_HALF2X16}, {"unpack4x8snorm", glsl::UNPACK_SNORM4X8},
    {"unpack4x8unorm", glsl::UNPACK_UNORM4X8}, {"unpack2x16snorm", glsl::UNPACK_SNORM2X16},
    {"unpack2x16unorm", glsl::UNPACK_UNORM2X16}, {"unpack2x16float", glsl::UNPACK_HALF2X16},
    // The result structures have the instructions' member order.
    {"modf", glsl::MODF_STRUCT}, {"frexp", glsl::FREXP_STRUCT},
};

}  // namespace

// Emits the code of one built-in call and returns the id of its result, or 0 for calls that yield
// no value, such as stores and barriers. The name selects the branch: exact names and table
// entries come first, prefix and substring tests later, so a new name must not be caught by an
// earlier, broader test.
std::uint32_t Writer::builtin(ExprId id_) {
  const Expr& e = m_.exprs[id_];
  const std::string& name = e.name;
  // `textureBarrier` shares the prefix but has no texture argument, so it stays here with the
  // other barriers.
  if (name.rfind("texture", 0) == 0 && name != "textureBarrier") return texture_builtin(id_);
  Words& w = *code_;
  const Type* t = concrete(e.type);
  const std::uint32_t rt = type(t);
  auto T = [&](std::size_t k) { return concrete(m_.exprs[e.args[k]].type); };
  // Evaluates the arguments from left to right and emits their code at the point of the call, so
  // it must run before the instruction that uses the ids.
  auto args = [&]() {
    std::vector<std::uint32_t> out;
    for (ExprId a : e.args) out.push_back(value(a));
    return out;
  };
  auto unary = [&](std::uint32_t opcode, std::uint32_t x) {
    const std::uint32_t r = id();
    op(w, opcode, {rt, r, x});
    return r;
  };
  // SPIR-V scope 2 is Workgroup and 1 is Device: workgroup memory is shared by one workgroup only,
  // while a storage buffer can be reached by every invocation on the device.
  auto scope_of = [&](ExprId pointer_expr) {
    return concrete(m_.exprs[pointer_expr].type)->space == AddressSpace::Workgroup ? const_u32(2) : const_u32(1);
  };

  if (name == "bitcast") {
    const std::uint32_t x = value(e.args[0]);
    // OpBitcast needs differing operand and result types, so a cast to the same type passes the
    // value through.
    if (T(0) == t) return x;
    return unary(OP_BITCAST, x);
  }
  for (const FloatFn& f : FLOAT_FNS) {
    if (name == f.name) return ext(rt, f.inst, args());
  }
  // The scalar type of the first argument picks the float, signed or unsigned variant in the
  // branches below. Neither flag set means unsigned or bool.
  const Type* s0 = e.args.empty() ? nullptr : T(0)->scalar();
  const bool fl = s0 && s0->is_float_scalar();
  const bool sign = s0 && s0->kind == TypeKind::I32;
  if (name == "abs") {
    // An unsigned value is its own absolute value, so no instruction is needed.
    if (!fl && !sign) return value(e.args[0]);
    return ext(rt, fl ? glsl::FABS : glsl::SABS, args());
  }
  if (name == "sign") return ext(rt, fl ? glsl::FSIGN : glsl::SSIGN, args());
  if (name == "min") return ext(rt, fl ? glsl::FMIN : sign ? glsl::SMIN : glsl::UMIN, args());
  if (name == "max") return ext(rt, fl ? glsl::FMAX : sign ? glsl::SMAX : glsl::UMAX, args());
  if (name == "clamp") return ext(rt, fl ? glsl::FCLAMP : sign ? glsl::SCLAMP : glsl::UCLAMP, args());
  if (name == "saturate") {
    return ext(rt, glsl::FCLAMP, {value(e.args[0]), splat_const(t, Scalar{t->scalar()->kind, 0, 0.0}),
                                  splat_const(t, Scalar{t->scalar()->kind, 1, 1.0})});
  }
  if (name == "mix") {
    auto a = args();
    // FMix wants all three operands of the result type, so a scalar blend factor is copied to each
    // component.
    if (T(2)->is_scalar() && t->kind == TypeKind::Vector) a[2] = splat(a[2], t);
    return ext(rt, glsl::FMIX, a);
  }
  if (name == "quantizeToF16") return unary(OP_QUANTIZE_TO_F16, value(e.args[0]));
  if (name == "transpose") return unary(OP_TRANSPOSE, value(e.args[0]));
  if (name == "dot") {
    auto a = args();
    const std::uint32_t r = id();
    if (fl) {
      op(w, OP_DOT, {rt, r, a[0], a[1]});
      return r;
    }
    // OpDot works on floats only. For integers the products are formed per component and then
    // added up: (1, 2, 3) and (4, 5, 6) give 4, 10, 18, and the sum runs 4, 14, 32.
    op(w, OP_IMUL, {type(T(0)), r, a[0], a[1]});
    std::uint32_t sum = 0;
    for (std::uint32_t k = 0; k < T(0)->width; ++k) {
      const std::uint32_t c = id();
      op(w, OP_COMPOSITE_EXTRACT, {rt, c, r, k});
      if (k == 0) {
        sum = c;
      } else {
        const std::uint32_t n = id();
        op(w, OP_IADD, {rt, n, sum, c});
        sum = n;
      }
    }
    return sum;
  }
  if (name == "select") {
    auto a = args();
    std::uint32_t cond = a[2];
    // A single condition for a vector result is widened to one bool per component.
    if (T(2)->is_scalar() && t->kind == TypeKind::Vector) cond = splat(cond, m_.types->vector(m_.types->boolean(), t->width));
    const std::uint32_t r = id();
    // WGSL passes the false value first and the true value second, while OpSelect wants the true
    // value first, hence a[1] before a[0].
    op(w, OP_SELECT, {rt, r, cond, a[1], a[0]});
    return r;
  }
  if (name == "all" || name == "any") {
    const std::uint32_t x = value(e.args[0]);
    // OpAll and OpAny take vectors; for a lone bool the answer is the bool itself.
    if (T(0)->is_scalar()) return x;
    return unary(name == "all" ? OP_ALL : OP_ANY, x);
  }
  // bit operations, in the unsigned domain where WGSL's edge values need it
  const Type* ut = t->kind == TypeKind::Vector ? m_.types->vector(m_.types->u32(), t->width) : m_.types->u32();
  // Reinterprets signed input as u32 without changing bits, and back() undoes it for the result.
  // For unsigned input both return the id unchanged.
  auto as_unsigned = [&](std::uint32_t x) {
    if (!sign) return x;
    const std::uint32_t r = id();
    op(w, OP_BITCAST, {type(ut), r, x});
    return r;
  };
  auto back = [&](std::uint32_t x) {
    if (!sign) return x;
    const std::uint32_t r = id();
    op(w, OP_BITCAST, {rt, r, x});
    return r;
  };
  if (name == "countOneBits") return unary(OP_BIT_COUNT, value(e.args[0]));
  if (name == "reverseBits") return unary(OP_BIT_REVERSE, value(e.args[0]));
  // For signed input the search is for the highest bit that differs from the sign bit, so -1 has
  // none and yields -1, as 0 does. That is why the two variants cannot be swapped.
  if (name == "firstLeadingBit") return ext(rt, sign ? glsl::FIND_SMSB : glsl::FIND_UMSB, args());
  if (name == "firstTrailingBit") return ext(rt, glsl::FIND_ILSB, args());
  if (name == "countLeadingZeros") {
    // 31 - msb; the msb of 0 is all ones, which makes 32.
    const std::uint32_t msb = ext(type(ut), glsl::FIND_UMSB, {as_unsigned(value(e.args[0]))});
    const std::uint32_t r = id();
    op(w, OP_ISUB, {type(ut), r, splat_const(ut, Scalar{TypeKind::U32, 31, 0}), msb});
    return back(r);
  }
  if (name == "countTrailingZeros") {
    // FindILsb gives all ones for 0. Read as unsigned that is the largest value, so the minimum
    // with 32 turns it into 32, while real positions from 0 to 31 pass unchanged.
    const std::uint32_t lsb = ext(type(ut), glsl::FIND_ILSB, {as_unsigned(value(e.args[0]))});
    return back(ext(type(ut), glsl::UMIN, {lsb, splat_const(ut, Scalar{TypeKind::U32, 32, 0})}));
  }
  if (name == "extractBits" || name == "insertBits") {
    auto a = args();
    // Position of the offset argument, with the count right after it: insertBits has the new bits
    // in between, extractBits does not.
    const std::size_t k = name == "extractBits" ? 1 : 2;
    // SPIR-V leaves the result undefined when offset plus count passes the width, so both are
    // limited first. Offset 28 with count 8 leaves room for 4 and uses count 4; offset 40 becomes
    // 32, leaves no room, and the count becomes 0.
    const std::uint32_t offset = ext(type_u32(), glsl::UMIN, {a[k], const_u32(32)});
    const std::uint32_t room = id();
    op(w, OP_ISUB, {type_u32(), room, const_u32(32), offset});
    const std::uint32_t count = ext(type_u32(), glsl::UMIN, {a[k + 1], room});
    const std::uint32_t r = id();
    if (name == "extractBits") op(w, sign ? OP_BIT_FIELD_S_EXTRACT : OP_BIT_FIELD_U_EXTRACT, {rt, r, a[0], offset, count});
    else op(w, OP_BIT_FIELD_INSERT, {rt, r, a[0], a[1], offset, count});
    return r;
  }
  if (name.find("4xI8") != std::string::npos || name.find("4xU8") != std::string::npos || name.rfind("dot4", 0) == 0) {
    return packed_4x8(id_);
  }
  if (name == "arrayLength") {
    const Expr& p = m_.exprs[e.args[0]];
    // For `&x` the operand x is handed on directly; other pointer expressions, such as a pointer
    // held by name, take the second path.
    if (p.kind == ExprKind::Unary && p.op == Op::AddressOf) return runtime_array_length(p.args[0]);
    return pointed_array_length(e.args[0]);
  }
  if (name.rfind("atomic", 0) == 0) {
    const std::uint32_t scope = scope_of(e.args[0]);
    const std::uint32_t relaxed = const_u32(0);
    auto a = args();
    const std::uint32_t r = id();
    if (name == "atomicLoad") {
      op(w, OP_ATOMIC_LOAD, {rt, r, a[0], scope, relaxed});
      return r;
    }
    if (name == "atomicStore") {
      op(w, OP_ATOMIC_STORE, {a[0], scope, relaxed, a[1]});
      return 0;
    }
    // The first argument is a pointer to an atomic, so the integer type lies two levels down. It
    // decides between signed and unsigned min and max, and types the old value of the
    // compare-exchange.
    const Type* v = concrete(m_.exprs[e.args[0]].type)->elem->elem;
    const bool s = v->kind == TypeKind::I32;
    if (name == "atomicCompareExchangeWeak") {
      const std::uint32_t old = id();
      // The instruction takes the new value before the comparand, the reverse of WGSL, hence a[2]
      // before a[1]. It returns only the old value, so success is worked out by comparison: memory
      // holding 5 with comparand 5 gives old 5 and `same` true.
      op(w, OP_ATOMIC_COMPARE_EXCHANGE, {type(v), old, a[0], scope, relaxed, relaxed, a[2], a[1]});
      const std::uint32_t same = id();
      op(w, OP_IEQUAL, {type_bool(), same, old, a[1]});
      op(w, OP_COMPOSITE_CONSTRUCT, {rt, r, old, same});
      return r;
    }
    std::uint32_t opcode = 0;
    if (name == "atomicAdd") opcode = OP_ATOMIC_IADD;
    else if (name == "atomicSub") opcode = OP_ATOMIC_ISUB;
    else if (name == "atomicMax") opcode = s ? OP_ATOMIC_SMAX : OP_ATOMIC_UMAX;
    else if (name == "atomicMin") opcode = s ? OP_ATOMIC_SMIN : OP_ATOMIC_UMIN;
    else if (name == "atomicAnd") opcode = OP_ATOMIC_AND;
    else if (name == "atomicOr") opcode = OP_ATOMIC_OR;
    else if (name == "atomicXor") opcode = OP_ATOMIC_XOR;
    else opcode = OP_ATOMIC_EXCHANGE;
    op(w, opcode, {rt, r, a[0], scope, relaxed, a[1]});
    return r;
  }
  if (name == "workgroupBarrier" || name == "storageBarrier" || name == "textureBarrier") {
    const std::uint32_t memory = name == "storageBarrier" ? 1 : 2;
    // Each mask is acquire-release (0x8) joined with the memory it orders: workgroup 0x100,
    // storage buffers 0x40, images 0x800. The execution scope is the workgroup in all three cases.
    const std::uint32_t semantics = name == "workgroupBarrier" ? 0x108 : name == "storageBarrier" ? 0x48 : 0x808;
    op(w, OP_CONTROL_BARRIER, {const_u32(2), const_u32(memory), const_u32(semantics)});
    return 0;
  }
  if (name == "workgroupUniformLoad") {
    // The load sits between two barriers. The first makes earlier writes of the whole workgroup
    // visible; the second keeps an invocation from running on and overwriting the variable before
    // the others have read it. Dropping either one could let invocations see different values.
    op(w, OP_CONTROL_BARRIER, {const_u32(2), const_u32(2), const_u32(0x108)});
    const std::uint32_t r = id();
    const std::uint32_t p = value(e.args[0]);
    // An atomic variable must be read with an atomic load, even between the barriers.
    if (concrete(m_.exprs[e.args[0]].type)->elem->kind == TypeKind::Atomic) op(w, OP_ATOMIC_LOAD, {rt, r, p, const_u32(2), const_u32(0)});
    else op(w, OP_LOAD, {rt, r, p});
    op(w, OP_CONTROL_BARRIER, {const_u32(2), const_u32(2), const_u32(0x108)});
    return r;
  }
  struct Derivative {
    const char* name;
    std::uint32_t opcode;
    // Set for the Fine and Coarse forms, which need the DerivativeControl capability; the plain
    // forms do without it.
    bool control;
  };
  static constexpr Derivative DERIVATIVES[] = {
      {"dpdx", OP_DPDX, false},         {"dpdy", OP_DPDY, false},         {"fwidth", OP_FWIDTH, false},
      {"dpdxFine", OP_DPDX_FINE, true}, {"dpdyFine", OP_DPDY_FINE, true}, {"fwidthFine", OP_FWIDTH_FINE, true},
      {"dpdxCoarse", OP_DPDX_COARSE, true}, {"dpdyCoarse", OP_DPDY_COARSE, true}, {"fwidthCoarse", OP_FWIDTH_COARSE, true}};
  for (const Derivative& d : DERIVATIVES) {
    if (name != d.name) continue;
    if (d.control) capability(cap::DERIVATIVE_CONTROL);
    return unary(d.opcode, value(e.args[0]));
  }
  if (name.rfind("subgroup", 0) == 0 || name.rfind("quad", 0) == 0) {
    capability(cap::GROUP_NON_UNIFORM);
    // SPIR-V scope 3 is Subgroup. It is passed as the id of a constant, as the instructions below
    // require.
    const std::uint32_t scope = const_u32(3);
    auto a = args();
    const std::uint32_t r = id();
    if (name == "subgroupShuffleXor") {
      capability(cap::GROUP_NON_UNIFORM_SHUFFLE);
      op(w, OP_GROUP_SHUFFLE_XOR, {rt, r, scope, a[0], a[1]});
      return r;
    }
    if (name == "subgroupShuffleUp" || name == "subgroupShuffleDown") {
      capability(cap::GROUP_NON_UNIFORM_SHUFFLE_RELATIVE);
      op(w, name == "subgroupShuffleUp" ? OP_GROUP_SHUFFLE_UP : OP_GROUP_SHUFFLE_DOWN, {rt, r, scope, a[0], a[1]});
      return r;
    }
    if (name.rfind("quad", 0) == 0) {
      capability(cap::GROUP_NON_UNIFORM_QUAD);
      if (name == "quadBroadcast") {
        op(w, OP_GROUP_QUAD_BROADCAST, {rt, r, scope, a[0], a[1]});
      } else {
        // Direction 0 swaps across a row (x), 1 across a column (y), 2 diagonally.
        const std::uint32_t direction = name == "quadSwapX" ? 0 : name == "quadSwapY" ? 1 : 2;
        op(w, OP_GROUP_QUAD_SWAP, {rt, r, scope, a[0], const_u32(direction)});
      }
      return r;
    }
    if (name == "subgroupElect") {
      op(w, OP_GROUP_ELECT, {rt, r, scope});
      return r;
    }
    if (name == "subgroupAll" || name == "subgroupAny") {
      capability(cap::GROUP_NON_UNIFORM_VOTE);
      op(w, name == "subgroupAll" ? OP_GROUP_ALL : OP_GROUP_ANY, {rt, r, scope, a[0]});
      return r;
    }
    if (name == "subgroupBallot" || name == "subgroupBroadcastFirst" || name == "subgroupBroadcast") {
      capability(cap::GROUP_NON_UNIFORM_BALLOT);
      if (name == "subgroupBallot") op(w, OP_GROUP_BALLOT, {rt, r, scope, a[0]});
      else if (name == "subgroupBroadcastFirst") op(w, OP_GROUP_BROADCAST_FIRST, {rt, r, scope, a[0]});
      else op(w, OP_GROUP_BROADCAST, {rt, r, scope, a[0], a[1]});
      return r;
    }
    if (name == "subgroupShuffle") {
      capability(cap::GROUP_NON_UNIFORM_SHUFFLE);
      op(w, OP_GROUP_SHUFFLE, {rt, r, scope, a[0], a[1]});
      return r;
    }
    capability(cap::GROUP_NON_UNIFORM_ARITHMETIC);
    std::uint32_t group_op = 0;  // Reduce
    std::string base = name;
    // Without either word in the name the operation stays a plain reduction, where every
    // invocation gets the total. Inclusive counts the invocation's own value, Exclusive only those
    // before it: values 1, 2, 3 scan to 1, 3, 6 or to 0, 1, 3.
    if (name.find("Inclusive") != std::string::npos) group_op = 1;
    if (name.find("Exclusive") != std::string::npos) group_op = 2;
    std::uint32_t opcode = 0;
    // The suffix match also covers the scan forms, such as subgroupInclusiveAdd. It is
    // case-sensitive, which keeps `Xor` from matching `Or`.
    if (name.ends_with("Add")) opcode = fl ? OP_GROUP_FADD : OP_GROUP_IADD;
    else if (name.ends_with("Mul")) opcode = fl ? OP_GROUP_FMUL : OP_GROUP_IMUL;
    else if (name.ends_with("Min")) opcode = fl ? OP_GROUP_FMIN : sign ? OP_GROUP_SMIN : OP_GROUP_UMIN;
    else if (name.ends_with("Max")) opcode = fl ? OP_GROUP_FMAX : sign ? OP_GROUP_SMAX : OP_GROUP_UMAX;
    else if (name.ends_with("And")) opcode = OP_GROUP_AND;
    else if (name.ends_with("Or")) opcode = OP_GROUP_OR;
    else if (name.ends_with("Xor")) opcode = OP_GROUP_XOR;
    else unsupported("'" + name + "'", e.span);
    // group_op goes in as a literal word, unlike the scope, which is a constant's id.
    op(w, opcode, {rt, r, scope, group_op, a[0]});
    return r;
  }
  unsupported("the built-in '" + name + "'", e.span);
}

// Four 8-bit lanes of a u32, lane 0 in the lowest byte, in plain integer
// operations (no device feature needed).
std::uint32_t Writer::packed_4x8(ExprId id_) {
  const Expr& e = m_.exprs[id_];
  const std::string& name = e.name;
  Words& w = *code_;
  const Type* u4 = m_.types->vector(m_.types->u32(), 4);
  const Type* i4 = m_.types->vector(m_.types->i32(), 4);
  // Adds the result type and a fresh id in front of the operands. Nested calls work because the
  // inner emit() has already written its instruction when the outer one starts, so operands are
  // defined before use.
  auto emit = [&](std::uint32_t opcode, const Type* t, std::vector<std::uint32_t> operands) {
    const std::uint32_t r = id();
    operands.insert(operands.begin(), {type(t), r});
    op(w, opcode, operands);
    return r;
  };
  // A constant vector with one number per lane, used for shift amounts, masks and limits.
  auto lanes = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return const_value(ConstValue{u4, {Scalar{TypeKind::U32, a, 0}, Scalar{TypeKind::U32, b, 0}, Scalar{TypeKind::U32, c, 0},
                                       Scalar{TypeKind::U32, d, 0}}},
                       u4);
  };
  auto splat_u32 = [&](std::uint32_t x) { return splat(x, u4); };
  // The four bytes of x, zero- or sign-extended.
  auto unpack = [&](std::uint32_t x, bool sign) {
    // Each lane shifts its own byte to the bottom and masks the rest away: 0x04030201 becomes (1,
    // 2, 3, 4).
    if (!sign) return emit(OP_BITWISE_AND, u4, {emit(OP_SHIFT_RIGHT_LOGICAL, u4, {splat_u32(x), lanes(0, 8, 16, 24)}), lanes(255, 255, 255, 255)});
    // Each byte is first moved to the top of its lane, so that the arithmetic shift back by 24
    // copies its sign bit downwards. Byte 0xFF in lane 0 becomes 0xFF000000 and then -1.
    const std::uint32_t high = emit(OP_SHIFT_LEFT_LOGICAL, u4, {splat_u32(x), lanes(24, 16, 8, 0)});
    return emit(OP_SHIFT_RIGHT_ARITHMETIC, i4, {emit(OP_BITCAST, i4, {high}), lanes(24, 24, 24, 24)});
  };
  // Adds the four lanes. The products cannot overflow 32 bits: at most 4 * 255 * 255 = 260100
  // unsigned and 4 * 128 * 128 = 65536 signed.
  auto sum = [&](std::uint32_t v, const Type* t) {
    const Type* s = t->elem;
    std::uint32_t total = emit(OP_COMPOSITE_EXTRACT, s, {v, 0});
    for (std::uint32_t k = 1; k < 4; ++k) total = emit(OP_IADD, s, {total, emit(OP_COMPOSITE_EXTRACT, s, {v, k})});
    return total;
  };
  if (name == "unpack4xU8" || name == "unpack4xI8") return unpack(value(e.args[0]), name == "unpack4xI8");
  if (name == "dot4U8Packed" || name == "dot4I8Packed") {
    const bool sign = name == "dot4I8Packed";
    const std::uint32_t a = unpack(value(e.args[0]), sign);
    const std::uint32_t b = unpack(value(e.args[1]), sign);
    return sum(emit(OP_IMUL, sign ? i4 : u4, {a, b}), sign ? i4 : u4);
  }
  // pack4xI8[Clamp], pack4xU8[Clamp]
  std::uint32_t v = value(e.args[0]);
  const bool sign = name.find("I8") != std::string::npos;
  if (name.ends_with("Clamp")) {
    if (sign) {
      const std::uint32_t lo = splat_const(i4, Scalar{TypeKind::I32, -128, 0});
      const std::uint32_t hi = splat_const(i4, Scalar{TypeKind::I32, 127, 0});
      v = ext(type(i4), glsl::SCLAMP, {v, lo, hi});
    } else {
      // Unsigned lanes have no lower limit to enforce, so a minimum is enough: 300 becomes 255.
      v = ext(type(u4), glsl::UMIN, {v, lanes(255, 255, 255, 255)});
    }
  }
  // The signed lanes are reinterpreted so that masking and shifting happen on u32. -1 turns into
  // 0xFFFFFFFF, of which the mask keeps the byte 0xFF.
  if (sign) v = emit(OP_BITCAST, u4, {v});
  // The mask stops a wide value from spilling into the neighbouring byte: without Clamp, 300 is
  // cut to 44. After the shifts the lanes share no bits, so OR joins them: (1, 2, 3, 4) becomes
  // 0x04030201.
  const std::uint32_t placed = emit(OP_SHIFT_LEFT_LOGICAL, u4, {emit(OP_BITWISE_AND, u4, {v, lanes(255, 255, 255, 255)}), lanes(0, 8, 16, 24)});
  std::uint32_t packed = emit(OP_COMPOSITE_EXTRACT, m_.types->u32(), {placed, 0});
  for (std::uint32_t k = 1; k < 4; ++k) {
    packed = emit(OP_BITWISE_OR, m_.types->u32(), {packed, emit(OP_COMPOSITE_EXTRACT, m_.types->u32(), {placed, k})});
  }
  return packed;
}

// Handles the texture calls in three stages: size and count queries, then loads and stores by
// integer coordinate, then sampling and gathering through a sampler. `k` is the index of the next
// unread argument and moves forward as they are consumed, so the order of the reads must follow
// WGSL's argument order. Returns 0 for textureStore.
std::uint32_t Writer::texture_builtin(ExprId id_) {
  const Expr& e = m_.exprs[id_];
  const std::string& name = e.name;
  Words& w = *code_;
  capability(cap::IMAGE_QUERY);
  std::size_t k = 0;
  std::optional<std::uint32_t> component;
  // Only the colour form of textureGather starts with a component number; the depth form starts
  // with the texture. The component must already have a constant value, which is read here rather
  // than emitted as code.
  if (name == "textureGather" && concrete(m_.exprs[e.args[0]].type)->kind != TypeKind::Texture) {
    component = static_cast<std::uint32_t>(m_.exprs[e.args[0]].value->parts[0].i);
    k = 1;
  }
  const Type* tex = concrete(m_.exprs[e.args[k]].type);
  const std::uint32_t image = value(e.args[k++]);
  const bool depth = tex->tex_class == TextureClass::Depth || tex->tex_class == TextureClass::DepthMultisampled;
  const bool ms = tex->tex_class == TextureClass::Multisampled || tex->tex_class == TextureClass::DepthMultisampled;
  const bool storage = tex->tex_class == TextureClass::Storage;
  const bool arrayed = tex->dim == TextureDim::D2Array || tex->dim == TextureDim::CubeArray;
  // Number of coordinate components without the layer. Cubes are addressed by a 3D direction, yet
  // their size has only width and height, which is why size_dims differs from dims.
  const std::uint32_t dims = tex->dim == TextureDim::D1 ? 1 : (tex->dim == TextureDim::D3 || tex->dim == TextureDim::Cube ||
                                                               tex->dim == TextureDim::CubeArray) ? 3 : 2;
  const std::uint32_t size_dims = tex->dim == TextureDim::Cube || tex->dim == TextureDim::CubeArray ? 2 : dims;
  const Type* u32 = m_.types->u32();
  const Type* f32 = m_.types->f32();
  // SPIR-V has no one-component vectors, so 1D textures use a plain u32.
  auto uvec = [&](std::uint32_t n) { return n == 1 ? u32 : m_.types->vector(u32, n); };
  auto arg = [&](std::size_t i) { return e.args.at(i); };
  auto arg_type = [&](std::size_t i) { return concrete(m_.exprs[e.args.at(i)].type); };
  auto to_u32 = [&](std::uint32_t v, const Type* from) {
    const Type* target = from->kind == TypeKind::Vector ? m_.types->vector(u32, from->width) : u32;
    return convert(v, from, target);
  };
  // Size of a level (or of the image, for multisampled and storage textures), with layers last when arrayed.
  const std::uint32_t full_dims = size_dims + (arrayed ? 1 : 0);
  auto query_size = [&](std::optional<std::uint32_t> level) {
    const std::uint32_t r = id();
    // Multisampled and storage images have no mip chain to choose from and use the query without a
    // level. The other images need a level operand, which defaults to 0.
    if (ms || storage) op(w, OP_IMAGE_QUERY_SIZE, {type(uvec(full_dims)), r, image});
    else op(w, OP_IMAGE_QUERY_SIZE_LOD, {type(uvec(full_dims)), r, image, level ? *level : const_u32(0)});
    return r;
  };
  // Drops trailing components, for example the layer count: (256, 128, 6) with n = 2 gives (256,
  // 128). The shuffle names v twice because it takes two vectors, but its indices pick from the
  // first only.
  auto first_n = [&](std::uint32_t v, std::uint32_t total, std::uint32_t n) {
    if (total == n) return v;
    const std::uint32_t r = id();
    if (n == 1) {
      op(w, OP_COMPOSITE_EXTRACT, {type(u32), r, v, 0});
    } else {
      std::vector<std::uint32_t> operands{type(uvec(n)), r, v, v};
      for (std::uint32_t c = 0; c < n; ++c) operands.push_back(c);
      op(w, OP_VECTOR_SHUFFLE, operands);
    }
    return r;
  };
  auto last_of = [&](std::uint32_t v, std::uint32_t total) {
    const std::uint32_t r = id();
    op(w, OP_COMPOSITE_EXTRACT, {type(u32), r, v, total - 1});
    return r;
  };
  auto minus_one = [&](std::uint32_t v, const Type* t) {
    const std::uint32_t r = id();
    op(w, OP_ISUB, {type(t), r, v, splat_const(t, Scalar{TypeKind::U32, 1, 0})});
    return r;
  };
  auto levels = [&]() {
    const std::uint32_t r = id();
    op(w, OP_IMAGE_QUERY_LEVELS, {type(u32), r, image});
    return r;
  };
  auto umin = [&](std::uint32_t a, std::uint32_t b, const Type* t) { return ext(type(t), glsl::UMIN, {a, b}); };
  // Appends one scalar, the layer, to the coordinates and returns the id placed second in the
  // operand list.
  auto join = [&](std::uint32_t v, std::uint32_t n, std::uint32_t extra, const Type* scalar) {
    const Type* t = m_.types->vector(scalar, n + 1);
    std::vector<std::uint32_t> operands{type(t), id(), v, extra};
    op(w, OP_COMPOSITE_CONSTRUCT, operands);
    return operands[1];
  };

  if (name == "textureDimensions") {
    std::optional<std::uint32_t> level;
    if (k < e.args.size()) {
      const std::uint32_t l = to_u32(value(arg(k)), arg_type(k));
      // With bounds checks the level is limited to the last one, so a texture with 5 levels asked
      // for level 9 reports the size of level 4.
      level = opt_.bounds_checks ? umin(l, minus_one(levels(), u32), u32) : l;
    }
    return first_n(query_size(level), full_dims, size_dims);
  }
  if (name == "textureNumLayers") return last_of(query_size(std::nullopt), full_dims);
  if (name == "textureNumLevels") return levels();
  if (name == "textureNumSamples") {
    const std::uint32_t r = id();
    op(w, OP_IMAGE_QUERY_SAMPLES, {type(u32), r, image});
    return r;
  }
  const Type* texel = m_.types->vector(tex->elem, 4);
  if (name == "textureLoad" || name == "textureStore") {
    std::uint32_t coords = to_u32(value(arg(k)), arg_type(k));
    ++k;
    std::optional<std::uint32_t> layer;
    if (arrayed) {
      layer = to_u32(value(arg(k)), arg_type(k));
      ++k;
    }
    std::optional<std::uint32_t> level, sample;
    // Loads from sampled textures carry one more argument: a sample index when multisampled,
    // otherwise a mip level. Storage textures have neither.
    if (name == "textureLoad" && !storage) {
      const std::uint32_t v = to_u32(value(arg(k)), arg_type(k));
      ++k;
      if (ms) sample = v;
      else level = v;
    }
    // The level is clamped before the size is queried, since each level has its own size: level 3
    // of a 256 by 256 texture is 32 by 32, so coordinates (40, 5) become (31, 5). Working in u32
    // makes a single minimum sufficient, because a negative coordinate reinterpreted as unsigned
    // is very large and lands on the last texel.
    if (opt_.bounds_checks) {
      if (level) level = umin(*level, minus_one(levels(), u32), u32);
      if (sample) {
        const std::uint32_t n = id();
        op(w, OP_IMAGE_QUERY_SAMPLES, {type(u32), n, image});
        sample = umin(*sample, minus_one(n, u32), u32);
      }
      const std::uint32_t size = query_size(level);
      coords = umin(coords, minus_one(first_n(size, full_dims, dims), uvec(dims)), uvec(dims));
      if (layer) layer = umin(*layer, minus_one(last_of(size, full_dims), u32), u32);
    }
    // The layer is joined only after clamping, as it is limited by the layer count and not by the
    // width or height.
    if (layer) coords = join(coords, dims, *layer, u32);
    if (name == "textureStore") {
      op(w, OP_IMAGE_WRITE, {image, coords, value(arg(k))});
      return 0;
    }
    const std::uint32_t r = id();
    if (storage) {
      // bgra8unorm has no SPIR-V format; validation let it through only
      // when the device reads storage images without one.
      bool extended = false;
      if (image_format_of(tex->format, extended) == 0) capability(cap::STORAGE_IMAGE_READ_WITHOUT_FORMAT);
      op(w, OP_IMAGE_READ, {type(texel), r, image, coords});
      return r;
    }
    // The masks announce the operand that follows: 0x40 a sample index, 0x2 a level. Exactly one
    // of the two was set above for every load that gets this far.
    if (ms) op(w, OP_IMAGE_FETCH, {type(texel), r, image, coords, 0x40, *sample});
    else op(w, OP_IMAGE_FETCH, {type(texel), r, image, coords, 0x2, *level});
    // The fetch yields four components even for depth, while WGSL expects a single f32, so the
    // first one is taken out.
    if (!depth) return r;
    const std::uint32_t d = id();
    op(w, OP_COMPOSITE_EXTRACT, {type(f32), d, r, 0});
    return d;
  }
  // sampling: sampler, coordinates (+ layer as a float), then the rest
  const std::uint32_t sampler = value(arg(k++));
  // SPIR-V forbids declaring the same non-aggregate type twice, so the sampled-image type is
  // remembered per texture type. It is written to globals_ because types belong to module scope,
  // not to the function body.
  auto key = std::make_pair(tex, 1u);
  std::uint32_t sampled_type = 0;
  if (auto f = images_.find(key); f != images_.end()) {
    sampled_type = f->second;
  } else {
    sampled_type = id();
    op(globals_, OP_TYPE_SAMPLED_IMAGE, {sampled_type, type(tex)});
    images_[key] = sampled_type;
  }
  // Made anew for each call: SPIR-V requires the combined image to be consumed in the same block
  // that creates it, so this id cannot be kept for reuse as the type is.
  const std::uint32_t combined = id();
  op(w, OP_SAMPLED_IMAGE, {sampled_type, combined, image, sampler});
  std::uint32_t coords = value(arg(k++));
  if (name == "textureSampleBaseClampToEdge") {
    // Keep the footprint half a texel inside the edge of level 0.
    const std::uint32_t size = query_size(std::nullopt);
    const Type* v2 = m_.types->vector(f32, 2);
    const std::uint32_t sizef = id();
    op(w, OP_CONVERT_U_TO_F, {type(v2), sizef, size});
    const std::uint32_t half = id();
    // Half a texel in normalised coordinates is 0.5 / size. For a width of 4 that is 0.125, so
    // coordinates are held between 0.125 and 0.875.
    op(w, OP_FDIV, {type(v2), half, splat_const(v2, Scalar{TypeKind::F32, 0, 0.5}), sizef});
    const std::uint32_t high = id();
    op(w, 131 /* OpFSub */, {type(v2), high, splat_const(v2, Scalar{TypeKind::F32, 0, 1.0}), half});
    coords = ext(type(v2), glsl::FCLAMP, {coords, half, high});
    const std::uint32_t r = id();
    op(w, OP_IMAGE_SAMPLE_EXPLICIT_LOD, {type(texel), r, combined, coords, 0x2, const_f32(0.0f)});
    return r;
  }
  if (arrayed) {
    const std::uint32_t layer = value(arg(k));
    const Type* lt = arg_type(k++);
    const std::uint32_t lf = id();
    // Sampling takes the layer as the last float coordinate, so the integer is converted according
    // to its signedness.
    op(w, lt->kind == TypeKind::I32 ? OP_CONVERT_S_TO_F : OP_CONVERT_U_TO_F, {type(f32), lf, layer});
    coords = join(coords, dims, lf, f32);
  }
  const Type* result = concrete(e.type);
  // Appends the optional image operands: the mask, then their values in order of rising mask bit,
  // so the offset (0x8) follows a bias, level or gradients. A bias with an offset gives mask 0x9.
  // The offset is whatever argument remains at `k`, so callers must consume all others first. With
  // nothing to add, the mask word is left out too.
  auto with_offset = [&](std::vector<std::uint32_t> operands, std::uint32_t mask, std::vector<std::uint32_t> extra) {
    if (k < e.args.size()) {
      mask |= 0x8;  // ConstOffset
      extra.push_back(value(arg(k)));
    }
    if (mask != 0) {
      operands.push_back(mask);
      operands.insert(operands.end(), extra.begin(), extra.end());
    }
    return operands;
  };
  // Sampling a depth texture also produces a vec4; where WGSL's result is a scalar, its first
  // component is returned.
  auto depth_scalar = [&](std::uint32_t v) {
    if (!depth || result->kind == TypeKind::Vector) return v;
    const std::uint32_t d = id();
    op(w, OP_COMPOSITE_EXTRACT, {type(f32), d, v, 0});
    return d;
  };
  const std::uint32_t vec4 = type(depth ? m_.types->vector(f32, 4) : texel);
  if (name == "textureSample") {
    const std::uint32_t r = id();
    op(w, OP_IMAGE_SAMPLE_IMPLICIT_LOD, with_offset({vec4, r, combined, coords}, 0, {}));
    return depth_scalar(r);
  }
  if (name == "textureSampleBias") {
    const std::uint32_t bias = value(arg(k++));
    const std::uint32_t r = id();
    op(w, OP_IMAGE_SAMPLE_IMPLICIT_LOD, with_offset({vec4, r, combined, coords}, 0x1, {bias}));
    return r;
  }
  if (name == "textureSampleLevel") {
    std::uint32_t level = value(arg(k));
    const Type* lt = arg_type(k++);
    // Depth textures take an integer level in WGSL, but the Lod operand must be a float.
    if (!lt->is_float_scalar()) {
      const std::uint32_t lf = id();
      op(w, lt->kind == TypeKind::I32 ? OP_CONVERT_S_TO_F : OP_CONVERT_U_TO_F, {type(f32), lf, level});
      level = lf;
    }
    const std::uint32_t r = id();
    op(w, OP_IMAGE_SAMPLE_EXPLICIT_LOD, with_offset({vec4, r, combined, coords}, 0x2, {level}));
    return depth_scalar(r);
  }
  if (name == "textureSampleGrad") {
    const std::uint32_t ddx = value(arg(k++));
    const std::uint32_t ddy = value(arg(k++));
    const std::uint32_t r = id();
    op(w, OP_IMAGE_SAMPLE_EXPLICIT_LOD, with_offset({vec4, r, combined, coords}, 0x4, {ddx, ddy}));
    return r;
  }
  if (name == "textureSampleCompare" || name == "textureSampleCompareLevel") {
    const std::uint32_t ref = value(arg(k++));
    const std::uint32_t r = id();
    // The plain form picks the level from derivatives, while the Level form always reads level 0.
    // Both return the comparison result as one f32, so depth_scalar() is not needed.
    if (name == "textureSampleCompare") {
      op(w, OP_IMAGE_SAMPLE_DREF_IMPLICIT_LOD, with_offset({type(f32), r, combined, coords, ref}, 0, {}));
    } else {
      op(w, OP_IMAGE_SAMPLE_DREF_EXPLICIT_LOD, with_offset({type(f32), r, combined, coords, ref}, 0x2, {const_f32(0.0f)}));
    }
    return r;
  }
  if (name == "textureGatherCompare") {
    const std::uint32_t ref = value(arg(k++));
    const std::uint32_t r = id();
    op(w, OP_IMAGE_DREF_GATHER, with_offset({type(result), r, combined, coords, ref}, 0, {}));
    return r;
  }
  if (name == "textureGather") {
    const std::uint32_t r = id();
    // Without a component argument, as with depth textures, component 0 is gathered. The four
    // results are one component from each of four texels, so the vec4 is returned whole.
    op(w, OP_IMAGE_GATHER, with_offset({type(result), r, combined, coords, const_u32(component.value_or(0))}, 0, {}));
    return r;
  }
  unsupported("the built-in '" + name + "'", e.span);
}

}  // namespace kelvo::gpu_core::wgsl::spv
