/*
 * Picks an anti-aliasing method for a quality profile and turns a method into an ordered list of
 * component edits for one camera. Neither function touches the world: the caller has to play the
 * commands back in list order, because later entries build on earlier ones.
 */
#include "kelvo/engine/core/camera_anti_aliasing.hpp"

namespace kelvo::engine {

CameraAntiAliasing profile_anti_aliasing(QualityProfile applied) {
  switch (applied) {
    case QualityProfile::Eco: return CameraAntiAliasing::Fxaa;
    case QualityProfile::Balanced: return CameraAntiAliasing::Smaa;
    case QualityProfile::Power:
    case QualityProfile::Ultra: return CameraAntiAliasing::Msaa4;
    case QualityProfile::Auto: return CameraAntiAliasing::Smaa;  // never an applied profile
  }
  return CameraAntiAliasing::Smaa;
}

std::vector<AaCommand> camera_anti_aliasing_commands(CameraAntiAliasing method) {
  std::vector<AaCommand> out;
  out.emplace_back(RemoveAaComponents{{AaComponent::Fxaa, AaComponent::Smaa, AaComponent::TemporalAntiAliasing,
                                       AaComponent::TemporalJitter, AaComponent::MipBias}});
  // MSAA is reset by an insert, not by the removal above. For Msaa4 the list holds Off and then
  // Sample4, so the later insert decides; the other methods end with MSAA off.
  out.emplace_back(InsertAaComponent{MsaaSamples::Off});
  switch (method) {
    case CameraAntiAliasing::Off: break;
    case CameraAntiAliasing::Msaa4: out.emplace_back(InsertAaComponent{MsaaSamples::Sample4}); break;
    case CameraAntiAliasing::Fxaa:
      out.emplace_back(InsertAaComponent{fw::Fxaa{true, fw::Sensitivity::High, fw::Sensitivity::High}});
      break;
    case CameraAntiAliasing::Smaa: out.emplace_back(InsertAaComponent{fw::Smaa{fw::SmaaPreset::High}}); break;
    case CameraAntiAliasing::Taa: out.emplace_back(InsertAaComponent{fw::TemporalAntiAliasing{true}}); break;
  }
  return out;
}

}  // namespace kelvo::engine
