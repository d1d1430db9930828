/*
 * Checks that the prop catalog text reads into exactly the expected names, compared element by
 * element, so a swapped pair fails just as a lost name does.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "kelvo/game/records/prop_catalog.hpp"

namespace kelvo::game::network {
namespace {

TEST(PropCatalog, lists_twenty_five_names_in_catalog_order) {
  // Pins the raw text's byte count, which also catches spacing changes that the parsed names would
  // not show.
  EXPECT_EQ(prop_catalog_text().size(), 214u);
  const std::vector<std::string> names = prop_catalog();
  const std::vector<std::string> want = {"willow", "mist",    "lantern", "spark",      "reed",  "rain",     "gust",
                                         "ripple", "caspian", "cedar",   "storm",      "north", "ember",    "cloud",
                                         "thunder", "ridge",  "heron",   "moon",       "echo",  "watchtower", "blade",
                                         "karambit", "kukri", "machete", "baton"};
  EXPECT_EQ(names, want);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Willow"), 0);
}

}  // namespace
}  // namespace kelvo::game::network
