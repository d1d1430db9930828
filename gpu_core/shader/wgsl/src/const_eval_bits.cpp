// Constant evaluation of the bit built-ins (countOneBits ... reverseBits,
// extractBits, insertBits), bitcast, the packing functions (pack4x8snorm
// ... unpack2x16float, pack4xI8 ... unpack4xU8) and the packed 8-bit dot
// products. All work on the 32 bits of i32 and u32 values.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

#include "const_eval.hpp"

namespace kelvo::gpu_core::wgsl::const_eval {

namespace {

// Evaluates built-ins that treat values as raw 32-bit patterns. bits_builtin picks a branch by
// name, reads operands as unsigned words through bits_of or raw_bits, works on those words, and
// turns the result back into scalars with from_bits, from_raw or float_of. Each successful branch
// fills one shared result r in component order. Packing and unpacking go through two local lambdas
// that differ only in lane width and per-lane conversion. The caller must pass at least one
// argument, because the first is read before an unknown name yields nullopt.
std::uint32_t bits_of(const Scalar& s) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(s.i)); }

// A u32 or i32 scalar holding these 32 bits.
Scalar from_bits(TypeKind kind, std::uint32_t b) {
  // For I32 the pattern is sign-extended, so 0xFFFFFFFF is held as -1, while U32 holds it as
  // 4294967295. Skipping the int32 step would leave a wide value that no i32 can hold.
  Scalar s;
  s.kind = kind;
  s.i = kind == TypeKind::I32 ? static_cast<std::int64_t>(static_cast<std::int32_t>(b)) : static_cast<std::int64_t>(b);
  return s;
}

Scalar u32(std::uint32_t b) { return from_bits(TypeKind::U32, b); }

Scalar float_of(TypeKind kind, double v) {
  Scalar s;
  s.kind = kind;
  s.f = v;
  return s;
}

// f16 bits <-> value.
double half_value(std::uint32_t h) {
  // Five exponent bits sit above ten mantissa bits. A zero exponent marks a subnormal, worth
  // mantissa * 2^-24; otherwise the implicit leading 1 is added as 1024. For 0x3C00 the exponent
  // is 15 and the mantissa 0, giving 1024 * 2^-10 = 1.
  const int exponent = static_cast<int>((h >> 10) & 0x1F);
  const double mantissa = static_cast<double>(h & 0x3FF);
  double v = exponent == 0 ? std::ldexp(mantissa, -24) : std::ldexp(1024.0 + mantissa, exponent - 25);
  // The top exponent encodes infinity or NaN and replaces the number computed above. Callers have
  // to test for it, since neither is a constant value.
  if (exponent == 31) v = mantissa == 0 ? HUGE_VAL : std::nan("");
  return (h & 0x8000) ? -v : v;
}
std::uint32_t half_bits(double v) {  // v is an f16 value (finite)
  // signbit is used rather than v < 0 so that negative zero keeps its sign and becomes 0x8000.
  std::uint32_t sign = std::signbit(v) ? 0x8000u : 0u;
  v = std::fabs(v);
  if (v == 0) return sign;
  int e = 0;
  (void)std::frexp(v, &e);  // v in [2^(e-1), 2^e)
  // Below 2^-14 there is no implicit leading 1, so the value is stored as a plain count of 2^-24
  // steps with a zero exponent field.
  if (e - 1 < -14) return sign | static_cast<std::uint32_t>(std::ldexp(v, 24));  // subnormal
  // Scaling brings v into [1024, 2048), and subtracting 1024 drops the implicit leading 1. For v =
  // 1.5, frexp gives e = 1, so the mantissa is 1536 - 1024 = 512 and the result is 0x3E00. The
  // cast loses nothing only because v is already an exact f16 value.
  const auto mantissa = static_cast<std::uint32_t>(std::ldexp(v, 11 - e)) - 1024u;
  return sign | (static_cast<std::uint32_t>(e - 1 + 15) << 10) | mantissa;
}

// bits <-> the scalar of a type of that size.
std::uint64_t raw_bits(const Scalar& s) {
  switch (s.kind) {
    // The value is narrowed to float first, because the 32-bit pattern belongs to the f32 and not
    // to the double that holds it.
    case TypeKind::F32: return std::bit_cast<std::uint32_t>(static_cast<float>(s.f));
    case TypeKind::F16: return half_bits(s.f);
    default: return bits_of(s);
  }
}
// Sets `finite` false for the bits of an infinity or NaN.
Scalar from_raw(TypeKind kind, std::uint32_t b, bool& finite) {
  if (kind == TypeKind::F32 || kind == TypeKind::F16) {
    const double v = kind == TypeKind::F32 ? static_cast<double>(std::bit_cast<float>(b)) : half_value(b);
    // The flag is only ever cleared, so one variable can gather the outcome over a whole vector.
    // The caller must start it at true.
    finite = finite && std::isfinite(v);
    return float_of(kind, v);
  }
  return from_bits(kind, b);
}

int first_leading_bit(const Scalar& s) {
  std::uint32_t b = bits_of(s);
  // Inverting a negative i32 turns its leading sign bits into zeros. For -2 the inverted pattern
  // is 1, so the answer is bit 0; for -1 it is 0, so the answer is -1, as it is for an input of 0.
  if (s.kind == TypeKind::I32 && (b & 0x80000000u)) b = ~b;  // the highest bit unlike the sign
  return b == 0 ? -1 : 31 - std::countl_zero(b);
}

// The normalised integer of v: floor(0.5 + scale * clamp(v, lo, hi)), halves rounding up.
std::int64_t clamp_round(double v, double lo, double hi, double scale) {
  // The clamp comes first, which bounds the product and so keeps the cast in range. With scale
  // 127, v = 0.5 gives floor(64.0) = 64 and v = -1 gives floor(-126.5) = -127.
  return static_cast<std::int64_t>(std::floor(0.5 + scale * std::fmin(std::fmax(v, lo), hi)));
}

}  // namespace

std::optional<ConstValue> bits_builtin(const Call& c) {
  const std::string& name = c.name;
  ConstValue r{c.result, {}};
  // A result that is not a vector counts as one component, so scalar and vector forms share the
  // loops below.
  const std::size_t n = c.result->kind == TypeKind::Vector ? c.result->width : 1;
  if (one_of(name, {"countOneBits", "countLeadingZeros", "countTrailingZeros", "firstLeadingBit", "firstTrailingBit",
                "reverseBits", "extractBits", "insertBits"})) {
    for (std::size_t k = 0; k < n; ++k) {
      const Scalar& x = c.part(0, k);
      const std::uint32_t b = bits_of(x);
      std::uint32_t out = 0;
      if (name == "countOneBits") out = static_cast<std::uint32_t>(std::popcount(b));
      else if (name == "countLeadingZeros") out = static_cast<std::uint32_t>(std::countl_zero(b));
      else if (name == "countTrailingZeros") out = static_cast<std::uint32_t>(std::countr_zero(b));
      else if (name == "firstLeadingBit") out = static_cast<std::uint32_t>(first_leading_bit(x));
      else if (name == "firstTrailingBit") out = b == 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(std::countr_zero(b));
      else if (name == "reverseBits") {
        // Bit i moves to bit 31 - i, so an input of 1 becomes 0x80000000.
        for (int i = 0; i < 32; ++i) out |= ((b >> i) & 1u) << (31 - i);
      } else {
        const bool extract = name == "extractBits";
        // Both are read from component 0, so one offset and one count serve the whole vector. They
        // stay in int64, where adding two u32 values cannot wrap and slip past the check below.
        const std::int64_t offset = c.part(extract ? 1 : 2, 0).i, count = c.part(extract ? 2 : 3, 0).i;
        if (offset + count > 32) {
          c.error("reaches bit " + std::to_string(offset + count) + ": offset + count must be at most 32");
        }
        // Shifting a 32-bit value by 32 is undefined, so a full-width count gets its mask
        // directly. A count of 8 gives 0xFF.
        const std::uint32_t mask = count == 32 ? 0xFFFFFFFFu : ((1u << count) - 1u);
        if (extract) {
          // Extracting from 0xABCD with offset 4 and count 8 gives 0xBC. For an i32 the field's
          // top bit is set, so the extension below makes it 0xFFFFFFBC, which is -68. A count of 0
          // yields 0 without shifting at all.
          out = count == 0 ? 0 : (b >> offset) & mask;
          // The signed form extends the field's top bit.
          if (x.kind == TypeKind::I32 && count > 0 && count < 32 && ((out >> (count - 1)) & 1u)) out |= ~mask;
        } else {
          const std::uint32_t field = mask << offset;
          // Bits outside the field come from the first argument, and bits of the second argument
          // beyond count are masked off. Inserting 0 into 0xFFFF at offset 4 with count 8 gives
          // 0xF00F.
          out = count == 0 ? b : (b & ~field) | ((bits_of(c.part(1, k)) << offset) & field);
        }
      }
      r.parts.push_back(from_bits(x.kind, out));
    }
    return r;
  }
  if (name == "bitcast") {
    // Same total size: 32-bit lanes map one to one, two f16 lanes to one 32-bit lane.
    // The bits of an infinity or NaN are no constant value: such a bitcast
    // (shaders spell infinity as bitcast<f32>(0x7f800000u)) is left to run time.
    bool finite = true;
    const ConstValue& a = *c.args[0];
    const TypeKind to = c.result->scalar()->kind;
    std::vector<std::uint32_t> halves;  // the value as 16-bit units when either side has them
    const bool from_half = a.parts[0].kind == TypeKind::F16;
    const bool to_half = to == TypeKind::F16;
    // Without f16 on either side the lanes correspond one to one and need no splitting.
    if (!from_half && !to_half) {
      for (const Scalar& s : a.parts) r.parts.push_back(from_raw(to, static_cast<std::uint32_t>(raw_bits(s)), finite));
      return finite ? std::optional<ConstValue>(r) : std::nullopt;
    }
    for (const Scalar& s : a.parts) {
      const auto b = static_cast<std::uint32_t>(raw_bits(s));
      if (from_half) {
        halves.push_back(b);
      } else {
        // The low half goes first, which matches the joining step below: halves k and k + 1 become
        // the low and high 16 bits of one lane. Both places must keep the same order.
        halves.push_back(b & 0xFFFFu);
        halves.push_back(b >> 16);
      }
    }
    if (to_half) {
      for (std::uint32_t h : halves) r.parts.push_back(from_raw(to, h, finite));
    } else {
      for (std::size_t k = 0; k + 1 < halves.size(); k += 2) r.parts.push_back(from_raw(to, halves[k] | (halves[k + 1] << 16), finite));
    }
    return finite ? std::optional<ConstValue>(r) : std::nullopt;
  }
  // Packing: component 0 in the lowest bits.
  const ConstValue& a = *c.args[0];
  // Places one converted component in each lane. The mask matters for negative numbers: -1
  // converts to 0xFFFFFFFF, and without masking to 0xFF its upper bits would overwrite the lanes
  // above.
  auto pack = [&](int width, auto&& component) {
    std::uint32_t out = 0;
    const std::uint32_t mask = width == 8 ? 0xFFu : 0xFFFFu;
    for (std::size_t k = 0; k < a.parts.size(); ++k) {
      out |= (static_cast<std::uint32_t>(component(a.parts[k])) & mask) << (k * static_cast<std::size_t>(width));
    }
    r.parts.push_back(u32(out));
    return r;
  };
  if (name == "pack4x8snorm") return pack(8, [](const Scalar& s) { return clamp_round(s.f, -1, 1, 127); });
  if (name == "pack4x8unorm") return pack(8, [](const Scalar& s) { return clamp_round(s.f, 0, 1, 255); });
  if (name == "pack2x16snorm") return pack(16, [](const Scalar& s) { return clamp_round(s.f, -1, 1, 32767); });
  if (name == "pack2x16unorm") return pack(16, [](const Scalar& s) { return clamp_round(s.f, 0, 1, 65535); });
  if (name == "pack2x16float") {
    return pack(16, [&](const Scalar& s) {
      // half_bits needs a finite, exact f16 value, so rounding and the range check must come
      // before it. An input of 65536 rounds to infinity and is refused.
      const double h = round_to_f16(s.f);
      if (!std::isfinite(h)) c.error("of a value outside the range of f16");
      return half_bits(h);
    });
  }
  // Without clamping, the mask in pack keeps just the low 8 bits, so 300 is stored as 44.
  if (name == "pack4xI8" || name == "pack4xU8") return pack(8, [](const Scalar& s) { return s.i; });
  if (name == "pack4xI8Clamp") return pack(8, [](const Scalar& s) { return std::clamp<std::int64_t>(s.i, -128, 127); });
  // No lower bound is needed, since a u32 is held as a non-negative int64.
  if (name == "pack4xU8Clamp") return pack(8, [](const Scalar& s) { return std::min<std::int64_t>(s.i, 255); });
  // The lane count comes from the result's width, and lane 0 is the lowest bits. Passing through
  // fit rounds quotients such as 1 / 255.0, computed in double, to f32.
  auto unpack = [&](int width, auto&& component) {
    const std::uint32_t b = bits_of(a.parts[0]);
    const std::uint32_t mask = width == 8 ? 0xFFu : 0xFFFFu;
    for (std::size_t k = 0; k < n; ++k) {
      r.parts.push_back(fit(component((b >> (k * static_cast<std::size_t>(width))) & mask), c.span));
    }
    return r;
  };
  const TypeKind f32 = TypeKind::F32;
  auto signed8 = [](std::uint32_t v) { return static_cast<double>(static_cast<std::int8_t>(static_cast<std::uint8_t>(v))); };
  auto signed16 = [](std::uint32_t v) { return static_cast<double>(static_cast<std::int16_t>(static_cast<std::uint16_t>(v))); };
  // Signed lanes reach one step further below zero than above it: 0x80 is -128, and -128 / 127
  // would fall below -1, so fmax holds it at -1.
  if (name == "unpack4x8snorm") return unpack(8, [&](std::uint32_t v) { return float_of(f32, std::fmax(signed8(v) / 127.0, -1.0)); });
  if (name == "unpack4x8unorm") return unpack(8, [&](std::uint32_t v) { return float_of(f32, v / 255.0); });
  if (name == "unpack2x16snorm") return unpack(16, [&](std::uint32_t v) { return float_of(f32, std::fmax(signed16(v) / 32767.0, -1.0)); });
  if (name == "unpack2x16unorm") return unpack(16, [&](std::uint32_t v) { return float_of(f32, v / 65535.0); });
  if (name == "unpack2x16float") {
    return unpack(16, [&](std::uint32_t v) {
      const double h = half_value(v);
      // The check sits inside the lane conversion, so the error names the call before fit sees the
      // value.
      if (!std::isfinite(h)) c.error("of an f16 infinity or NaN");
      return float_of(f32, h);
    });
  }
  if (name == "unpack4xI8") return unpack(8, [&](std::uint32_t v) { return from_bits(TypeKind::I32, static_cast<std::uint32_t>(static_cast<std::int32_t>(signed8(v)))); });
  if (name == "unpack4xU8") return unpack(8, [&](std::uint32_t v) { return u32(v); });
  if (name == "dot4I8Packed" || name == "dot4U8Packed") {
    const bool sign = name == "dot4I8Packed";
    const std::uint32_t x = bits_of(a.parts[0]), y = bits_of(c.args[1]->parts[0]);
    std::int64_t sum = 0;
    // Four products of 8-bit lanes stay small: at most 4 * 128 * 128 = 65536 signed and 4 * 255 *
    // 255 = 260100 unsigned. The sum therefore fits its 32-bit type and is stored without fit.
    for (int k = 0; k < 4; ++k) {
      const std::uint32_t xa = (x >> (8 * k)) & 0xFFu, ya = (y >> (8 * k)) & 0xFFu;
      sum += sign ? static_cast<std::int64_t>(signed8(xa)) * static_cast<std::int64_t>(signed8(ya))
                  : static_cast<std::int64_t>(xa) * static_cast<std::int64_t>(ya);
    }
    r.parts.push_back(Scalar{sign ? TypeKind::I32 : TypeKind::U32, sum, 0});
    return r;
  }
  return std::nullopt;
}

}  // namespace kelvo::gpu_core::wgsl::const_eval
