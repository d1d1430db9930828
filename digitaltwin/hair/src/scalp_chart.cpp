/*
 * Models a scalp as a grid of radii over azimuth and polar angle, measured from the origin of the
 * chart. radius_at turns two angles into a surface point, and push_outside uses it to lift points
 * out of the head. The read functions fill charts from a JSON document, and the built-in pair is
 * parsed once and then shared. Agreement between rows, columns and sample count is checked at
 * lookup, not while reading.
 */
#include "kelvo/digitaltwin/hair/scalp_chart.hpp"

#include <algorithm>
#include <cmath>

#include "builtin_text.hpp"
#include "fw/core/fatal.hpp"
#include "json/record_reader.hpp"

namespace kelvo::digitaltwin::hair {

namespace {

using json::FieldSpec;
using json::Reader;

constexpr float TWO_PI = 6.2831855f;

float smoothstep(float e0, float e1, float v) {
  const float t = std::clamp((v - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

[[noreturn]] void fail_broken_grid(const ScalpFit& chart) {
  fw::fatal("scalp chart grid of " + std::to_string(chart.rows) + " rows and " + std::to_string(chart.columns) +
            " columns holds " + std::to_string(chart.radial_tenth_mm.size()) + " samples");
}

}  // namespace

// Blends the four samples around the two angles. The grid test divides the sample count by columns
// instead of multiplying rows by columns, which could overflow, and tests columns for zero first
// to keep that division defined.
fw::Vec3 ScalpFit::radius_at(float azimuth, float polar, float offset_m) const {
  // The only guard: a chart that breaks the grid invariants would make the
  // lookup read outside the samples. One compare per call.
  if (columns == 0 || rows == 0 || radial_tenth_mm.size() / columns < rows) fail_broken_grid(*this);

  float a = std::fmod(azimuth, TWO_PI);
  if (a < 0.0f) a += TWO_PI;
  const float u = a / TWO_PI;
  float x = u * static_cast<float>(columns);
  // A non-finite angle gives no meaningful cell: sample cell (0, 0) rather
  // than index with garbage; the result is not finite anyway because the
  // direction uses the angle as passed.
  if (!(x >= 0.0f)) x = 0.0f;
  float ratio = polar / polar_max;
  if (!(ratio >= 0.0f)) ratio = 0.0f;  // also catches NaN
  if (ratio > 1.0f) ratio = 1.0f;
  // The first row is polar 0 and the last is polar_max, hence rows - 1; columns go round a full
  // circle, so they are scaled by the whole count.
  const float y = ratio * static_cast<float>(rows - 1);

  const auto i = static_cast<std::uint64_t>(std::floor(x));
  const auto j = static_cast<std::uint64_t>(std::floor(y));
  const std::uint64_t c0 = i % columns;
  // The modulo joins the last column to the first: with 4 columns, x = 3.5 blends columns 3 and 0.
  // The one on c0 matters when a tiny negative azimuth rounds up to a full turn and x equals
  // columns.
  const std::uint64_t c1 = (i + 1) % columns;
  const std::uint64_t r0 = std::min(j, rows - 1);
  // Rows do not wrap, so at the lower edge both rows are the last one.
  const std::uint64_t r1 = std::min(j + 1, rows - 1);
  const float fx = x - std::trunc(x);
  const float fy = y - std::trunc(y);

  auto sample = [&](std::uint64_t r, std::uint64_t c) {
    return static_cast<float>(radial_tenth_mm[static_cast<std::size_t>(r * columns + c)]);
  };
  const float a00 = sample(r0, c0), a01 = sample(r0, c1), a10 = sample(r1, c0), a11 = sample(r1, c1);
  // Samples are tenths of a millimetre, so 1000 becomes 0.1 m before the offset in metres is
  // added.
  const float radius =
      ((1.0f - fy) * ((1.0f - fx) * a00 + fx * a01) + fy * ((1.0f - fx) * a10 + fx * a11)) * 0.0001f + offset_m;

  const float sin_polar = std::sin(polar);
  // Uses the polar angle as passed, not the clamped ratio: below polar_max the radius of the last
  // row continues along the true direction.
  const fw::Vec3 direction{sin_polar * std::sin(azimuth), std::cos(polar), sin_polar * std::cos(azimuth)};
  return direction * radius;
}

// Moves a point outward along its own direction, and never inward. With length 0.10, surface at
// 0.11 and weight 0.5, it moves out by 0.005.
fw::Vec3 ScalpFit::push_outside(fw::Vec3 p, float margin_m) const {
  if (p.y < -0.092f) return p;
  const float length = p.length();
  // A point at the centre has no direction, and the divisions below would break down.
  if (length < 0.00001f) return p;
  const float polar = std::acos(std::clamp(p.y / length, -1.0f, 1.0f));
  // Both fades bring the push smoothly to zero, at the lower height limit and past the chart's
  // edge, so neighbouring points of a strand do not jump apart.
  const float height_fade = smoothstep(-0.092f, -0.069f, p.y);
  const float polar_fade = smoothstep(polar_max, polar_max + 0.22f, polar);
  const float weight = height_fade * (1.0f - polar_fade);
  if (weight == 0.0f) return p;
  const float azimuth = std::atan2(p.x / length, p.z / length);
  const fw::Vec3 surface = radius_at(azimuth, polar, margin_m);
  const float push = std::max(surface.length() - length, 0.0f);
  return p + (p / length) * (weight * push);
}

// The order of the table is also the order of elements when the record is written as an array.
bool ScalpFit::read(Reader& r, ScalpFit& out) {
  static constexpr std::array<FieldSpec<ScalpFit>, 6> fields{{
      {"pivot_m", true, [](Reader& r, ScalpFit& f) { return json::read_vec3(r, f.pivot_m); }},
      {"head_radius_m", true, [](Reader& r, ScalpFit& f) { return json::read_f32(r, f.head_radius_m); }},
      {"rows", true, [](Reader& r, ScalpFit& f) { return json::read_u64(r, f.rows); }},
      {"columns", true, [](Reader& r, ScalpFit& f) { return json::read_u64(r, f.columns); }},
      {"polar_max", true, [](Reader& r, ScalpFit& f) { return json::read_f32(r, f.polar_max); }},
      {"radial_tenth_mm", true,
       [](Reader& r, ScalpFit& f) { return json::read_list(r, f.radial_tenth_mm, "a sequence", json::read_u16); }},
  }};
  return json::read_record(r, out, "ScalpFit", fields);
}

bool Fits::read(Reader& r, Fits& out) {
  static constexpr std::array<FieldSpec<Fits>, 2> fields{{
      {"male", true, [](Reader& r, Fits& f) { return ScalpFit::read(r, f.male); }},
      {"female", true, [](Reader& r, Fits& f) { return ScalpFit::read(r, f.female); }},
  }};
  return json::read_record(r, out, "Fits", fields);
}

fw::Expected<Fits, ReadError> read_scalp_charts(std::string_view text) {
  Reader reader = json::open_document(text);
  Fits fits;
  // finish runs only after the record has been read, and a failure of either hands over the
  // reader's error.
  if (!Fits::read(reader, fits) || !reader.finish()) return fw::unexpected(reader.take_error());
  return fits;
}

const Fits& builtin_fits() {
  // A function-local static is initialised once, even with several threads calling, and the
  // reference stays valid until static destruction. Bad built-in text ends the program.
  static const Fits fits = [] {
    auto read = read_scalp_charts(builtin::scalp_chart_text());
    if (!read) fw::fatal("checked adult scan scalp charts: " + read.error().to_string());
    return std::move(*read);
  }();
  return fits;
}

}  // namespace kelvo::digitaltwin::hair
