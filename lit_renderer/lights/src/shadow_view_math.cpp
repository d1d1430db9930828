/*
 * Builds shadow pass names from indices: spot index 2 gives "shadow_spot_light_2".
 */
#include "kelvo/lit_renderer/lights/shadow_view_math.hpp"

namespace kelvo::lit_renderer {

// face must be a valid index into CUBE_FACE_NAMES, whose entry ends the name.
std::string point_light_shadow_pass_name(std::uint32_t light_index, std::uint32_t face) {
  return "shadow_point_light_" + std::to_string(light_index) + "_" + std::string(CUBE_FACE_NAMES.at(face));
}

std::string spot_light_shadow_pass_name(std::uint32_t spot_index) {
  return "shadow_spot_light_" + std::to_string(spot_index);
}

}  // namespace kelvo::lit_renderer
