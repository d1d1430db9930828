#pragma once
// NVIDIA DLSS as the renderer sees it: an application identifier, a
// start-up plugin that looks for the runtime, the camera components that
// ask for super resolution or ray reconstruction, and the markers that say
// which of the two this system can do.
//
//   app.insert_resource(dlss::DlssProjectId{id});   // before the group
//   group.add(dlss::DlssInitPlugin{});
//
// Threads: main world, at build. Failure: building the start-up plugin
// without DlssProjectId stops the program with DLSS_PROJECT_ID_MISSING.
// Without a runtime (always, here) neither support marker is inserted, so
// callers fall back to their own upscaling.

#include <cstdint>
#include <string>
#include <string_view>

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"
#include "fw/core/uuid.hpp"

namespace kelvo::render::dlss {

// Resource: the 128-bit identifier by which the DLSS runtime knows the
// application. Must exist before DlssInitPlugin builds.
struct DlssProjectId {
  fw::Uuid id;
  friend bool operator==(const DlssProjectId&, const DlssProjectId&) = default;
};

// Resource markers: inserted at start-up when the runtime offers the feature.
struct DlssSuperResolutionSupported {};
struct DlssRayReconstructionSupported {};

enum class DlssPerfQualityMode : std::uint8_t { Auto, Dlaa, Quality, Balanced, Performance, UltraPerformance };

// Camera components.
struct DlssSuperResolution {
  DlssPerfQualityMode perf_quality_mode = DlssPerfQualityMode::Auto;
  bool reset = false;  // drop the temporal history on the next frame
  friend bool operator==(const DlssSuperResolution&, const DlssSuperResolution&) = default;
};
struct DlssRayReconstruction {
  DlssPerfQualityMode perf_quality_mode = DlssPerfQualityMode::Auto;
  bool reset = false;
  friend bool operator==(const DlssRayReconstruction&, const DlssRayReconstruction&) = default;
};

inline constexpr std::string_view DLSS_PROJECT_ID_MISSING =
    "DlssInitPlugin needs the DlssProjectId resource: insert it before adding the plugin";

// Whether a DLSS runtime can be loaded on this system. There is none for
// this platform layer's targets: always false.
bool dlss_runtime_available();

class DlssInitPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  std::string name() const override { return "volmar_dlss::DlssInitPlugin"; }
};

}  // namespace kelvo::render::dlss
