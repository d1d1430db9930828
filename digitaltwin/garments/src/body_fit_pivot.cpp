// The head pivot of each sex comes from the hair subsystem's built-in scalp
// chart. Kept apart from the fit tables so the build-time data generator,
// which compiles those tables, needs no scalp chart.

#include "kelvo/digitaltwin/garments/body_fit.hpp"
#include "kelvo/digitaltwin/hair/scalp_chart.hpp"

namespace kelvo::garments::fit {

FitBody fit_body(std::uint8_t female) {
  return fit_body(female, digitaltwin::hair::builtin_fits().by_sex(female != 0).pivot_m);
}

}  // namespace kelvo::garments::fit
