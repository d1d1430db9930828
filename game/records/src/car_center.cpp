/*
 * Reads the car-centre list and the stand through the shared document reader; the RecordTraits
 * field lists decide which keys must be present.
 */
#include "kelvo/game/records/car_center.hpp"

#include "kelvo/game/json/document.hpp"

namespace kelvo::game::car_centers {

fw::Expected<std::vector<CarCenter>, json::Error> read_car_center_list(std::string_view text) {
  return json::read_document<std::vector<CarCenter>>(text);
}

fw::Expected<Stand, json::Error> read_stand(std::string_view text) {
  return json::read_document<Stand>(text);
}

}  // namespace kelvo::game::car_centers
