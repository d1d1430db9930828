#include "kelvo/digitaltwin/garments/garment_spec.hpp"

namespace kelvo::garments {

bool feature_list_has(std::string_view features, std::string_view word) noexcept {
  if (features.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = features.find('+', start);
    const std::string_view entry =
        features.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    if (entry == word) return true;
    if (plus == std::string_view::npos) return false;
    start = plus + 1;
  }
}

bool GarmentSpec::has_feature(std::string_view word) const noexcept { return feature_list_has(features, word); }

std::string_view GarmentSpec::row_number() const noexcept {
  const std::string_view id = identifier;
  const std::size_t dash = id.find('-');
  if (dash == std::string_view::npos || dash + 3 > id.size()) return {};
  return id.substr(dash + 1, 2);
}

bool GarmentSpec::is_double_tailored_coat() const noexcept {
  return slot == static_cast<std::uint8_t>(GarmentSlot::Coat) && has_feature("double") && has_feature("tailored");
}

}  // namespace kelvo::garments
