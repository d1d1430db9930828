#pragma once
// The per-sex scalp chart: how far the outer surface of the scanned head lies
// from a fixed pivot in every direction above the neck. Hair roots, groom
// shapes, hair collision, scalp coverage and hats all place things on the
// head through `radius_at` and `push_outside`, so they sit on one surface.
//
// Directions are an azimuth (radians about +Y, 0 at the face on +Z, growing
// towards +X) and a polar angle (radians from +Y); their unit vector is
// (sin polar * sin azimuth, cos polar, sin polar * cos azimuth). Positions are
// metres relative to `pivot_m`.

#include <cstdint>
#include <string_view>
#include <vector>

#include "fw/core/expected.hpp"
#include "fw/math/vec3.hpp"
#include "kelvo/digitaltwin/hair/read_error.hpp"

namespace kelvo::platform::json {
class Reader;
}

namespace kelvo::digitaltwin::hair {

struct ScalpFit {
  // Centre of the polar grid in model space, metres.
  fw::Vec3 pivot_m{};
  // Nominal head radius in metres; read by hat and groom code, not by the
  // lookups.
  float head_radius_m = 0.0f;
  // Polar rows from the crown pole (row 0) to `polar_max`.
  std::uint64_t rows = 0;
  // Azimuth samples per row; column `columns` wraps to column 0.
  std::uint64_t columns = 0;
  // Polar angle of the last row, radians.
  float polar_max = 0.0f;
  // Surface distance in tenths of a millimetre, row-major.
  std::vector<std::uint16_t> radial_tenth_mm;

  // The pivot-relative surface point in direction (azimuth, polar), moved
  // `offset_m` further out along that direction. Bilinear over the grid:
  // azimuths wrap over the columns, polar angles clamp to the rows, but the
  // direction always uses the angles as passed. Constant time, no
  // allocation. A grid with no rows, no columns or fewer than rows x
  // columns samples is a broken chart and stops the program.
  fw::Vec3 radius_at(float azimuth, float polar, float offset_m) const;

  // Moves a pivot-relative point that lies inside surface-plus-margin out
  // along its own ray, faded in between 92 mm and 69 mm below the pivot and
  // faded out over the 0.22 rad beyond `polar_max`. Points outside the hair
  // region, at the pivot or already outside come back unchanged.
  fw::Vec3 push_outside(fw::Vec3 point, float margin_m) const;

  static bool read(platform::json::Reader& reader, ScalpFit& out);
};

// The built-in pair: index 0 male, index 1 female.
struct Fits {
  ScalpFit male;
  ScalpFit female;

  // false = male, true = female, as every sex flag of the digital human.
  const ScalpFit& by_sex(bool female_flag) const noexcept { return female_flag ? female : male; }

  static bool read(platform::json::Reader& reader, Fits& out);
};

// Reads a scalp chart document ("male" and "female" chart objects; any
// other top-level key such as "source_sha256" is skipped). Only white space
// may follow the document.
fw::Expected<Fits, ReadError> read_scalp_charts(std::string_view text);

// The built-in chart pair, parsed from the compiled-in document on the first
// call from any thread (concurrent first callers wait for that one parse)
// and never changed afterwards. A document that does not read stops the
// program with "checked adult scan scalp charts: <error>".
const Fits& builtin_fits();

}  // namespace kelvo::digitaltwin::hair
