#pragma once
// The coverage phase of the groom: scalp shell, root patches, undercoat
// tufts and hairline wisps into the groom's coverage buffers.

#include "kelvo/digitaltwin/wardrobe_hair/groom.hpp"

namespace kelvo::digitaltwin::hair::groom::detail {

FiberMeshBuffers build_coverage(const Groom& groom, const HaircutStyle& spec, float length_factor);

}  // namespace kelvo::digitaltwin::hair::groom::detail
