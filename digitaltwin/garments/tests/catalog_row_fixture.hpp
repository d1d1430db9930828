// What every garment builder test starts from: the quality tiers in build
// order and a catalog row looked up by its catalog id. A missing id fails the
// test that asked for it rather than the whole binary.
#pragma once

#include <gtest/gtest.h>

#include "catalog_rows.hpp"

namespace kelvo::garments::fixture {

inline constexpr QualityTier TIERS[] = {QualityTier::Eco, QualityTier::Balanced, QualityTier::Power,
                                        QualityTier::Ultra};

inline const GarmentSpec& row(const char* id) {
  const GarmentSpec* s = testing::catalog_row(id);
  if (s == nullptr) ADD_FAILURE() << "no catalog row " << id;
  return *s;
}

}  // namespace kelvo::garments::fixture
