#include "kelvo/render/dlss/dlss.hpp"

#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"

namespace kelvo::render::dlss {

bool dlss_runtime_available() { return false; }

void DlssInitPlugin::build(fw::App& app) {
  if (!app.world().contains_resource<DlssProjectId>()) fw::fatal(std::string(DLSS_PROJECT_ID_MISSING));
  // With a runtime, each feature the runtime reports would get its marker
  // here; without one the cameras keep their own upscaling.
  if (!dlss_runtime_available()) {
    FW_DEBUG("volmar_dlss", "no DLSS runtime on this system; super resolution and ray reconstruction are unavailable");
    return;
  }
  app.insert_resource(DlssSuperResolutionSupported{});
  app.insert_resource(DlssRayReconstructionSupported{});
}

}  // namespace kelvo::render::dlss
