// Constant evaluation of the component-wise numeric built-ins (abs ...
// trunc) and of the logical ones (all, any, select), for every scalar type
// they take, abstract ones included. Results go through `fit`, so an f32 or
// f16 result is rounded to its type and one out of its range is an error;
// arguments outside a function's domain are errors naming the function.

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "const_eval.hpp"

namespace kelvo::gpu_core::wgsl::const_eval {

namespace {

// Evaluates numeric and logical built-ins one component at a time. numeric_builtin handles all and
// any first, since they reduce a vector to one bool, then looks the name up in the UNARY table or
// a list of special cases. Each component starts as a copy of the first argument's, is changed by
// the matching branch, receives its final kind and passes through fit. Domain checks run before
// the computation, so errors can quote the offending input. Names it does not know, and matrix
// results, give nullopt so that another family can be tried.
std::string show(double v) {
  std::string s = std::to_string(v);
  while (s.size() > 1 && s.back() == '0') s.pop_back();
  // Stripping zeros turns 3.000000 into "3.", so the bare point goes too, while 2.500000 has
  // already become "2.5". Only six decimals exist to begin with, so a tiny input such as 1e-7 is
  // shown as 0.
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// A float function of one argument with its domain: `ok` says whether x is
// in it, `domain` names it for the error.
struct Unary {
  std::string_view name;
  double (*f)(double);
  bool (*ok)(double);
  // Printed only when ok fails, which is why entries using any_x can leave it empty.
  const char* domain;
};

// The factor is 180 / pi, and radians below uses its inverse.
double degrees(double x) { return x * 57.295779513082320876798; }
double radians(double x) { return x * 0.017453292519943295769237; }
double fract(double x) { return x - std::floor(x); }
double inverse_sqrt(double x) { return 1.0 / std::sqrt(x); }
double saturate(double x) { return std::fmin(std::fmax(x, 0.0), 1.0); }
// Under the default rounding mode nearbyint sends halves to the even neighbour, so 2.5 becomes 2
// and 3.5 becomes 4. std::round would move them away from zero instead.
double round_even(double x) { return std::nearbyint(x); }
// The standard functions are overloaded for several float types; these plain wrappers give the
// table one unambiguous double(double) address each.
double sin_(double x) { return std::sin(x); }
double cos_(double x) { return std::cos(x); }
double tan_(double x) { return std::tan(x); }
double asin_(double x) { return std::asin(x); }
double acos_(double x) { return std::acos(x); }
double atan_(double x) { return std::atan(x); }
double sinh_(double x) { return std::sinh(x); }
double cosh_(double x) { return std::cosh(x); }
double tanh_(double x) { return std::tanh(x); }
double asinh_(double x) { return std::asinh(x); }
double acosh_(double x) { return std::acosh(x); }
double atanh_(double x) { return std::atanh(x); }
double exp_(double x) { return std::exp(x); }
double exp2_(double x) { return std::exp2(x); }
double log_(double x) { return std::log(x); }
double log2_(double x) { return std::log2(x); }
double sqrt_(double x) { return std::sqrt(x); }
double ceil_(double x) { return std::ceil(x); }
double floor_(double x) { return std::floor(x); }
double trunc_(double x) { return std::trunc(x); }

bool any_x(double) { return true; }
bool unit(double x) { return std::fabs(x) <= 1.0; }
// Excludes both ends, because atanh is infinite at -1 and 1.
bool open_unit(double x) { return std::fabs(x) < 1.0; }
bool at_least_one(double x) { return x >= 1.0; }
// Excludes 0, where the logarithms and the inverse square root are infinite; sqrt is defined there
// and uses not_negative instead.
bool positive(double x) { return x > 0.0; }
bool not_negative(double x) { return x >= 0.0; }

// A new one-argument float function needs only a row here. Names must stay unique, because the
// lookup scans the whole table and a later match would win.
constexpr Unary UNARY[] = {
    {"acos", acos_, unit, "[-1, 1]"},         {"acosh", acosh_, at_least_one, "[1, inf)"},
    {"asin", asin_, unit, "[-1, 1]"},         {"asinh", asinh_, any_x, ""},
    {"atan", atan_, any_x, ""},               {"atanh", atanh_, open_unit, "(-1, 1)"},
    {"ceil", ceil_, any_x, ""},               {"cos", cos_, any_x, ""},
    {"cosh", cosh_, any_x, ""},               {"degrees", degrees, any_x, ""},
    {"exp", exp_, any_x, ""},                 {"exp2", exp2_, any_x, ""},
    {"floor", floor_, any_x, ""},             {"fract", fract, any_x, ""},
    {"inverseSqrt", inverse_sqrt, positive, "(0, inf)"},
    {"log", log_, positive, "(0, inf)"},      {"log2", log2_, positive, "(0, inf)"},
    {"radians", radians, any_x, ""},          {"round", round_even, any_x, ""},
    {"saturate", saturate, any_x, ""},        {"sin", sin_, any_x, ""},
    {"sinh", sinh_, any_x, ""},               {"sqrt", sqrt_, not_negative, "[0, inf)"},
    {"tan", tan_, any_x, ""},                 {"tanh", tanh_, any_x, ""},
    {"trunc", trunc_, any_x, ""},
};

}  // namespace

std::optional<ConstValue> numeric_builtin(const Call& c) {
  const std::string& name = c.name;
  ConstValue r{c.result, {}};
  if (name == "all" || name == "any") {
    const bool all = name == "all";
    // Starts from the neutral value, true for all and false for any, so that the components alone
    // decide. Bools are held in the integer field.
    bool v = all;
    for (const Scalar& s : c.args[0]->parts) v = all ? (v && s.i != 0) : (v || s.i != 0);
    r.parts.push_back(Scalar{TypeKind::Bool, v ? 1 : 0, 0});
    return r;
  }
  const Type* rs = c.result->scalar();
  // Results without a scalar type, or of matrix type, are turned away before a component count is
  // worked out.
  if (!rs || c.result->kind == TypeKind::Matrix) return std::nullopt;
  const std::size_t n = c.result->kind == TypeKind::Vector ? c.result->width : 1;
  const Unary* unary = nullptr;
  for (const Unary& u : UNARY) {
    if (u.name == name) unary = &u;
  }
  const bool known = unary || one_of(name, {"abs", "sign", "min", "max", "clamp", "select", "atan2", "pow", "step", "fma",
                                        "mix", "smoothstep", "ldexp", "quantizeToF16"});
  // Needed before the loop, whose branches have no final else: an unknown name would otherwise
  // return its first argument unchanged.
  if (!known) return std::nullopt;
  for (std::size_t k = 0; k < n; ++k) {
    Scalar s = c.part(0, k);
    const bool fl = is_float_kind(s.kind);
    if (unary) {
      // Tested before the call, so sqrt of -1 is reported as a domain error and no NaN is
      // produced.
      if (!unary->ok(s.f)) c.error("of " + show(s.f) + " is outside its domain " + unary->domain);
      s.f = unary->f(s.f);
      // Catches overflow inside the domain, such as exp of 1000, which is infinite even in double.
      // The input is read again because s.f now holds the result. A value finite in double but too
      // large for f32, such as exp of 100, is left to fit.
      if (!std::isfinite(s.f)) c.error("of " + show(c.part(0, k).f) + " is not finite");
    } else if (name == "abs") {
      if (fl) {
        s.f = std::fabs(s.f);
      } else if (s.kind == TypeKind::I32 && s.i == std::numeric_limits<std::int32_t>::min()) {
        // abs of the most negative i32 is itself (two's complement), not an overflow.
      } else if (s.i < 0 && __builtin_sub_overflow(std::int64_t{0}, s.i, &s.i)) {
        c.error("of the most negative AbstractInt overflows");
      }
    } else if (name == "sign") {
      if (fl) s.f = s.f > 0 ? 1.0 : s.f < 0 ? -1.0 : 0.0;
      else s.i = s.i > 0 ? 1 : s.i < 0 ? -1 : 0;
    } else if (name == "min" || name == "max") {
      const Scalar& y = c.part(1, k);
      const bool less = fl ? y.f < s.f : y.i < s.i;
      // One comparison serves both names: min takes y when y is less, max takes y when it is not.
      // For 3 and 5, less is false, so min keeps 3 and max takes 5.
      if ((name == "min") == less) s = y;
    } else if (name == "clamp") {
      const Scalar& lo = c.part(1, k);
      const Scalar& hi = c.part(2, k);
      // Bounds are compared component by component, so a single reversed pair in a vector is an
      // error.
      if (fl ? lo.f > hi.f : lo.i > hi.i) c.error("needs a low bound no greater than its high bound");
      if (fl) s.f = std::fmin(std::fmax(s.f, lo.f), hi.f);
      else s.i = std::min(std::max(s.i, lo.i), hi.i);
    } else if (name == "select") {
      // The third argument is the condition, the second the value for true and the first the value
      // for false. A single condition is splatted over the vector by part.
      s = c.part(2, k).i != 0 ? c.part(1, k) : c.part(0, k);
    } else if (name == "atan2") {
      s.f = std::atan2(s.f, c.part(1, k).f);
    } else if (name == "pow") {
      const double y = c.part(1, k).f;
      // A negative base has a real power only for a whole exponent (the
      // shaders write pow(negative constant, 2.0)); any other is NaN.
      if ((s.f < 0 && y != std::trunc(y)) || (s.f == 0 && y <= 0))
        c.error("of " + show(s.f) + " to the power " + show(y) + " is outside its domain");
      s.f = std::pow(s.f, y);
    } else if (name == "step") {
      // The first argument is the edge and the second the tested value; equality gives 1.
      s.f = c.part(1, k).f >= s.f ? 1.0 : 0.0;
    } else if (name == "fma") {
      s.f = std::fma(s.f, c.part(1, k).f, c.part(2, k).f);
    } else if (name == "mix") {
      const double t = c.part(2, k).f;
      // This form returns exactly the first value at t = 0 and the second at t = 1. t is not
      // clamped, so values outside [0, 1] extrapolate.
      s.f = s.f * (1.0 - t) + c.part(1, k).f * t;
    } else if (name == "smoothstep") {
      const double lo = s.f, hi = c.part(1, k).f, x = c.part(2, k).f;
      // Equal edges are refused as well, since the division below would be by zero.
      if (lo >= hi) c.error("needs its low edge below its high edge");
      const double t = std::fmin(std::fmax((x - lo) / (hi - lo), 0.0), 1.0);
      // The scalar is taken from the third argument, the one being interpolated, and its value
      // then replaced. With edges 0 and 2 and x = 1, t is 0.5 and the result is 0.25 * 2 = 0.5.
      s = c.part(2, k);
      s.f = t * t * (3.0 - 2.0 * t);
    } else if (name == "ldexp") {
      // The exponent's bound is the type's bias + 1, whatever the fraction.
      const std::int64_t e = c.part(1, k).i;
      // The bound follows the kind of the first argument. An f32 therefore accepts 128 and refuses
      // 129, even where a small fraction would bring the product back into range.
      const std::int64_t bound = s.kind == TypeKind::F16 ? 16 : s.kind == TypeKind::F32 ? 128 : 1024;
      if (e > bound) c.error("takes an exponent of at most " + std::to_string(bound) + ", not " + std::to_string(e));
      s.f = std::ldexp(s.f, static_cast<int>(std::max<std::int64_t>(e, -2000)));
    } else if (name == "quantizeToF16") {
      const double h = round_to_f16(s.f);
      if (!std::isfinite(h)) c.error("of " + show(s.f) + " is outside the range of f16");
      s.f = h;
    }
    // The kind must be set before fit, which chooses its rounding and range by it. select keeps
    // the kind of the value it picked.
    s.kind = name == "select" ? s.kind : rs->kind;
    // Catches infinities from the branches without their own check, such as pow or fma, so that
    // the message names the function.
    if (fl && !std::isfinite(s.f)) c.error("gives a value that is not finite");
    r.parts.push_back(fit(s, c.span));
  }
  return r;
}

}  // namespace kelvo::gpu_core::wgsl::const_eval
