// Builders of garment kinds that are not part of this build yet. Each leaves
// the record empty and logs once; the dispatcher and the wardrobe already
// handle an empty garment (nothing is drawn).

#include <string>

#include "garment_log.hpp"
#include "kelvo/digitaltwin/garments/garment_builders.hpp"

namespace kelvo::garments::apparel {

namespace {
void not_built(GarmentKind kind, const char* builder, const GarmentSpec& spec) {
  detail::log_warn_once(static_cast<int>(kind), std::string("garment kind ") + std::to_string(static_cast<int>(kind)) +
                                                    " (" + builder + ") is not built yet; " + spec.identifier +
                                                    " has no geometry");
}
}  // namespace

void build_shoes(GarmentMeshBuilder&, const FitBody&, const MeshDetail&, const GarmentSpec& spec, std::string_view,
                 float, float, float) {
  not_built(GarmentKind::Shoes, "build_shoes", spec);
}

void build_hat(GarmentMeshBuilder&, const FitBody&, const MeshDetail&, const GarmentSpec& spec, std::string_view,
               float, float, float) {
  not_built(GarmentKind::Hat, "build_hat", spec);
}

void build_backpack(GarmentMeshBuilder&, const FitBody&, const MeshDetail&, const GarmentSpec& spec,
                    std::string_view, float, float, float, float) {
  not_built(GarmentKind::Backpack, "build_backpack", spec);
}

}  // namespace kelvo::garments::apparel
