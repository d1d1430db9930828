// Coverage rows of the TRS slot; the trousers builder adds its own.

#include "kelvo/digitaltwin/garments/testing/sample_rows.hpp"

namespace kelvo::garments::testing {

std::span<const std::string_view> trousers_coverage_lines() { return {}; }

}  // namespace kelvo::garments::testing
