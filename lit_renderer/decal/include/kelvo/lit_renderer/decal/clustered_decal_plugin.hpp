#pragma once
// ClusteredDecalPlugin: the clustered decal shader module, the frame's
// decal and light-texture list (RenderClusteredDecals) and its GPU buffer
// (ClusteredDecalBuffer), extracted and uploaded every frame. Decal shading
// itself is off in this renderer (no pipeline sets
// CLUSTERED_DECALS_ARE_USABLE), so apply_decals only renormalises normals;
// the list is built and uploaded all the same.
//
// prepare_clustered_decals (PrepareViews, after prepare_lights) adds each
// decal's record index to the light preparation's clusterable-object table
// (GlobalClusterableObjectMeta::entity_to_index), so the CPU cluster
// lists resolve decals to their records.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "fw/app/app.hpp"
#include "kelvo/lit_renderer/decal/clustered_decals.hpp"
#include "kelvo/render/render_resource/buffer_vec.hpp"

namespace kelvo::lit_renderer {

inline constexpr const char* CLUSTERED_DECAL_SHADER_PATH = "volmar_pbr/decal/clustered.wesl";

// Render-world resource: the records as the GPU reads them (storage usage,
// one placeholder when the frame has none).
struct ClusteredDecalBuffer {
  render::RawBufferVec<ClusteredDecalRecord> buffer{gpu_core::buffer_usage::STORAGE};
};

// The last upload, shared by both worlds for the program's summary (the
// render world may run on its own thread).
struct ClusteredDecalReport {
  std::size_t decals = 0;
  std::size_t light_textures = 0;
  std::size_t textures = 0;
  std::size_t records_uploaded = 0;
  std::uint64_t uploads = 0;
};
struct ClusteredDecalSummary {
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  std::shared_ptr<ClusteredDecalReport> report = std::make_shared<ClusteredDecalReport>();
  ClusteredDecalReport read() const {
    std::lock_guard guard(*lock);
    return *report;
  }
};

class ClusteredDecalPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  std::string name() const override { return "volmar_pbr::decal::clustered::ClusteredDecalPlugin"; }
};

}  // namespace kelvo::lit_renderer
