/*
 * Checks through a table of cases when the worn top and coat cover the arm down to a given
 * fraction of its length. Three catalog rows serve as tops, and edited copies of the tee stand in
 * for a boat neck and a lapel coat. A null pointer means that the layer is not worn.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kelvo/digitaltwin/garments/arm_cover.hpp"
#include "catalog_rows.hpp"

namespace {

using kelvo::garments::GarmentSpec;
using kelvo::garments::apparel::covers_arm;
using kelvo::garments::testing::catalog_row;

TEST(ArmCover, sleeves_necklines_and_fabrics_table) {
  const GarmentSpec* tee = catalog_row("TOP-01");     // sleeve 0.46, crew
  const GarmentSpec* shrug = catalog_row("TOP-12");   // open neck, shrug, sleeve 1
  const GarmentSpec* resort = catalog_row("TOP-23");  // openknit
  ASSERT_TRUE(tee && shrug && resort);
  GarmentSpec boat = *tee;  // a long-sleeved boat neck, as worn under a coat
  boat.shape = "boat";
  boat.upper().sleeve_length = 0.95f;
  GarmentSpec lapel_coat = *tee;
  lapel_coat.slot = 1;
  lapel_coat.shape = "lapel";
  lapel_coat.upper().sleeve_length = 0.94f;
  struct Case {
    const char* name;
    const GarmentSpec* top;
    const GarmentSpec* coat;
    float fraction;
    bool covers;
  };
  // The tee's 0.46 sleeve covers 0.43 but not 0.5. The boat neck fails at 0.43 despite its 0.95
  // sleeve, until the coat covers the arm instead. A NaN fraction must give false even with both
  // layers worn.
  const Case cases[] = {
      {"tee to 0.2", tee, nullptr, 0.2f, true},
      {"tee to 0.43", tee, nullptr, 0.43f, true},
      {"tee to 0.5", tee, nullptr, 0.5f, false},
      {"shrug with an open neck", shrug, nullptr, 0.43f, true},
      {"openknit", resort, nullptr, 0.2f, false},
      {"boat neck alone", &boat, nullptr, 0.43f, false},
      {"boat neck under a lapel coat", &boat, &lapel_coat, 0.43f, true},
      {"coat alone", nullptr, &lapel_coat, 0.3f, true},
      {"nothing worn", nullptr, nullptr, 0.2f, false},
      {"NaN fraction", tee, &lapel_coat, std::nanf(""), false},
  };
  for (const Case& c : cases) EXPECT_EQ(covers_arm(c.top, c.coat, c.fraction), c.covers) << c.name;
}

}  // namespace
