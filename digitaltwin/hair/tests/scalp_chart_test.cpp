/*
 * Checks the scalp chart, a grid of radii around a pivot that turns an azimuth and a polar angle
 * into a point on the head. A small grid with round numbers shows the interpolation, and the
 * built-in male and female charts are tested for shape, seam and poles. Further tests cover
 * pushing points out of the head, reading charts from JSON, and grids or angles that could lead
 * outside the samples. Points are relative to the pivot and in metres, while samples are stored in
 * tenths of a millimetre, hence the factor 0.0001.
 */
#include "kelvo/digitaltwin/hair/scalp_chart.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fw/testing/fatal.hpp"

namespace kelvo::digitaltwin::hair {
namespace {

constexpr float PI = 3.14159265f;

// 3 rows x 4 columns, polar_max 1: row r at polar r / 2, column c at c * 90 deg.
ScalpFit small_chart() {
  ScalpFit f;
  f.pivot_m = {0.0f, 1.5f, 0.0f};
  f.head_radius_m = 0.07f;
  f.rows = 3;
  f.columns = 4;
  f.polar_max = 1.0f;
  // Stored row by row, so sample (r, c) is at r * columns + c. Row 0 is the crown, where the
  // columns meet in one point, so its four values are equal.
  f.radial_tenth_mm = {1000, 1000, 1000, 1000,  //
                       1100, 1200, 1300, 1400,  //
                       900,  800,  700,  600};
  return f;
}

// Polar 0 points up along +y. At polar 90 degrees azimuth 0 points along +z and azimuth 90 degrees
// along +x.
fw::Vec3 dir(float azimuth, float polar) {
  return {std::sin(polar) * std::sin(azimuth), std::cos(polar), std::sin(polar) * std::cos(azimuth)};
}

void expect_near(fw::Vec3 a, fw::Vec3 b, float tol = 1e-6f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

TEST(ScalpChart, radius_at_is_bilinear_with_wrapped_columns_and_clamped_rows) {
  const ScalpFit f = small_chart();
  struct Case {
    const char* what;
    float azimuth, polar;
    float expected_tenth_mm;
  };
  // Columns wrap and rows clamp. Azimuth 7 * PI / 4 is column 3.5, so columns 3 and 0 are
  // averaged: (1400 + 1100) / 2 = 1250. Polar 0.25 is row 0.5, giving (1000 + 1100) / 2 = 1050.
  // Polar 2.5 lies past the last row and takes its value at column 1, 800.
  const Case cases[] = {
      {"on a sample", PI / 2, 0.5f, 1200},
      {"between columns", PI / 4, 0.5f, 1150},
      {"between rows", 0.0f, 0.25f, 1050},
      {"cell centre", PI / 4, 0.75f, (1100 + 1200 + 900 + 800) / 4.0f},
      {"seam from last column to column 0", 7 * PI / 4, 0.5f, (1400 + 1100) / 2.0f},
      {"negative azimuth wraps to the seam", -PI / 4, 0.5f, (1400 + 1100) / 2.0f},
      {"beyond polar_max uses the last row", PI / 2, 2.5f, 800},
      {"negative polar uses row 0", PI / 2, -0.3f, 1000},
  };
  for (const Case& c : cases) {
    const fw::Vec3 p = f.radius_at(c.azimuth, c.polar, 0.0f);
    // The direction always uses the angles as passed, even where the row was clamped.
    expect_near(p, dir(c.azimuth, c.polar) * (c.expected_tenth_mm * 0.0001f), 2e-6f);
    EXPECT_NEAR(p.length(), c.expected_tenth_mm * 0.0001f, 2e-6f) << c.what;
  }
  // A positive offset lifts along the same direction, a negative one pulls in.
  EXPECT_NEAR(f.radius_at(PI / 2, 0.5f, 0.003f).length(), 0.123f, 2e-6f);
  EXPECT_NEAR(f.radius_at(PI / 2, 0.5f, -0.003f).length(), 0.117f, 2e-6f);
}

TEST(ScalpChart, equivalent_azimuths_give_the_same_point) {
  const ScalpFit& f = builtin_fits().male;
  // Both angles stand for 270 degrees, which is column 36 of 48. The tolerance is wider because
  // the two floats are not exactly one full turn apart.
  const fw::Vec3 a = f.radius_at(-PI / 2, 1.0f, 0.0f);
  const fw::Vec3 b = f.radius_at(3 * PI / 2, 1.0f, 0.0f);
  expect_near(a, b, 1e-5f);
  const fw::Vec3 zero = f.radius_at(0.0f, 1.2f, 0.0f);
  expect_near(zero, f.radius_at(2 * PI, 1.2f, 0.0f), 1e-5f);
  expect_near(zero, f.radius_at(-2 * PI, 1.2f, 0.0f), 1e-5f);
}

TEST(ScalpChart, builtin_crown_pole_and_grid_samples) {
  for (bool female : {false, true}) {
    const ScalpFit& f = builtin_fits().by_sex(female);
    const float r0 = f.radial_tenth_mm[0] * 0.0001f;
    // At the crown the sine of the polar angle is 0, so the azimuth must have no influence: the
    // point is (0, r0, 0).
    for (float az : {0.0f, 1.0f, 2.5f, -3.0f}) {
      const fw::Vec3 p = f.radius_at(az, 0.0f, 0.0f);
      EXPECT_FLOAT_EQ(p.x, 0.0f);
      EXPECT_FLOAT_EQ(p.y, r0);
      EXPECT_FLOAT_EQ(p.z, 0.0f);
    }
    // theta = polar_max: the last row alone.
    const std::size_t last = (f.rows - 1) * f.columns;
    EXPECT_NEAR(f.radius_at(0.0f, f.polar_max, 0.0f).length(), f.radial_tenth_mm[last] * 0.0001f, 1e-6f);
    // Exactly on samples, with an offset.
    for (std::uint64_t r : {3u, 10u, 17u}) {
      for (std::uint64_t c : {0u, 5u, 24u, 47u}) {
        // One column is 360 / 48 = 7.5 degrees and one row is polar_max / (rows - 1) = 2.03 / 21
        // rad.
        const float az = static_cast<float>(c) * 7.5f * PI / 180.0f;
        const float pol = static_cast<float>(r) * 2.03f / 21.0f;
        EXPECT_NEAR(f.radius_at(az, pol, 0.002f).length(), f.radial_tenth_mm[r * f.columns + c] * 0.0001f + 0.002f,
                    2e-6f);
      }
    }
    // Between column 47 and column 0 the seam interpolates those two.
    const float az = (47.5f * 7.5f) * PI / 180.0f;
    const float pol = 10.0f * 2.03f / 21.0f;
    const float expected = (f.radial_tenth_mm[10 * 48 + 47] + f.radial_tenth_mm[10 * 48]) * 0.5f * 0.0001f;
    EXPECT_NEAR(f.radius_at(az, pol, 0.0f).length(), expected, 2e-6f);
  }
}

TEST(ScalpChart, builtin_charts_keep_the_stated_shape) {
  const Fits& fits = builtin_fits();
  struct Expect {
    const ScalpFit& f;
    fw::Vec3 pivot;
    std::uint16_t pole, lo, hi;
  };
  // The sample numbers are tenths of a millimetre: a pole of 1004 is a radius of 0.1004 m.
  const Expect expects[] = {
      {fits.male, {0.0f, 1.5890779f, 0.048f}, 1004, 660, 1242},
      {fits.female, {0.0f, 1.5384452f, 0.043f}, 1008, 699, 1286},
  };
  for (const Expect& e : expects) {
    EXPECT_EQ(e.f.pivot_m, e.pivot);
    EXPECT_EQ(e.f.head_radius_m, 0.072f);
    EXPECT_EQ(e.f.rows, 22u);
    EXPECT_EQ(e.f.columns, 48u);
    EXPECT_EQ(e.f.polar_max, 2.03f);
    ASSERT_EQ(e.f.radial_tenth_mm.size(), e.f.rows * e.f.columns);
    // The whole first row holds one value, otherwise the crown would have a different height for
    // each azimuth.
    for (std::size_t c = 0; c < 48; ++c) EXPECT_EQ(e.f.radial_tenth_mm[c], e.pole);
    for (std::size_t r = 0; r < 22; ++r) {
      // Column c and column 48 - c mirror each other, and the two sides may differ by at most 0.9
      // mm. Column 0 is left out because its partner would be 48, which is already the next row.
      for (std::size_t c = 1; c < 48; ++c) {
        const int a = e.f.radial_tenth_mm[r * 48 + c];
        const int b = e.f.radial_tenth_mm[r * 48 + (48 - c)];
        EXPECT_LE(std::abs(a - b), 9) << "row " << r << " column " << c;
        EXPECT_GE(a, e.lo);
        EXPECT_LE(a, e.hi);
      }
    }
    // The largest radius lies at azimuth 0 in the lowest rows, the smallest at
    // columns 3 and 45.
    const auto& g = e.f.radial_tenth_mm;
    const auto max_at = static_cast<std::size_t>(std::max_element(g.begin(), g.end()) - g.begin());
    EXPECT_EQ(max_at % 48, 0u);
    EXPECT_GE(max_at / 48, 19u);
    const auto min_at = static_cast<std::size_t>(std::min_element(g.begin(), g.end()) - g.begin());
    EXPECT_EQ(min_at % 48, 3u);
    // Steps from column 3 to column 45 of the same row, the mirrored place, which must hold the
    // same smallest value.
    EXPECT_EQ(g[min_at - 3 + 45], g[min_at]);
  }
}

TEST(ScalpChart, push_outside_fades_and_degenerate_cases) {
  const ScalpFit& f = builtin_fits().male;
  const float margin = 0.002f;
  // Unchanged: below the hair region, at the pivot, already outside, beyond the polar fade.
  const fw::Vec3 below{0.0f, -0.1f, 0.05f};
  EXPECT_EQ(f.push_outside(below, margin), below);
  // The pivot itself has no direction in which it could be pushed.
  EXPECT_EQ(f.push_outside(fw::Vec3{}, margin), fw::Vec3{});
  const fw::Vec3 outside = f.radius_at(0.7f, 1.0f, 0.01f + margin);
  EXPECT_EQ(f.push_outside(outside, margin), outside);
  // The fade ends 0.22 rad past polar_max, so at 0.23 the weight is 0 and even a point deep inside
  // stays where it is.
  const float far_polar = f.polar_max + 0.23f;
  const fw::Vec3 past = dir(1.0f, far_polar) * 0.02f;
  EXPECT_EQ(f.push_outside(past, margin), past);

  // Full weight: 1 cm inside at theta = 1 ends on the surface plus the margin.
  const fw::Vec3 surface = f.radius_at(0.7f, 1.0f, margin);
  const fw::Vec3 inside = dir(0.7f, 1.0f) * (surface.length() - 0.01f);
  expect_near(f.push_outside(inside, margin), surface, 2e-6f);

  // Half weight: halfway through the polar fade (0.11 rad beyond polar_max),
  // high enough that the height fade is 1.
  const float polar = f.polar_max + 0.11f;
  const float len = 0.06f;
  const float az = 0.3f;
  const fw::Vec3 p = dir(az, polar) * len;
  ASSERT_GT(p.y, -0.069f);
  const fw::Vec3 pushed = f.push_outside(p, margin);
  // The azimuth is recovered from the point with atan2(x, z), matching the axes used in dir.
  const float target = f.radius_at(std::atan2(p.x / len, p.z / len), polar, margin).length();
  // The point has to be more than 1 cm inside, so that half a push differs clearly from none and
  // from a full one.
  ASSERT_GT(target, len + 0.01f);
  EXPECT_NEAR(pushed.length(), len + 0.5f * (target - len), 1e-4f);
  // The push changes the length only; the direction from the pivot stays the same.
  expect_near(pushed / pushed.length(), p / len, 1e-5f);
}

TEST(ScalpChart, document_reads_with_crlf_and_provenance_key) {
  const std::string chart =
      R"({"pivot_m": [0, 1, 0.5], "head_radius_m": 0.07, "rows": 1, "columns": 2, "polar_max": 2,)"
      R"( "radial_tenth_mm": [0, 65535]})";
  // The keys source_sha256 and extra are not part of a chart pair and are skipped, whatever they
  // hold. The samples 0 and 65535 are both ends of the u16 range.
  const std::string doc = "{\"source_sha256\": \"" + std::string(64, 'a') + "\", \"male\": " + chart +
                          ", \"female\": " + chart + ", \"extra\": {\"deep\": [1, {}]}}\r\n";
  auto fits = read_scalp_charts(doc);
  ASSERT_TRUE(fits) << fits.error().to_string();
  EXPECT_EQ(fits->female.radial_tenth_mm, (std::vector<std::uint16_t>{0, 65535}));
  EXPECT_EQ(fits->male.pivot_m, (fw::Vec3{0.0f, 1.0f, 0.5f}));

  struct Bad {
    std::string text;
    ReadErrorKind kind;
    std::string message;
  };
  // The second case lacks "female" as well, but a repeated key is reported as soon as it is met,
  // while a missing one shows only at the end of the object.
  const Bad bad[] = {
      {"{\"male\": " + chart + "}", ReadErrorKind::MissingField, "missing field `female`"},
      {"{\"male\": " + chart + ", \"male\": " + chart + "}", ReadErrorKind::DuplicateField, "duplicate field `male`"},
      {"{\"male\": " + chart + ", \"female\": " + chart + "} x", ReadErrorKind::TrailingCharacters,
       "trailing characters"},
  };
  for (const Bad& b : bad) {
    auto r = read_scalp_charts(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error().kind, b.kind);
    EXPECT_EQ(r.error().message, b.message);
  }
  std::string big = doc;
  // Changes the male chart, the first to hold the number, to one more than a u16 can take. It must
  // be refused and not wrap to 0.
  big.replace(big.find("65535"), 5, "65536");
  auto r = read_scalp_charts(big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid value: integer `65536`, expected u16");
}

TEST(ScalpChart, broken_grid_stops_instead_of_reading_outside) {
  ScalpFit f = small_chart();
  // Leaves 11 samples where 3 * 4 = 12 are needed. The size is checked on lookup, as a chart can
  // be filled in by hand without passing the reader.
  f.radial_tenth_mm.pop_back();
  EXPECT_FATAL(f.radius_at(0.0f, 0.5f, 0.0f), "scalp chart grid of 3 rows and 4 columns holds 11 samples");
  f = small_chart();
  // With no columns there is nothing to wrap around, so this has to stop before any column is
  // worked out.
  f.columns = 0;
  EXPECT_FATAL_PREFIX(f.radius_at(0.0f, 0.5f, 0.0f), "scalp chart grid of 3 rows and 0 columns");
}

TEST(ScalpChart, non_finite_angles_do_not_index_outside_the_grid) {
  const ScalpFit f = small_chart();
  const float nan = std::nanf("");
  const float inf = INFINITY;
  // Converting NaN or infinity to an integer is undefined in C++, so such angles must be dealt
  // with before they become a row or column. The finite values 1.0 and 0.5 let one angle be bad
  // while the other is good.
  for (float az : {nan, inf, -inf, 1.0f}) {
    for (float pol : {nan, inf, -inf, 0.5f}) {
      const fw::Vec3 p = f.radius_at(az, pol, 0.0f);
      (void)p;  // must not read outside the samples (ASan watches)
    }
  }
}

TEST(ScalpChart, first_access_from_many_threads_sees_one_pair) {
  std::vector<const Fits*> seen(8, nullptr);
  std::vector<std::thread> threads;
  // Each thread writes its own element of a vector that no longer grows, so no lock is needed. The
  // joins come before the results are read.
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &builtin_fits(); });
  for (auto& t : threads) t.join();
  // Addresses are compared, not contents, because two equal pairs built side by side would also be
  // wrong.
  for (const Fits* f : seen) EXPECT_EQ(f, seen[0]);
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair
