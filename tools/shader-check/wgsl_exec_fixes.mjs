// Corrections to wgsl_reflect's interpreter (WgslExec) for the checks that
// run shader functions on the CPU. Importing this module applies them once.
//
// Bool members: the layout table has no entry for bool, so a bool member of
// a function-scope struct gets size 0 and offset 0 and a write to it lands
// on the struct's first bytes. Bools take 4 bytes, as the shading language
// lays them out in function and private memory.
//
// Integer vectors: the interpreter builds vec2/3/4<u32> and <i32> values in
// f32 storage, so a component above 2^24 loses its low bits (packed words,
// hashes). Constructors of integer vectors here get exact 32-bit storage,
// with WGSL's conversion of float components (truncation toward zero,
// saturated to the type's range; scalar conversions too).

import { WgslExec, WgslParser, WgslReflect, VectorData, ScalarData, LiteralExpr, TemplateType } from "wgsl_reflect/wgsl_reflect.module.js";

if (!WgslReflect._typeInfo.bool) WgslReflect._typeInfo.bool = { align: 4, size: 4 };

const original = WgslExec.prototype._callConstructorVec;

// "u" or "i" for an integer vector type name (vec4u, vec4<u32> as vec4u), else null.
function integerKind(typeName) {
  const m = /^vec[234]([ui])$/.exec(typeName);
  return m ? m[1] : null;
}

// WGSL's float-to-integer conversion: toward zero, clamped to the type's
// range (NaN gives 0). Without it a negative float wraps to a huge u32.
function saturatedInteger(v, kind) {
  if (Number.isNaN(v)) return 0;
  const t = Math.trunc(v);
  return kind === "u" ? Math.min(Math.max(t, 0), 4294967295) : Math.min(Math.max(t, -2147483648), 2147483647);
}

const originalScalar = WgslExec.prototype._callConstructorValue;
WgslExec.prototype._callConstructorValue = function (node, context) {
  const name = node.type?.getTypeName?.();
  if ((name === "u32" || name === "i32") && node.args?.length === 1) {
    const v = this.evalExpression(node.args[0], context);
    const from = v?.typeInfo?.getTypeName?.();
    if (v instanceof ScalarData && (from === "f32" || from === "f16" || from === "abstract-float")) {
      return new ScalarData(saturatedInteger(v.value, name[0]), this.getTypeInfo(node.type)).getSubData(this, node.postfix, context);
    }
  }
  return originalScalar.call(this, node, context);
};

WgslExec.prototype._callConstructorVec = function (node, context) {
  const typeName = node.type.getTypeName();
  const kind = integerKind(typeName);
  if (kind === null || node instanceof LiteralExpr) return original.call(this, node, context);
  const count = Number(typeName[3]);
  const values = [];
  const floats = [];
  const isFloat = (v) => /^(f32|f16|abstract-float|vec[234][fh]?)$/.test(v?.typeInfo?.getTypeName?.() ?? "") &&
    !(v.data instanceof Uint32Array || v.data instanceof Int32Array);
  for (const arg of node.args ?? []) {
    const v = this.evalExpression(arg, context);
    if (v instanceof VectorData) {
      values.push(...v.data);
      for (let i = 0; i < v.data.length; i++) floats.push(isFloat(v));
    } else if (v && "value" in v) {
      values.push(v.value);
      floats.push(isFloat(v));
    }
  }
  if (values.length === 0) values.push(0);
  while (values.length < count) {
    values.push(values[0]);
    floats.push(floats[0]);
  }
  // Float components convert by truncation, saturated to the integer range
  // as WGSL converts them; integer ones keep their bits.
  const data = kind === "u" ? new Uint32Array(count) : new Int32Array(count);
  for (let i = 0; i < count; i++) data[i] = floats[i] ? saturatedInteger(values[i], kind) : Math.trunc(values[i]);
  if (node.type instanceof TemplateType && node.type.format === null) node.type.format = TemplateType.f32;
  return new VectorData(data, this.getTypeInfo(node.type)).getSubData(this, node.postfix, context);
};

// Integer arithmetic: u32 and i32 products are exact modulo 2^32 (the
// interpreter multiplies in doubles, which drops the low bits of products
// above 2^53), right shifts of u32 are logical, and every u32 result stays
// in 0..2^32-1 (bit operations on JS numbers give negative int32 values).
// Hashes such as the PCG random numbers depend on all three.
const PRE_EVALUATED = Symbol("pre-evaluated operand");
const originalEval = WgslExec.prototype.evalExpression;
WgslExec.prototype.evalExpression = function (node, context) {
  return node && node[PRE_EVALUATED] ? node.value : originalEval.call(this, node, context);
};

const scalarKind = (d) => {
  const name = d?.typeInfo?.getTypeName?.();
  return d instanceof ScalarData && (name === "u32" || name === "i32") ? name : null;
};

const originalBinary = WgslExec.prototype._evalBinaryOpValue;
WgslExec.prototype._evalBinaryOpValue = function (node, context) {
  const l = this.evalExpression(node.left, context);
  const r = this.evalExpression(node.right, context);
  const lk = scalarKind(l), rk = scalarKind(r);
  if (lk !== null && rk !== null) {
    const type = lk === "u32" || rk === "u32" ? (lk === "u32" ? l.typeInfo : r.typeInfo) : l.typeInfo;
    const unsigned = type.getTypeName() === "u32";
    const fit = (v) => (unsigned ? v >>> 0 : v | 0);
    if (node.operator === "*") return new ScalarData(fit(Math.imul(l.value, r.value)), type);
    if (node.operator === ">>" && unsigned) return new ScalarData(fit((l.value >>> 0) >>> (r.value & 31)), type);
  }
  const proxy = Object.create(node);
  proxy.left = { [PRE_EVALUATED]: true, value: l };
  proxy.right = { [PRE_EVALUATED]: true, value: r };
  const out = originalBinary.call(this, proxy, context);
  if (scalarKind(out) === "u32") return new ScalarData(out.value >>> 0, out.typeInfo);
  return out;
};

// round() rounds halves to even, as the shading language does (2.5 gives 2);
// the interpreter's Math.round would give 3.
{
  const builtins = Object.getPrototypeOf(new WgslExec(new WgslParser().parse("fn f() {}")).builtins);
  const even = (v) => (Math.abs(v % 1) === 0.5 ? 2 * Math.round(v / 2) : Math.round(v));
  builtins.Round = function (node, context) {
    const n = this.exec.evalExpression(node.args[0], context);
    if (n instanceof VectorData) return new VectorData(n.data.map(even), n.typeInfo);
    return new ScalarData(even(n.value), n.typeInfo);
  };
}
