/*
 * Gives checked access to the numbers a garment spec holds for its kind, and answers questions
 * about its features and identifier. The accessors go through one variant lookup, and the coat
 * test builds on the feature search.
 */
#include "kelvo/digitaltwin/garments/garment_spec.hpp"

#include <string>
#include <utility>

#include "fw/core/fatal.hpp"

namespace kelvo::garments {

namespace {

// Asking for a kind the variant does not hold ends the process with the garment's identifier, so
// callers must know the kind first.
template <class Numbers>
const Numbers& numbers_as(const GarmentSpec& spec, const char* want) noexcept {
  const Numbers* numbers = std::get_if<Numbers>(&spec.numbers);
  if (numbers == nullptr) fw::fatal_abort("garment " + spec.identifier + " has no " + want + " numbers");
  return *numbers;
}

}  // namespace

const UpperNumbers& GarmentSpec::upper() const noexcept { return numbers_as<UpperNumbers>(*this, "top or coat"); }
const TrousersNumbers& GarmentSpec::trousers() const noexcept { return numbers_as<TrousersNumbers>(*this, "trousers"); }
const ShoeNumbers& GarmentSpec::shoes() const noexcept { return numbers_as<ShoeNumbers>(*this, "shoe"); }
const HatNumbers& GarmentSpec::hat() const noexcept { return numbers_as<HatNumbers>(*this, "hat"); }
const BackpackNumbers& GarmentSpec::backpack() const noexcept { return numbers_as<BackpackNumbers>(*this, "backpack"); }

// The object itself is not const here, so removing the const that as_const added is well defined
// and keeps the check in one place.
UpperNumbers& GarmentSpec::upper() noexcept { return const_cast<UpperNumbers&>(std::as_const(*this).upper()); }
TrousersNumbers& GarmentSpec::trousers() noexcept {
  return const_cast<TrousersNumbers&>(std::as_const(*this).trousers());
}
ShoeNumbers& GarmentSpec::shoes() noexcept { return const_cast<ShoeNumbers&>(std::as_const(*this).shoes()); }
HatNumbers& GarmentSpec::hat() noexcept { return const_cast<HatNumbers&>(std::as_const(*this).hat()); }
BackpackNumbers& GarmentSpec::backpack() noexcept {
  return const_cast<BackpackNumbers&>(std::as_const(*this).backpack());
}

bool feature_list_has(std::string_view features, std::string_view word) noexcept {
  if (features.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = features.find('+', start);
    const std::string_view entry =
        features.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    // Compares whole entries: in "double+tailored" the word "tailored" matches the second entry,
    // but "tail" matches none.
    if (entry == word) return true;
    if (plus == std::string_view::npos) return false;
    start = plus + 1;
  }
}

bool GarmentSpec::has_feature(std::string_view word) const noexcept { return feature_list_has(features, word); }

std::string_view GarmentSpec::row_number() const noexcept {
  const std::string_view id = identifier;
  const std::size_t dash = id.find('-');
  // Needs two characters after the first dash: "AB-07" gives "07", "AB-7" gives an empty view.
  // They are not checked to be digits, and the view points into identifier.
  if (dash == std::string_view::npos || dash + 3 > id.size()) return {};
  return id.substr(dash + 1, 2);
}

bool GarmentSpec::is_double_tailored_coat() const noexcept {
  return slot == static_cast<std::uint8_t>(GarmentSlot::Coat) && has_feature("double") && has_feature("tailored");
}

}  // namespace kelvo::garments
