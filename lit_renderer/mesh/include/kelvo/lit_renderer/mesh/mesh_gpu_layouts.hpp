#pragma once
// The mesh library's GPU records as the host lays them out: the skin and
// morph records of the mesh bind group and the per-view records of the view
// bind group beside the lights'. The shaders declare the same structs
// (mesh_types.wesl, mesh_view_types.wesl); a test holds each against its
// shader declaration, so a field moved on one side fails there.
//
// Built once, on first use; read-only afterwards (safe from any thread).

#include <cstdint>
#include <string_view>
#include <utility>

#include "kelvo/gpu_core/layout/layout_set.hpp"

namespace kelvo::lit_renderer {

// (record name, its size in bytes), in description order.
inline constexpr std::pair<std::string_view, std::uint32_t> MESH_GPU_RECORD_SIZES[] = {
    {"SkinnedMesh", 16384},
    {"MorphWeights", 1024},
    {"MorphDescriptor", 20},
    {"MorphAttributes", 48},
    {"Fog", 64},
    {"LightProbe", 112},
    {"LightProbes", 1840},
    {"ScreenSpaceReflectionsSettings", 44},
    {"ContactShadowsSettings", 12},
    {"EnvironmentMapUniform", 64},
    {"OrderIndependentTransparencySettings", 12},
    {"OitFragmentNode", 12},
    {"ClusteredDecal", 112},
};

const gpu_core::layout::LayoutSet& mesh_gpu_layouts();

}  // namespace kelvo::lit_renderer
